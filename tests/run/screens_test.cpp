// The banner, the two closing screens and kolva.bat, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/platform.h"
#include "run/config.h"
#include "run/screens.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

namespace {

using testsupport::TempTree;

// Checks the run's screens and its collection script against exact expected bytes, escape
// sequences included. The fixture stands in for the host's command runner: its hook records each
// command, stores what was captured from stdout up to that moment and reports success with 0.
// Because the hook ends one capture and starts another, a test must begin capturing before it
// calls code that may run a command, and the capture it reads afterwards holds only later output.
class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::hooks.run_command = [this](const char* command) -> std::optional<int> {
      commands.emplace_back(command);
      // What the run wrote before the command must already be out.
      output_before_command = testing::internal::GetCapturedStdout();
      // Google Test allows one stdout capture at a time, so the one just ended is replaced here;
      // without it the test's own closing read would have no capture to end.
      testing::internal::CaptureStdout();
      return 0;
    };
  }
  testsupport::HookGuard guard;
  std::vector<std::string> commands;
  std::string output_before_command;
};

// Takes a plain function pointer, so the lambdas passed in cannot capture anything and must name
// stdout themselves.
std::string captured(void (*show)()) {
  testing::internal::CaptureStdout();
  show();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Cursor save and restore pairs split words, as in "o" and "nly", so the text can only be matched
// as a whole byte sequence.
const std::string banner =
    "\x1b[?7h\x1b[1;1H\x1b[2;1H\x1b[3;1H\x1b[40m"
    "\x1b[4;1H\x1b[5;1H\x1b[6;1H\x1b[7;1H"
    "\x1b[8;1H\x1b[0m\x1b[24C\x1b[1;35mKolva \x1b[s"
    "\x1b[uTilebury SD-Message Importer"
    "\x1b[9;1H\x1b[10;1H\x1b[11;1H\x1b[28C\x1b[s"
    "\x1b[u\x1b[34mFor Use with TriBBS o\x1b[s"
    "\x1b[unly\x1b[12;1H\x1b[13;1H\x1b[14;1H\x1b[s"
    "\x1b[u\x1b[30C\x1b[31mFrom: \x1b[0mPellmoor Sh\x1b[s"
    "\x1b[uareware\x1b[15;1H";

TEST_F(Screens, EachScreenIsItsTextsInOrder) {
  EXPECT_EQ(captured([] { run::show_banner(stdout); }), banner);
  // Cursor moves to rows 10 through 15, which the no-files screen makes twice over.
  const std::string rows = "\x1b[10;1H\x1b[11;1H\x1b[12;1H\x1b[13;1H\x1b[14;1H\x1b[15;1H";
  EXPECT_EQ(captured([] { run::show_no_files_screen(stdout); }),
            "\x1b[?7h\x1b[40m\x1b[2J\x1b[2;1H\x1b[3;1H\x1b[4;1H\x1b[5;1H\x1b[40m"
            "\x1b[6;1H\x1b[0;1m\x1b[29C\x1b[33mNo Sdmsg.* Files Found."
            "\x1b[7;1H\x1b[8;1H\x1b[9;1H\x1b[30C\x1b[34mReturning to TriBBS" +
                rows + rows);
  EXPECT_EQ(captured([] { run::show_completion_screen(stdout); }),
            "\x1b[?7h\x1b[40m\x1b[2J\x1b[2;1H\x1b[3;1H\x1b[4;1H\x1b[5;1H\x1b[6;1H\x1b[31C\x1b[40m"
            "\x1b[s\x1b[u\x1b[0;1;33mKolva Compete!!\x1b[7;1H\x1b[8;1H\x1b[9;1H\x1b[30C\x1b[34mR"
            "\x1b[s\x1b[ueturning to TriBBS\x1b[10;1H\x1b[11;1H\x1b[12;1H\x1b[13;1H\x1b[14;1H"
            "\x1b[15;1H\x1b[16;1H\x1b[17;1H\x1b[18;1H\x1b[19;1H\x1b[20;1H\x1b[21;1H\x1b[22;1H"
            "\x1b[23;1H\x1b[0m\x1b[255D");
}

TEST_F(Screens, ClearScreenRunsClsWithEverythingWrittenBeforeIt) {
  testing::internal::CaptureStdout();
  std::fputs("pending", stdout);  // buffered, not yet flushed
  run::clear_screen(stdout);
  std::string after = testing::internal::GetCapturedStdout();
  EXPECT_EQ(commands, std::vector<std::string>{"cls"});
  EXPECT_EQ(output_before_command, "pending");
  // This is the capture the hook started, so empty means nothing was written after the command.
  EXPECT_EQ(after, "");
}

// The built-in interpreter runs the script on every host, never the host's:
// here it finds neither directory, so the script stays to be read.
TEST_F(Screens, CollectionWritesSevenCrLfLinesShowsTheBannerAndRunsTheScript) {
  TempTree tree(true);
  // The old file has 438 bytes and the new script 130, so writing over it without truncating would
  // leave a tail of x's in the comparison below.
  testsupport::write_file("KOLVA.BAT", std::string("an old script, longer than the new one") +
                                           std::string(400, 'x'));
  run::RunConfig config;
  std::strcpy(config.door_dir.data(), "NODOOR");
  std::strcpy(config.home_dir.data(), "NOHOME");
  testing::internal::CaptureStdout();
  run::run_collection(config, stdout);
  std::fflush(stdout);
  std::string after = testing::internal::GetCapturedStdout();
  after.erase(std::remove(after.begin(), after.end(), '\r'), after.end());
  // The existing spelling of the name is reused, as DOS would.
  std::string bat = testsupport::read_text("KOLVA.BAT");
  EXPECT_EQ(commands, std::vector<std::string>{});
  // The three messages come from the three del lines; the copy's own complaint is redirected into
  // kolva.11b, checked next.
  EXPECT_EQ(after, banner + "Working...\nFile not found\nFile not found\nFile not found\n");
  EXPECT_EQ(testsupport::read_text("kolva.11b").find("File not found - NODOOR\\sdmsg.*"), 0u);
  // Each line begins with CR LF instead of ending with it, so the first of the seven is empty and
  // the last is unterminated.
  EXPECT_EQ(bat,
            "\r\n@echo off"
            "\r\necho Working..."
            "\r\ncopy NODOOR\\sdmsg.* NOHOME>kolva.11b"
            "\r\ndel NODOOR\\sdmsg.*"
            "\r\ndel NOHOME\\kolva.11b"
            "\r\ndel NOHOME\\kolva.bat");
  EXPECT_TRUE(platform::ops.open("KOLVA.BAT", "r+b", platform::share_mode_deny_write, nullptr))
      << "the script is closed after it ran";
}

TEST_F(Screens, CollectionFailsBeforeTheBannerWhenTheScriptCannotBeMade) {
  TempTree tree(true);
  // A directory already holding the script's name makes creating the file fail.
  testsupport::make_dir("kolva.bat");
  testing::internal::CaptureStdout();
  std::string raised;
  try {
    run::run_collection(run::RunConfig{}, stdout);
  } catch (const kolva::Error& e) {
    raised = e.text();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the text is the entry point's to print";
  // Also fails if nothing was thrown, since raised would still be empty.
  EXPECT_EQ(raised, "\nERROR   ERROR");
  EXPECT_TRUE(commands.empty());
}

}  // namespace
