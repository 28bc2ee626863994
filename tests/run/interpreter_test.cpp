// The built-in command interpreter: the commands of the collection script on
// a real directory tree with DOS paths, wildcards and a drive map.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/posix/interpreter.h"
#include "tests/support/temp_tree.h"

namespace {

using platform::posix::dos_match;
using platform::posix::interpret;
using testsupport::file_exists;
using testsupport::make_dir;
using testsupport::read_text;
using testsupport::TempTree;
using testsupport::write_file;

TEST(DosMatch, NameAndExtensionMatchApart) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  for (Case c : {
           Case{"sdmsg.*", "sdmsg.1", true},     Case{"sdmsg.*", "SDMSG.12", true},
           Case{"sdmsg.*", "sdmsg", true},       Case{"sdmsg.*", "sdmsgx.1", false},
           Case{"*.*", "anything", true},        Case{"*.*", "a.b", true},
           Case{"*", "noext", true},             Case{"*", "has.ext", false},
           Case{"sd?sg.?", "SDMSG.1", true},     Case{"sd?sg.?", "sdmsg.12", false},
           Case{"kolva.1??", "kolva.11b", true}, Case{"kolva.1??", "kolva.1", true},
           Case{"KOLVA.BAT", "kolva.bat", true}, Case{"kolva.bat", "kolva.bak", false},
           Case{"a*z.txt", "abc.txt", true},  // '*' takes the rest of its part
       }) {
    EXPECT_EQ(dos_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

class Interpreter : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dir(tree.at("HOME"));
    make_dir(tree.at("Door"));
    ::setenv("DOS_DRIVE_D", tree.path().c_str(), 1);
    console = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(console);
    ::unsetenv("DOS_DRIVE_D");
  }
  // Runs one command; returns what it wrote to the console.
  std::string run(const char* command) {
    std::fflush(console);
    long start = std::ftell(console);
    interpret(command, console);
    std::fflush(console);
    long end = std::ftell(console);
    std::string out(static_cast<std::size_t>(end - start), '\0');
    std::fseek(console, start, SEEK_SET);
    std::size_t got = std::fread(out.data(), 1, out.size(), console);
    out.resize(got);
    std::fseek(console, 0, SEEK_END);
    return out;
  }
  TempTree tree{true};
  std::FILE* console = nullptr;
};

TEST_F(Interpreter, CopyWithWildcardsReplacesFilesAndReportsTheCount) {
  write_file(tree.at("Door/sdmsg.1"), std::string("one"));
  write_file(tree.at("Door/SDMSG.2"), std::string("two"));
  write_file(tree.at("Door/other.1"), std::string("no"));
  write_file(tree.at("HOME/sdmsg.1"), std::string("old, to be replaced"));
  EXPECT_EQ(run("copy d:\\DOOR\\sdmsg.* D:\\home"),
            "d:\\DOOR\\SDMSG.2\nd:\\DOOR\\sdmsg.1\n        2 file(s) copied\n");
  EXPECT_EQ(read_text(tree.at("HOME/sdmsg.1")), "one");
  EXPECT_EQ(read_text(tree.at("HOME/SDMSG.2")), "two");
  EXPECT_FALSE(file_exists(tree.at("HOME/other.1")));
  EXPECT_EQ(read_text(tree.at("Door/sdmsg.1")), "one") << "copy leaves the source";
}

TEST_F(Interpreter, CopyOfOneFileToANameAndOfNothing) {
  write_file(tree.at("Door/a.txt"), std::string("alpha"));
  EXPECT_EQ(run("copy D:\\DOOR\\A.TXT D:\\HOME\\b.txt"), "        1 file(s) copied\n");
  EXPECT_EQ(read_text(tree.at("HOME/b.txt")), "alpha");
  EXPECT_EQ(run("copy D:\\DOOR\\sdmsg.* D:\\HOME"),
            "File not found - D:\\DOOR\\sdmsg.*\n        0 file(s) copied\n");
  EXPECT_EQ(run("copy D:\\HOME\\b.txt D:\\HOME"),
            "File cannot be copied onto itself\n        0 file(s) copied\n");
  EXPECT_EQ(read_text(tree.at("HOME/b.txt")), "alpha");
}

TEST_F(Interpreter, CopyKeepsTheTimeOfLastWriting) {
  write_file(tree.at("Door/t.1"), std::string("x"));
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tree.at("Door/t.1").c_str(), times, 0), 0);
  run("copy D:\\DOOR\\t.1 D:\\HOME");
  struct stat st;
  ASSERT_EQ(::stat(tree.at("HOME/t.1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

TEST_F(Interpreter, RedirectionSendsTheReportToADosTextFile) {
  write_file(tree.at("Door/sdmsg.1"), std::string("one"));
  EXPECT_EQ(run("copy D:\\DOOR\\sdmsg.* D:\\HOME>kolva.11b"), "");
  EXPECT_EQ(read_text("kolva.11b"), "D:\\DOOR\\sdmsg.1\r\n        1 file(s) copied\r\n");
  EXPECT_EQ(run("echo more >> kolva.11b"), "");
  EXPECT_EQ(read_text("kolva.11b"),
            "D:\\DOOR\\sdmsg.1\r\n        1 file(s) copied\r\nmore\r\n");
  EXPECT_EQ(run("echo gone >nul"), "");
}

TEST_F(Interpreter, DelRemovesMatchingFilesOnly) {
  write_file(tree.at("Door/sdmsg.1"), std::string("1"));
  write_file(tree.at("Door/SDMSG.7"), std::string("7"));
  write_file(tree.at("Door/keep.txt"), std::string("k"));
  EXPECT_EQ(run("del D:\\DOOR\\sdmsg.*"), "");
  EXPECT_FALSE(file_exists(tree.at("Door/sdmsg.1")));
  EXPECT_FALSE(file_exists(tree.at("Door/SDMSG.7")));
  EXPECT_TRUE(file_exists(tree.at("Door/keep.txt")));
  EXPECT_EQ(run("del D:\\DOOR\\sdmsg.*"), "File not found\n");
  EXPECT_EQ(run("del D:\\DOOR"), "File not found\n") << "a directory is never emptied";
  EXPECT_TRUE(file_exists(tree.at("Door/keep.txt")));
}

TEST_F(Interpreter, EchoClsAndUnknownCommands) {
  EXPECT_EQ(run("echo Working..."), "Working...\n");
  EXPECT_EQ(run("@echo  two  words"), " two  words\n");
  EXPECT_EQ(run("cls"), "\x1b[2J\x1b[H");
  EXPECT_EQ(run("echo"), "ECHO is on\n");
  EXPECT_EQ(run("rem nothing"), "");
  EXPECT_EQ(run("rm -rf D:\\DOOR"), "Bad command or file name\n");
  EXPECT_EQ(run("echo hi; touch pwned"), "hi; touch pwned\n");
  EXPECT_EQ(run("$(touch pwned)"), "Bad command or file name\n");
  EXPECT_FALSE(file_exists("pwned"));
  EXPECT_TRUE(file_exists(tree.at("Door")));
}

TEST_F(Interpreter, BatchFileRunsLineByLineWithDosTextConventions) {
  write_file(tree.at("Door/sdmsg.1"), std::string("one"));
  write_file("job.bat",
             std::string("\r\n@echo off\r\necho Working...\r\nbogus\r\n"
                         "copy D:\\DOOR\\sdmsg.* D:\\HOME>job.out\r\necho\r\n"
                         "del job.bat\x1a" "echo after the end of the file\r\n"));
  EXPECT_EQ(run("JOB.BAT"), "Working...\nBad command or file name\nECHO is off\n");
  EXPECT_FALSE(file_exists("job.bat")) << "the script can delete itself";
  EXPECT_TRUE(file_exists(tree.at("HOME/sdmsg.1")));
  EXPECT_EQ(read_text("job.out"), "D:\\DOOR\\sdmsg.1\r\n        1 file(s) copied\r\n");
}

TEST_F(Interpreter, EchoOnShowsEachBatchLineAndNameWithoutExtensionRunsTheBatch) {
  write_file("show.bat", std::string("echo hi\r\n@echo quiet\r\n"));
  EXPECT_EQ(run("show"), "\n>echo hi\nhi\nquiet\n");
  write_file("loop.bat", std::string("@echo off\r\necho x\r\nloop.bat\r\necho never\r\n"));
  std::string out = run("loop.bat");
  EXPECT_EQ(out.size(), 32u * 2) << "a script running itself stops at the nesting bound";
  EXPECT_EQ(out.find("never"), std::string::npos) << "running a batch file passes control";
}

}  // namespace
