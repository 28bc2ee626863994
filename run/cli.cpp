// kolva's command line. The options live in one table: the parser and the
// option lines of the help are both made from it, so a new option is one
// row. Nothing here touches a file: a wrong command line ends before the run.
#include "run/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/platform.h"
#include "run/importer.h"
#include "run/log.h"
#include "run/reporter.h"
#include "run/setup.h"
#include "run/text.h"
#include "run/tribbs_poster.h"
#include "run/watch.h"
#include "version.h"

namespace run {
namespace {

// The set_ functions here are the last column of kolva_options; parse_options calls one for each
// option it meets. A row without a value name gets an empty string, which its setter leaves
// unnamed. A UsageError thrown here passes through parse_options and is caught in kolva_main.
void set_help(Options& o, const std::string&) { o.help = true; }
void set_version(Options& o, const std::string&) { o.version = true; }
void set_check(Options& o, const std::string&) { o.check = true; }
void set_batch_lines(Options& o, const std::string&) { o.batch_lines = true; }
void set_home(Options& o, const std::string& value) {
  // "--home=" and an empty argument both arrive here as an empty value. It must be refused,
  // because enter_setup reads an empty home as "option not given" and would stay in the current
  // directory without a word.
  if (value.empty()) throw UsageError{"--home needs a directory"};
  o.home = value;
}
void set_dosbox_conf(Options& o, const std::string& value) {
  // Let through, an empty value would make enter_setup fall back to KOLVA_DOSBOX_CONF.
  if (value.empty()) throw UsageError{"--dosbox-conf needs a file"};
  o.dosbox_conf = value;
}
void set_quiet(Options& o, const std::string&) { o.quiet = true; }
void set_log(Options& o, const std::string& value) {
  // kolva_main takes an empty log_file to mean that no log was asked for.
  if (value.empty()) throw UsageError{"--log needs a file name"};
  o.log_file = value;
}
void set_no_collect(Options& o, const std::string&) { o.collect = false; }
void set_watch(Options& o, const std::string&) { o.watch = true; }
// Zero is accepted here, unlike for --interval: kolva_main counts every value from 0 up as given.
void set_settle(Options& o, const std::string& value) { o.settle_ms = parse_seconds("--settle", value); }
void set_interval(Options& o, const std::string& value) {
  o.interval_ms = parse_seconds("--interval", value);
  // The test is on the milliseconds, not the text, so it also catches values that are cut down to
  // nothing: "0.0004" gives 0.
  if (o.interval_ms == 0)
    throw UsageError{"--interval must be more than 0 seconds: '" + console_safe(value.c_str()) + "'"};
}

// The columns are name, short name, value name, help and setter. The value name does double duty:
// it is printed in the help, and its being null tells the parser that the option takes no value. A
// line feed in the help text starts a new aligned line, and the rows appear in the help in this
// order.
const OptionSpec kolva_options[] = {
    {"--help", "-h", nullptr, "show this text", set_help},
    {"--version", nullptr, nullptr, "show the version of kolva", set_version},
    {"--check", nullptr, nullptr,
     "change nothing, post nothing: show what kolva makes\n"
     "of the setup and every problem in it, with its fix",
     set_check},
    {"--batch-lines", nullptr, nullptr,
     "show the BBS's batch lines for --no-collect, for the\n"
     "home and door of kolva.cfg as the emulator names them",
     set_batch_lines},
    {"--home", nullptr, "DIR", "run as if started in DIR", set_home},
    {"--dosbox-conf", nullptr, "FILE",
     "take the drives from the mount lines of this DOSBox,\n"
     "DOSBox-X or DOSBox Staging configuration",
     set_dosbox_conf},
    {"--quiet", nullptr, nullptr,
     "no screens: a line with the date and time for\n"
     "each posted message, then a summary; failures on\n"
     "standard error; nothing when there is nothing to post",
     set_quiet},
    {"--log", nullptr, "FILE",
     "with --quiet or --watch: append the lines to FILE,\n"
     "each with its time, in place of standard output\n"
     "(failures go to standard error as well)",
     set_log},
    {"--no-collect", nullptr, nullptr,
     "post only the message files in the home directory;\n"
     "never write or run kolva.bat, never look at the door",
     set_no_collect},
    {"--watch", nullptr, nullptr,
     "stay running and import as --quiet does whenever\n"
     "message files have come and rested; SIGTERM or\n"
     "Ctrl-C stops it",
     set_watch},
    {"--settle", nullptr, "SECONDS",
     "with --watch: how long the message files must stay\n"
     "unchanged before an import (default 30)",
     set_settle},
    {"--interval", nullptr, "SECONDS", "with --watch: how often to look (default 5)", set_interval},
};

// A day: more than that is a mistake, not a setting.
constexpr std::int64_t longest_ms = 86400 * 1000;

// help_text appends the option lines straight after this, so it has to end with the "Options:"
// line.
constexpr const char* help_head =
    "Usage: kolva [OPTION]...\n"
    "\n"
    "Posts the message files a game door leaves for its players (sdmsg.1,\n"
    "sdmsg.2, ...) into a TriBBS message base, beside the BBS's own nodes.\n"
    "\n"
    "Start kolva with its home directory as the current directory. It reads\n"
    "kolva.cfg there: the sysop's first and last name, the home directory, the\n"
    "door's directory and the conference number, for example\n"
    "\n"
    "    bob smith C:\\KOLVA C:\\DOOR 1\n"
    "\n"
    "It writes kolva.bat, which moves the door's sdmsg.* files into the home\n"
    "directory, then posts each file into the conference and deletes it.\n"
    "With --watch it stays and does so whenever message files have come.\n"
    "With --help or --version kolva shows only the text asked for.\n"
    "\n"
    "Options:\n";

// Only the option lines come from the table. The exit statuses told here are kept by hand and must
// follow what enter_setup, kolva_main and run_import return.
constexpr const char* help_tail =
    "\n"
    "Environment:\n"
    "  COMSPEC            the command interpreter that clears the screen (cls)\n"
    "  DOS_DRIVE_X        the host directory that the DOS emulator shows as\n"
    "                     drive X:; wins over --dosbox-conf\n"
    "  KOLVA_DOSBOX_CONF  the emulator's configuration, when --dosbox-conf is\n"
    "                     not given\n"
    "\n"
    "Exit status:\n"
    "  0  the import ran to its end, the watch was asked to stop, the text\n"
    "     asked for was shown, or --check found that an import could run\n"
    "  1  the import failed, another watcher runs here, or --check found a\n"
    "     problem; the text before says why\n"
    "  2  the command line is wrong; nothing was touched\n"
    "  3  the watch could not start: its setup cannot work (the text says\n"
    "     why); a service manager should not start it again unchanged\n";

// The file of --log, appended to and closed at the end of the program.
struct LogFile {
  // Stays null without --log, and kolva_main hands it to log_target in that state too.
  std::FILE* stream = nullptr;
  std::string reason;  // why it did not open
  LogFile() = default;
  // A copy would hold the same stream and close it a second time.
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() {
    if (stream != nullptr) std::fclose(stream);
  }
  bool open(const std::string& path) {
    // kolva_main calls this after enter_setup, so a relative path counts from the directory of
    // --home, not from where kolva was started.
    stream = std::fopen(path.c_str(), "a");
    if (stream == nullptr) reason = std::strerror(errno);
    return stream != nullptr;
  }
};

// An argument as it may be shown on the console.
std::string shown(const std::string& argument) { return "'" + console_safe(argument.c_str()) + "'"; }

// Only the whole word matches, in the same case; shortened names are not found. The result points
// into the table, which must outlive it.
const OptionSpec* find_option(std::span<const OptionSpec> table, std::string_view word) {
  for (const OptionSpec& spec : table)
    if (word == spec.name || (spec.short_name != nullptr && word == spec.short_name)) return &spec;
  return nullptr;
}

// The first column of the option's help line: "-h, --help", "--settle SECONDS".
std::string option_column(const OptionSpec& spec) {
  std::string column;
  if (spec.short_name != nullptr) column += std::string(spec.short_name) + ", ";
  // The native switch has no row of its own, as parse_options tests for it before it searches the
  // table; the help can name it only here.
  if (spec.name == std::string_view("--help") && platform::native_help_switch() != nullptr)
    column += std::string(platform::native_help_switch()) + ", ";
  column += spec.name;
  if (spec.value_name != nullptr) column += std::string(" ") + spec.value_name;
  return column;
}

// The emulator's drive map, then the home directory of --home. The
// configuration's path is taken from where kolva was started. 0, or 1 with
// the reason on `err`.
int enter_setup(const Options& options, std::FILE* err) {
  std::string conf = options.dosbox_conf;
  // The command line wins over the environment. With neither, load_drive_map is still called, with
  // an empty path.
  if (conf.empty()) conf = platform::get_environment("KOLVA_DOSBOX_CONF").value_or("");
  if (std::optional<std::string> problem = load_drive_map(conf)) {
    std::fprintf(err, "kolva: %s\n", problem->c_str());
    // A watch gets a status of its own, so that a service manager can tell a setup that cannot
    // work from a failed import.
    return options.watch ? exit_setup_failed : 1;
  }
  if (options.home.empty()) return 0;
  // This must follow load_drive_map: once the directory has changed, a relative configuration path
  // would point elsewhere. An empty string means success.
  if (std::string why = platform::change_directory(options.home); !why.empty()) {
    std::fprintf(err, "kolva: Home directory of --home cannot be entered: %s (%s)\n",
                 console_safe(options.home.c_str()).c_str(), why.c_str());
    return options.watch ? exit_setup_failed : 1;
  }
  return 0;
}

}  // namespace

std::span<const OptionSpec> option_table() { return kolva_options; }

// Turns "2.5" into 2500 and ".5" into 500. A sign, a bare point, "5." and empty text are refused.
// The result lies between 0 and 86400000, which leaves negative numbers free to mean "not given"
// in kolva_main.
std::int64_t parse_seconds(const std::string& option, const std::string& value) {
  auto refuse = [&](const char* what) {
    throw UsageError{option + ": " + what + ": '" + console_safe(value.c_str()) + "'"};
  };
  // Empty text passes as digits, so the condition below tests for emptiness separately.
  auto digits = [](const std::string& s) {
    return s.find_first_not_of("0123456789") == std::string::npos;
  };
  std::size_t point = value.find('.');
  std::string whole = value.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : value.substr(point + 1);
  bool fraction_given = point != std::string::npos;
  if (!digits(whole) || !digits(fraction) || (whole.empty() && fraction.empty()) ||
      (fraction_given && fraction.empty()))
    refuse("not a number of seconds");
  // "007" becomes "7". For "000" the search finds nothing and returns npos; min turns that into
  // the size, and the whole text goes.
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  // Five digits hold every allowed value and keep the sum below small, 99999000 at most, so it
  // cannot overflow. The zeros had to go first, or "0000030" would be refused.
  if (whole.size() > 5) refuse("more than a day");
  std::int64_t ms = 0;
  for (char c : whole) ms = ms * 10 + (c - '0');
  ms *= 1000;
  // Milliseconds are the finest step a wait takes.
  int scale = 100;
  // The scale runs 100, 10, 1: "1.25" gives 1000 + 200 + 50 = 1250. Digits past the third are
  // checked above but dropped, not rounded.
  for (std::size_t i = 0; i < fraction.size() && i < 3; ++i, scale /= 10) ms += (fraction[i] - '0') * scale;
  // Tested after the fraction is added: "86400" passes and "86400.001" does not.
  if (ms > longest_ms) refuse("more than a day");
  return ms;
}

// Options apply from left to right, so the last of a repeated option wins. The first wrong word
// throws, even when --help came before it.
Options parse_options(std::span<const OptionSpec> table, int argc, const char* const* argv) {
  Options options;
  const char* help_switch = platform::native_help_switch();
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // Tested ahead of the dash rule, since the native switch need not begin with a dash.
    if (help_switch != nullptr && word == help_switch) {
      options.help = true;
      continue;
    }
    // The length test catches an empty argument and a lone "-"; a lone "--" goes on and ends as an
    // unknown option.
    if (word.size() < 2 || word[0] != '-') throw UsageError{"unexpected argument: " + shown(word)};
    std::string name = word;
    std::string value;
    std::size_t equals = word.find('=');
    // Only long options split, at the first "=": "--log=a=b" gives the value "a=b", while "-h=x"
    // is looked up whole and not found.
    bool attached = word.rfind("--", 0) == 0 && equals != std::string::npos;
    if (attached) {
      name = word.substr(0, equals);
      value = word.substr(equals + 1);
    }
    const OptionSpec* spec = find_option(table, name);
    if (spec == nullptr) throw UsageError{"unknown option: " + shown(name)};
    if (spec->value_name == nullptr && attached) throw UsageError{name + " takes no value"};
    if (spec->value_name != nullptr && !attached) {
      if (i + 1 >= argc) throw UsageError{name + " needs a value: " + name + " " + spec->value_name};
      // The next word is taken whatever it looks like, so "--log --quiet" names a file "--quiet".
      value = argv[++i];
    }
    spec->apply(options, value);
  }
  return options;
}

// Works in two passes, because the width of the widest first column must be known before any line
// can be padded.
std::string help_text(std::span<const OptionSpec> table) {
  std::vector<std::string> columns;
  std::size_t width = 0;
  bool any_short = false;
  for (const OptionSpec& spec : table) any_short = any_short || spec.short_name != nullptr;
  for (const OptionSpec& spec : table) {
    // Long names line up under each other past the short ones ("-h, ").
    std::string indent = any_short && spec.short_name == nullptr ? "    " : "";
    columns.push_back(indent + option_column(spec));
    width = std::max(width, columns.back().size());
  }
  std::string text = help_head;
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::string line = "  " + columns[i] + std::string(width - columns[i].size() + 2, ' ');
    for (const char* c = table[i].help; *c != '\0'; ++c) {
      if (*c == '\n') {
        text += line + "\n";
        // Matches the first line's two blanks, column and two blanks: a width of 22 puts all help
        // text after 26 characters.
        line = std::string(width + 4, ' ');
      } else {
        line += *c;
      }
    }
    // The last line of a help text has no line feed of its own, so it is added here.
    text += line + "\n";
  }
  return text + help_tail;
}

int kolva_main(int argc, char** argv, std::FILE* out, std::FILE* err) {
  // A log reader gone must not end kolva between a posting and its delete.
  platform::ignore_broken_pipes();
  Options options;
  try {
    options = parse_options(option_table(), argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(err, "kolva: %s\nTry 'kolva --help'.\n", e.text.c_str());
    return exit_usage;
  }
  // Answered before enter_setup, so help and version work even where the setup is broken; help
  // wins when both are given.
  if (options.help) {
    std::fputs(help_text(option_table()).c_str(), out);
    return 0;
  }
  if (options.version) {
    std::fprintf(out, "kolva %s\n", kolva::version);
    return 0;
  }
  if (int status = enter_setup(options, err); status != 0) return status;
  if (options.check || options.batch_lines) {
    const char* other = options.watch ? "--watch" : options.quiet ? "--quiet" : nullptr;
    // This pair overrides the choice above, so with --watch given as well the message names
    // --check and --batch-lines.
    if (options.check && options.batch_lines) other = "--batch-lines";
    if (other != nullptr) {
      std::fprintf(err, "kolva: %s and %s cannot go together\nTry 'kolva --help'.\n",
                   options.check ? "--check" : "--batch-lines", other);
      return exit_usage;
    }
    if (options.check) return run_check(options.collect, out);
    return print_batch_lines(out, err);
  }
  // A negative time means the option was not given. With both given, the message names --settle.
  const char* needs_watch = options.settle_ms >= 0     ? "--settle"
                            : options.interval_ms >= 0 ? "--interval"
                                                       : nullptr;
  if (needs_watch != nullptr && !options.watch) {
    std::fprintf(err, "kolva: %s needs --watch\nTry 'kolva --help'.\n", needs_watch);
    return exit_usage;
  }
  if (!options.log_file.empty() && !options.quiet && !options.watch) {
    std::fprintf(err, "kolva: --log needs --quiet or --watch\nTry 'kolva --help'.\n");
    return exit_usage;
  }
  // Declared before the log target that uses its stream, so the file closes only after the import
  // or watch has returned.
  LogFile log_file;
  if (!options.log_file.empty() && !log_file.open(options.log_file)) {
    // Built without a file, as there is none to write the failure to.
    LogTarget target = log_target(out, err);
    write_log(target, {{Priority::failure, "Unable to open the log file: " + console_safe(options.log_file.c_str()) +
                                              " (" + log_file.reason + ")"}});
    return options.watch ? exit_setup_failed : 1;
  }
  LogTarget log = log_target(out, err, log_file.stream);
  if (options.watch) {
    WatchOptions watch;
    watch.collect = options.collect;
    // When not given, the default in WatchOptions stands; the 30 and 5 seconds in the help text
    // are written by hand and must agree with it.
    if (options.settle_ms >= 0) watch.settle_ms = options.settle_ms;
    if (options.interval_ms >= 0) watch.interval_ms = options.interval_ms;
    return run_watch(watch, log);
  }
  ImportOptions import;
  import.collect = options.collect;
  TribbsPoster poster;
  if (options.quiet) {
    LogReporter quiet(log);
    Importer importer(poster, quiet, import);
    return logged_import(importer, log).status;
  }
  ScreenReporter screen(out);
  Importer importer(poster, screen, import);
  return run_import(importer, out);
}

// Turns a kolva::Error into its text on the screen and its status as the exit code. Other
// exceptions pass through to the caller.
int run_import(Importer& importer, std::FILE* screen) {
  try {
    importer.run();
    return 0;
  } catch (const kolva::Error& e) {
    // Written with fputs, so a percent sign in the text is not taken for a format.
    std::fputs(e.text().c_str(), screen);
    return e.status();
  }
}

}  // namespace run
