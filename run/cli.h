// kolva's command line: its options, --help and --version, and the program
// around the run. A wrong command line is told in one line and touches
// nothing; without an option the program is the run itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace run {

// Exit status of a wrong command line (the run itself ends with 0 or 1).
constexpr int exit_usage = 2;

// What the command line asks for.
struct Options {
  bool help = false;     // --help, -h, and the host's own help switch
  bool version = false;  // --version
  bool check = false;        // --check
  bool batch_lines = false;  // --batch-lines
  std::string home;          // --home DIR; empty when not given
  std::string dosbox_conf;   // --dosbox-conf FILE; empty when not given
  bool quiet = false;    // --quiet
  std::string log_file;  // --log FILE: the lines appended there
  bool collect = true;   // false with --no-collect
  bool watch = false;    // --watch
  // --settle and --interval in milliseconds, -1 when not given.
  std::int64_t settle_ms = -1;
  std::int64_t interval_ms = -1;
};

// A number of seconds as --settle and --interval take it: digits, with a
// fraction after a point ("30", "0.25"), at most a day; in milliseconds.
// Throws UsageError naming `option` and the value otherwise.
std::int64_t parse_seconds(const std::string& option, const std::string& value);

// One option: its long name, an optional short one, and for an option that
// takes a value, the value's name in the help ("--settle SECONDS").
struct OptionSpec {
  const char* name;        // "--version"
  const char* short_name;  // "-h", or nullptr
  const char* value_name;  // "SECONDS" when the option takes a value, or nullptr
  const char* help;        // its description in the help; "\n" between lines
  // Records the option in `options`; throws UsageError when `value` is wrong.
  void (*apply)(Options& options, const std::string& value);
};

// A wrong command line: the one line that names the fault.
struct UsageError {
  std::string text;
};

// kolva's options.
std::span<const OptionSpec> option_table();

// Reads argv[1] to argv[argc - 1] against `table`, in any order. A value
// follows its option as the next argument or after "=" ("--settle=5").
// Throws UsageError on an unknown option, a value missing or not wanted, and
// any argument that is not an option.
Options parse_options(std::span<const OptionSpec> table, int argc, const char* const* argv);

// The text of --help, its option lines made from `table`.
std::string help_text(std::span<const OptionSpec> table);

// The whole kolva program: the answer to --help or --version on `out`, a
// wrong command line on `err` (status 2), or else the run: a plain one
// writes its screens on `out`; a quiet one and the watcher write their log
// lines on `out` and their failures on `err`. Returns the exit status.
int kolva_main(int argc, char** argv, std::FILE* out, std::FILE* err);

class Importer;
// One import as the program makes it: a failure's text on `screen`, exactly
// as it stands, after whatever the run showed before it there. Returns the
// exit status.
int run_import(Importer& importer, std::FILE* screen);

}  // namespace run
