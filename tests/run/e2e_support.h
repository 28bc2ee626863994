// What the end-to-end tests of the real kolva program share, on POSIX and on
// Windows: the screens as the run writes them, the sample texts, the body the
// importer makes of a text, and what a run left in the tree.
#pragma once

#include <cstddef>
#include <set>
#include <string>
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
// The date_time of each header of the PTR file from record `first` (from 0)
// on, each checked to be one of `minutes`.
std::vector<std::string> new_dates(const std::string& ptr_file, std::size_t first,
                                   const std::set<std::string>& minutes);

}  // namespace runtest
