// What the end-to-end tests of the real kolva program share, on POSIX and on
// Windows: the screens as the run writes them, the sample texts, the body the
// importer makes of a text, starting a program with its own directory and
// environment, and what a run left in the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace runtest {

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
// A path as the host's own programs take it: on Windows absolute, with
// backslashes; on POSIX as it stands.
std::string native_path(const std::string& path);

// A program to start: its arguments, its working directory, the variables
// to set (or, without a value, to remove) in its environment, and a time
// limit. With `as_nobody` (POSIX) it runs as the user nobody, via setpriv.
struct Launch {
  std::string program;
  std::vector<std::string> args;
  std::string dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool as_nobody = false;
  unsigned seconds = 60;
};

struct Ran {
  int status = -1;         // exit status; -1 when it did not exit by itself
  bool timed_out = false;  // stopped at its time limit
  std::string out;         // standard output and standard error
};

// Starts the program with its output in `out_file`, waits for it, and reads
// the output back. Not for several threads at once (Windows changes its own
// environment for the child).
Ran launch(const Launch& what, const std::string& out_file);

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

}  // namespace runtest
