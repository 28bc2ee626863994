// kolva's command line, in-process: which arguments ask for the help or the
// version, which are turned away and with what line, options that take a
// value (as the run's later options will), the help made from the option
// table, and the one version that kolva and tbmsg both tell. The real program
// on a sysop's tree: tests/reliability/command_line_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/cli.h"
#include "tests/support/main_runner.h"
#include "tests/support/temp_tree.h"
#include "tools/tbmsg/tbmsg.h"

#ifndef KOLVA_PROJECT_VERSION
#error "KOLVA_PROJECT_VERSION must give the version of project()"
#endif

namespace {

using Ran = testsupport::MainResult;

// A program's main in an empty current directory: were an import started by
// mistake, it would find no kolva.cfg there and end with status 1.
Ran run_main(testsupport::MainFunction main, const char* name, const std::vector<std::string>& args) {
  testsupport::TempTree empty(true);
  return testsupport::run_main(main, name, args);
}

Ran kolva(const std::vector<std::string>& args) { return run_main(run::kolva_main, "kolva", args); }
Ran tbmsg(const std::vector<std::string>& args) { return run_main(tbmsg::tbmsg_main, "tbmsg", args); }

const std::string help = run::help_text(run::option_table());
const bool slash_help = platform::native_help_switch() != nullptr;

TEST(KolvaCommandLine, HelpAndVersionAreShownAndNothingElseHappens) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string version = std::string("kolva ") + KOLVA_PROJECT_VERSION + "\n";
  const Case cases[] = {
      {{"--help"}, help},
      {{"-h"}, help},
      {{"--version"}, version},
      {{"--version", "--help"}, help},
      {{"--help", "--version"}, help},
      {{"--version", "--version"}, version},
  };
  for (const Case& c : cases) {
    Ran r = kolva(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
  // The host's own help switch: "/?" on Windows, a path on POSIX.
  Ran r = kolva({"/?"});
  EXPECT_EQ(r.status, slash_help ? 0 : 2);
  EXPECT_EQ(r.out, slash_help ? help : "");
}

TEST(KolvaCommandLine, AWrongCommandLineIsNamedInOneLineWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option: '--bogus'"},
      {{"-x"}, "unknown option: '-x'"},
      {{"--HELP"}, "unknown option: '--HELP'"},
      {{"-help"}, "unknown option: '-help'"},
      {{"--"}, "unknown option: '--'"},
      {{"--bogus=1"}, "unknown option: '--bogus'"},
      {{"--version=2"}, "--version takes no value"},
      {{"import"}, "unexpected argument: 'import'"},
      {{"C:\\KOLVA"}, "unexpected argument: 'C:\\KOLVA'"},
      {{""}, "unexpected argument: ''"},
      {{"-"}, "unexpected argument: '-'"},
      // A wrong word anywhere turns the whole line away, help or not.
      {{"--help", "stray"}, "unexpected argument: 'stray'"},
      {{"--version", "--bogus"}, "unknown option: '--bogus'"},
      // Control bytes never reach the console as they stand.
      {{"a\x1b[2Jb\n"}, "unexpected argument: 'a?[2Jb?'"},
  };
  for (const Case& c : cases) {
    Ran r = kolva(c.args);
    EXPECT_EQ(r.status, run::exit_usage) << c.line;
    EXPECT_EQ(r.err, std::string("kolva: ") + c.line + "\nTry 'kolva --help'.\n");
    EXPECT_EQ(r.out, "") << c.line;
  }
}

// An option table with values, as the run's later options will have them.
std::string settle_seconds;
int quiet_count = 0;

void take_settle(run::Options&, const std::string& value) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
    throw run::UsageError{"not a number of seconds: '" + value + "'"};
  settle_seconds = value;
}

const run::OptionSpec table_with_values[] = {
    {"--help", "-h", nullptr, "show this text", [](run::Options& o, const std::string&) { o.help = true; }},
    {"--quiet", "-q", nullptr, "no screens", [](run::Options&, const std::string&) { ++quiet_count; }},
    {"--settle", nullptr, "SECONDS", "wait until the door's files have\nrested SECONDS", take_settle},
};

TEST(KolvaCommandLine, AnOptionTakesItsValueAfterItOrAfterAnEqualsSign) {
  struct Case {
    std::vector<std::string> args;
    const char* settle;  // the value taken, or nullptr for a refusal
    const char* refusal;
  };
  const Case cases[] = {
      {{"--settle", "5"}, "5", nullptr},
      {{"--settle=7"}, "7", nullptr},
      {{"-q", "--settle", "12", "--quiet"}, "12", nullptr},
      {{"--settle"}, nullptr, "--settle needs a value: --settle SECONDS"},
      {{"--settle="}, nullptr, "not a number of seconds: ''"},
      {{"--settle=x"}, nullptr, "not a number of seconds: 'x'"},
      // The next argument is the value, whatever it looks like.
      {{"--settle", "--help"}, nullptr, "not a number of seconds: '--help'"},
      {{"--quiet=1"}, nullptr, "--quiet takes no value"},
      {{"-q=1"}, nullptr, "unknown option: '-q=1'"},
  };
  for (const Case& c : cases) {
    settle_seconds = "unset";
    quiet_count = 0;
    std::vector<const char*> argv = {"kolva"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    std::string refusal;
    try {
      run::Options o = run::parse_options(table_with_values, static_cast<int>(argv.size()), argv.data());
      EXPECT_FALSE(o.help);
    } catch (const run::UsageError& e) {
      refusal = e.text;
    }
    if (c.settle != nullptr) {
      EXPECT_EQ(refusal, "") << c.args[0];
      EXPECT_EQ(settle_seconds, c.settle);
    } else {
      EXPECT_EQ(refusal, c.refusal);
    }
  }
  std::vector<const char*> argv = {"kolva", "-q", "--settle", "1", "--quiet"};
  run::parse_options(table_with_values, 5, argv.data());
  EXPECT_EQ(quiet_count, 2);
}

TEST(KolvaCommandLine, TheHelpListsEachOptionOfTheTableInColumns) {
  // The widest first column, "    --settle SECONDS", sets where every
  // description starts: two spaces past it.
  auto row = [](const std::string& column, const std::string& text) {
    return "  " + column + std::string(22 - column.size(), ' ') + text + "\n";
  };
  std::string options = "Options:\n" +
                        row(slash_help ? "-h, /?, --help" : "-h, --help", "show this text") +
                        row("-q, --quiet", "no screens") +
                        row("    --settle SECONDS", "wait until the door's files have") +
                        std::string(24, ' ') + "rested SECONDS\n";
  std::string text = run::help_text(table_with_values);
  EXPECT_NE(text.find(options + "\n"), std::string::npos) << text;

  // kolva's own: what it does, where kolva.cfg is read, each option, each
  // exit status.
  EXPECT_EQ(help.rfind("Usage: kolva [OPTION]...\n", 0), 0u);
  EXPECT_NE(help.find("kolva.cfg there"), std::string::npos);
  for (const run::OptionSpec& spec : run::option_table()) {
    std::string column = spec.name;
    if (spec.value_name != nullptr) column += std::string(" ") + spec.value_name;
    EXPECT_NE(help.find(column + "  "), std::string::npos) << spec.name;
  }
  for (const char* status : {"\n  0  ", "\n  1  ", "\n  2  "})
    EXPECT_NE(help.find(status), std::string::npos) << status;
}

TEST(KolvaCommandLine, KolvaAndTbmsgTellTheOneVersion) {
  Ran k = kolva({"--version"});
  Ran t = tbmsg({"--version"});
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.out, std::string("tbmsg ") + KOLVA_PROJECT_VERSION + "\n");
  EXPECT_EQ(k.out.substr(6), t.out.substr(6));
  // Beside a command, --version still only tells the version: no base is read.
  Ran beside = tbmsg({"check", "--version"});
  EXPECT_EQ(beside.status, 0);
  EXPECT_EQ(beside.out, t.out);
  EXPECT_EQ(beside.err, "");
}

}  // namespace
