// The real kolva program given a command line, in a sysop's home directory
// that is ready for an import: message files wait in the door's directory and
// one that a run cut short left in the home directory. The help, the version
// and every wrong command line end at once with their status and their text,
// and leave every file of the tree as it was; no kolva.bat is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/cli.h"
#include "tests/reliability/reliability.h"
#include "tests/support/e2e_support.h"
#include "tests/support/temp_tree.h"

#ifndef KOLVA_PROGRAM
#error "KOLVA_PROGRAM must name the kolva program"
#endif

namespace {

TEST(KolvaCommandLineOnATree, AnswersOrRefusesWithoutTouchingAFile) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string help = run::help_text(run::option_table());
  const std::string again = "Try 'kolva --help'.\n";
  const Case cases[] = {
      {{"--help"}, 0, help, ""},
      {{"-h"}, 0, help, ""},
      {{"--version"}, 0, "kolva " + std::string(KOLVA_PROJECT_VERSION) + "\n", ""},
      {{"--bogus"}, 2, "", "kolva: unknown option: '--bogus'\n" + again},
      {{"import", "now"}, 2, "", "kolva: unexpected argument: 'import'\n" + again},
      {{"/?"}, 2, "", "kolva: unexpected argument: '/?'\n" + again},
      {{"--help", "C:\\DOOR"}, 2, "", "kolva: unexpected argument: 'C:\\DOOR'\n" + again},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    testsupport::TempTree tree;
    const std::string& root = tree.path();
    testsupport::lay_out(root);
    testsupport::write_file(root + "/DOOR/sdmsg.1", std::string("JOHN smith\r\nHello\r\n"));
    testsupport::write_file(root + "/DOOR/sdmsg.2", std::string("bob SMITH\r\nA report\r\n"));
    testsupport::write_file(root + "/KOLVA/sdmsg.3", std::string("left over\r\n"));
    testsupport::Snapshot before = testsupport::snapshot(root);

    std::vector<std::string> argv = {KOLVA_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testsupport::Outcome o = testsupport::run_in_tree(root, argv);
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(testsupport::changed(before, testsupport::snapshot(root)), std::vector<std::string>{});
  }
}

}  // namespace
