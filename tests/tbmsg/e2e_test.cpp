// The real programs end to end: kolva posts a door's messages into a sample
// BBS tree, then tbmsg, run in the importer's home directory as a sysop runs
// it, lists, reads and checks them; and check's exit status tells a damaged
// base from a sound one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"
#include "tools/sample/tree.h"

#ifndef KOLVA_PROGRAM
#error "KOLVA_PROGRAM must name the kolva program"
#endif
#ifndef TBMSG_PROGRAM
#error "TBMSG_PROGRAM must name the tbmsg program"
#endif

namespace {

using testsupport::read_text;
using testsupport::write_file;

// Exit status and standard output of one program run; standard error is not captured. A status of
// -1 means the program ended without exiting, as on a signal.
struct Result {
  int status = -1;
  std::string out;
};

// The first line names the recipient and stays part of the message text. Without its two CRs the
// file is 24 bytes, the size that list must show: 11 for the name line and 13 for the body.
const std::string hello = "JOHN smith\r\nHello there.\r\n";

// Forty near-identical lines after the name, with a digit cycling from 0 to 8, give the importer
// enough repetition to store this message compressed.
std::string report() {
  std::string t = "mary-ann JONES\r\n";
  for (int i = 0; i < 40; ++i) t += "Turn " + std::to_string(i % 9) + ": your fleet holds the ring.\r\n";
  return t;
}

// What read shows of a door file: its lines, CRs gone, each with a line end.
std::string shown(const std::string& dos_text) {
  std::string s;
  for (char c : dos_text)
    if (c != '\r') s += c;
  return s;
}

class TbmsgEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    sample::Bbs bbs;
    bbs.conferences.resize(2);
    // The sysop who sends and the two recipients; check later counts these three users.
    for (const char* name : {"Bob Smith", "John Smith", "Mary-ann Jones"}) {
      sample::User user;
      user.name = name;
      bbs.users.push_back(user);
    }
    sample::write_bbs(tree.at("TRIBBS"), tree.at("KOLVA"), bbs);
    // The C: paths here reach the KOLVA and DOOR directories of the tree, because run maps drive
    // C: onto it.
    write_file(tree.at("KOLVA/kolva.cfg"), std::string("bob SMITH C:\\KOLVA C:\\DOOR 1\r\n"));
    testsupport::make_dir(tree.at("DOOR"));
    write_file(tree.at("DOOR/sdmsg.1"), hello);
    write_file(tree.at("DOOR/sdmsg.2"), report());
  }

  // Runs a program in KOLVA with drive C: on the tree and no COMSPEC.
  Result run(const char* program, const std::vector<std::string>& args) {
    std::string out_path = tree.at("stdout");
    // execv takes non-const pointers and needs a null at the end. The pointers stay valid because
    // args outlives the call.
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child alone changes directory, environment and stdout, so the test process keeps its
    // own. On failure it leaves through _exit, which skips the exit handlers and buffered output
    // copied from the parent; 126 tells of failed preparation, 127 of a failed execv.
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(tree.at("KOLVA").c_str()) != 0) ::_exit(126);
      ::setenv("DOS_DRIVE_C", tree.path().c_str(), 1);
      ::unsetenv("COMSPEC");
      if (std::freopen(out_path.c_str(), "w", stdout) == nullptr) ::_exit(126);
      ::execv(program, argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The file is complete by now, since the child has been waited for; the next run overwrites
    // it.
    r.out = read_text(out_path);
    return r;
  }
  Result tbmsg(const std::vector<std::string>& args) { return run(TBMSG_PROGRAM, args); }

  // Built anew for each test along with the fixture, so a test has to run kolva itself before
  // there are messages to look at.
  testsupport::TempTree tree;
};

TEST_F(TbmsgEndToEnd, TbmsgShowsWhatKolvaPostedAndFindsTheBaseSound) {
  ASSERT_EQ(run(KOLVA_PROGRAM, {}).status, 0);
  ASSERT_FALSE(testsupport::file_exists(tree.at("KOLVA/sdmsg.1")));  // posted and deleted

  Result list = tbmsg({"list", "1"});
  EXPECT_EQ(list.status, 0);
  // Date and time are matched by shape because nothing here fixes kolva's clock.
  std::regex line1("\n      1  [0-9/]{8} [0-9:]{5}  Bob Smith  +John Smith  +Tilebury Message  +24  plain\n");
  std::regex line2("\n      2  [0-9/]{8} [0-9:]{5}  Bob Smith  +Mary-ann Jones  +Tilebury Message  +[0-9]+  compressed\n");
  EXPECT_TRUE(std::regex_search(list.out, line1)) << list.out;
  EXPECT_TRUE(std::regex_search(list.out, line2)) << list.out;

  Result read = tbmsg({"read", "1", "--from", "1"});
  EXPECT_EQ(read.status, 0);
  // The first empty line ends the header of message 1. Its text runs up to the newline before the
  // heading of message 2; that newline is the empty line between messages and stays out of the
  // comparison.
  std::size_t first = read.out.find("\n\n");
  std::size_t second = read.out.find("\nMessage 2 in conference 1 (record 2)\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos) << read.out;
  EXPECT_EQ(read.out.substr(first + 2, second - first - 2), shown(hello));
  EXPECT_EQ(read.out.substr(read.out.find("\n\n", second) + 2), shown(report()));
  EXPECT_NE(read.out.find("To:      Mary-ann Jones\n"), std::string::npos);

  Result check = tbmsg({"check"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out,
            "conference 1: 2 messages, sound\n"
            "conference 2: 0 messages, sound\n"
            "user indexes: 3 users, sound\n"
            "The base is sound.\n");
}

TEST_F(TbmsgEndToEnd, CheckExitsOneOnADamagedBaseAndTwoOnOneItCannotRead) {
  ASSERT_EQ(run(KOLVA_PROGRAM, {}).status, 0);
  std::string txt = tree.at("TRIBBS/MWORK/M0001.TXT");
  testsupport::Bytes bytes = testsupport::read_file(txt);
  // Message 2 was stored last, so losing five bytes at the end harms its text alone. Its entry
  // starts at 28, after a 4-byte head and 24 bytes of text for message 1.
  bytes.resize(bytes.size() - 5);
  testsupport::write_file(txt, bytes);
  Result check = tbmsg({"check", "1"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("conference 1: fault: message 2 (record 2): the text entry at 28 needs"),
            std::string::npos)
      << check.out;
  Result json = tbmsg({"--json", "check"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out.find("{\"sound\":false,\"faults\":1,"), 0u) << json.out;

  // With SYSDAT2.DAT gone, check has no path to the base and exits 2. Naming the directory by
  // --bbs gets round that, and the damage made above is reported again with 1.
  std::remove(tree.at("KOLVA/SYSDAT2.DAT").c_str());
  EXPECT_EQ(tbmsg({"check"}).status, 2);
  EXPECT_EQ(tbmsg({"--bbs", "C:\\TRIBBS", "check"}).status, 1);
}

}  // namespace
