// What the end-to-end tests of the real kolva program share, on POSIX and on
// Windows: the screens as the run writes them, the sample texts, the body the
// importer makes of a text, the lines of its output and its log, starting a
// program with its own directory and environment (tests/support/process.h),
// what a run left in the tree and the message base read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace testsupport {

// The screens, with "\n" where the run writes a line end.
extern const char* const banner_screen;
extern const char* const no_files_screen;
extern const char* const completion_screen;

// The current local minute in the form of date_time.
std::string minute_now();
// A long, compressible report for Mary-ann Jones, in DOS text.
std::string report_text();
// The body the importer makes of a DOS text: lines each with a NUL, an empty
// line as " ".
std::string body_of(const std::string& dos_text);
// The names of the entries of a host directory.
std::set<std::string> names_in(const std::string& dir);
// The sdmsg.* names (in any case) in a host directory.
std::set<std::string> message_names_in(const std::string& dir);
// The lines of a program's output, without carriage returns.
std::vector<std::string> lines_of(const std::string& text);
// Whether `line` is a log line: "YYYY-MM-DD HH:MM:SS " then `rest_pattern`
// (an ECMAScript regular expression for the rest).
bool log_line(const std::string& line, const std::string& rest_pattern);

// Every regular file under root, by relative path with '/': its bytes, or for
// a file over 16 MB its size only (a marker, so that a change of size still
// shows).
using Snapshot = std::map<std::string, std::vector<std::uint8_t>>;
Snapshot snapshot(const std::string& root);
// The paths whose content differs between two snapshots, or that are in one
// only.
std::vector<std::string> changed(const Snapshot& before, const Snapshot& after);

// The plain texts of conference 1 as its headers lead to them (compressed
// entries expanded), in record order. An entry that cannot be read gives "?".
std::vector<std::string> posted_texts(const std::string& root);

// One message of conference 1 as the base holds it.
struct Posted {
  std::string text;          // the plain body, each line followed by a NUL
  std::uint16_t stored = 0;  // the text entry's bytes
  bool compressed = false;
};

// The messages of conference 1 past its first `skip` records whose text
// reads back, in record order, and everything found wrong with the
// conference's files: headers and index records that disagree, numbers not
// following each other, a highest number in MCONF.DAT other than the last
// header's, a text entry that cannot be read back. A file that is missing
// reads as empty.
struct Base {
  std::vector<Posted> posted;
  std::vector<std::string> faults;
};
Base read_base(const std::string& root, std::size_t skip);

}  // namespace testsupport
