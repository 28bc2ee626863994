// The built-in command interpreter: the commands of the collection script on
// a real directory tree with DOS paths, wildcards and a drive map.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "run/interpreter.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

namespace {

using run::dos_match;
using run::interpret;
using testsupport::file_exists;
using testsupport::make_dir;
using testsupport::read_text;
using testsupport::TempTree;
using testsupport::write_file;

// The pattern and the name are each split at the dot and the two parts are compared separately,
// without regard to case.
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

// Runs commands against a temporary tree mapped as drive D, with a temporary file standing in for
// the console so that each command's output can be read back.
class Interpreter : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dir(tree.at("HOME"));
    // Mixed case on purpose: the commands spell it DOOR, so they work only if path lookup ignores
    // case.
    make_dir(tree.at("Door"));
    ::setenv("DOS_DRIVE_D", tree.path().c_str(), 1);
    // tmpfile opens for both writing and reading, which run() depends on, and the file vanishes
    // when closed.
    console = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(console);
    ::unsetenv("DOS_DRIVE_D");
  }
  // Runs one command; returns what it wrote to the console.
  std::string run(const char* command) {
    std::fflush(console);
    // The console file keeps growing through a test, so the offset before the command separates
    // its output from that of earlier ones.
    long start = std::ftell(console);
    interpret(command, console);
    // A stream may not go from writing straight to reading; a flush or a seek has to come between.
    std::fflush(console);
    long end = std::ftell(console);
    std::string out(static_cast<std::size_t>(end - start), '\0');
    std::fseek(console, start, SEEK_SET);
    std::size_t got = std::fread(out.data(), 1, out.size(), console);
    out.resize(got);
    // Back to the end, so that the next command appends and its start offset is right; the seek
    // also permits writing after the read.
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
  // The listing joins the directory as typed to the names as they stand on disk. SDMSG.2 comes
  // first, as in byte order, where 'S' (0x53) sorts before 's' (0x73).
  EXPECT_EQ(run("copy d:\\DOOR\\sdmsg.* D:\\home"),
            "d:\\DOOR\\SDMSG.2\nd:\\DOOR\\sdmsg.1\n        2 file(s) copied\n");
  EXPECT_EQ(read_text(tree.at("HOME/sdmsg.1")), "one");
  EXPECT_EQ(read_text(tree.at("HOME/SDMSG.2")), "two");
  EXPECT_FALSE(file_exists(tree.at("HOME/other.1")));
  EXPECT_EQ(read_text(tree.at("Door/sdmsg.1")), "one") << "copy leaves the source";
}

TEST_F(Interpreter, CopyOfOneFileToANameAndOfNothing) {
  write_file(tree.at("Door/a.txt"), std::string("alpha"));
  // A source without wildcards gives only the count; names are listed for a wildcard pattern, even
  // one with a single match.
  EXPECT_EQ(run("copy D:\\DOOR\\A.TXT D:\\HOME\\b.txt"), "        1 file(s) copied\n");
  EXPECT_EQ(read_text(tree.at("HOME/b.txt")), "alpha");
  EXPECT_EQ(run("copy D:\\DOOR\\sdmsg.* D:\\HOME"),
            "File not found - D:\\DOOR\\sdmsg.*\n        0 file(s) copied\n");
  // The directory target resolves to HOME/b.txt, the source itself. Opening that for writing would
  // empty it before it was read, hence the check of its text afterwards.
  EXPECT_EQ(run("copy D:\\HOME\\b.txt D:\\HOME"),
            "File cannot be copied onto itself\n        0 file(s) copied\n");
  EXPECT_EQ(read_text(tree.at("HOME/b.txt")), "alpha");
}

TEST_F(Interpreter, CopyKeepsTheTimeOfLastWriting) {
  write_file(tree.at("Door/t.1"), std::string("x"));
  // The first entry is the access time, left alone by UTIME_OMIT; the second sets the modification
  // time to a moment long past, which a fresh copy could not have by chance.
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
  // Lines end in CR LF in the redirected file, but in a bare LF on the console.
  EXPECT_EQ(read_text("kolva.11b"), "D:\\DOOR\\sdmsg.1\r\n        1 file(s) copied\r\n");
  // The blank before `>>` belongs to the redirection, so the appended line is `more` without a
  // trailing space.
  EXPECT_EQ(run("echo more >> kolva.11b"), "");
  EXPECT_EQ(read_text("kolva.11b"),
            "D:\\DOOR\\sdmsg.1\r\n        1 file(s) copied\r\nmore\r\n");
  EXPECT_EQ(run("echo gone >nul"), "");
}

TEST_F(Interpreter, DelOfANameRemovesThatFileOnly) {
  write_file(tree.at("Door/keep.txt"), std::string("k"));
  write_file(tree.at("Door/gone.txt"), std::string("g"));
  EXPECT_EQ(run("del D:\\DOOR\\GONE.TXT"), "");
  EXPECT_FALSE(file_exists(tree.at("Door/gone.txt")));
  EXPECT_EQ(run("del D:\\DOOR\\gone.txt"), "File not found\n");
  // In DOS, del on a directory name means all the files in it.
  EXPECT_EQ(run("del D:\\DOOR"), "File not found\n") << "a directory is never emptied";
  EXPECT_TRUE(file_exists(tree.at("Door/keep.txt")));
}

// The collection's del must never take a message the copy did not bring
// over whole: one whose copy failed, one written to since, one that came
// after the copy, one no copy of this script touched.
TEST_F(Interpreter, DelWithAWildcardDeletesOnlyWhatACopyOfTheScriptPutInPlace) {
  for (const char* n : {"sdmsg.1", "sdmsg.2", "sdmsg.3"})
    write_file(tree.at(std::string("Door/") + n), std::string("text of ") + n);
  write_file(tree.at("Door/keep.txt"), std::string("k"));
  // A directory under the target name cannot be replaced by a file, so this one copy fails while
  // the others succeed.
  make_dir(tree.at("HOME/sdmsg.2"));  // its copy cannot be put in place
  // Only sdmsg.1 is copied and then left alone: sdmsg.2 fails, sdmsg.3 grows after its copy, and
  // sdmsg.4 appears after the copy has run.
  write_file("collect.bat", std::string("@echo off\r\n"
                                        "copy D:\\DOOR\\sdmsg.* D:\\HOME>nul\r\n"
                                        "echo more>>D:\\DOOR\\sdmsg.3\r\n"
                                        "echo new>D:\\DOOR\\sdmsg.4\r\n"
                                        "del D:\\DOOR\\sdmsg.*\r\n"));
  EXPECT_EQ(run("collect.bat"), "Copy failed, not deleted: D:\\DOOR\\sdmsg.2\n"
                                "Copy failed, not deleted: D:\\DOOR\\sdmsg.3\n"
                                "Copy failed, not deleted: D:\\DOOR\\sdmsg.4\n");
  EXPECT_FALSE(file_exists(tree.at("Door/sdmsg.1")));
  EXPECT_EQ(read_text(tree.at("HOME/sdmsg.1")), "text of sdmsg.1");
  for (const char* n : {"sdmsg.2", "sdmsg.3", "sdmsg.4", "keep.txt"})
    EXPECT_TRUE(file_exists(tree.at(std::string("Door/") + n))) << n;
  EXPECT_FALSE(file_exists(tree.at("HOME/sdmsg.2.copying")));
  // Another command line is another script: it copied nothing.
  EXPECT_EQ(run("del D:\\DOOR\\sdmsg.3"), "");
  // Deletion by exact name needs no earlier copy, so sdmsg.3 is already gone and only the other
  // two are refused.
  EXPECT_EQ(run("del D:\\DOOR\\sdmsg.*"), "Copy failed, not deleted: D:\\DOOR\\sdmsg.2\n"
                                             "Copy failed, not deleted: D:\\DOOR\\sdmsg.4\n");
}

TEST_F(Interpreter, CopyFollowsNoLinkAndNeverJoinsFiles) {
  write_file(tree.at("secret"), std::string("not for the board"));
  ASSERT_EQ(::symlink(tree.at("secret").c_str(), tree.at("Door/sdmsg.1").c_str()), 0);
  write_file(tree.at("Door/sdmsg.2"), std::string("two"));
  write_file(tree.at("Door/sdmsg.3"), std::string("three"));
  // Opening a FIFO for reading blocks until a writer comes, so a copy that did not skip it would
  // hang here.
  ASSERT_EQ(::mkfifo(tree.at("Door/sdmsg.4").c_str(), 0600), 0);
  // A dangling link standing under the copy's name is replaced, not followed.
  make_dir(tree.at("outside"));
  ASSERT_EQ(::symlink(tree.at("outside/planted").c_str(), tree.at("HOME/sdmsg.2").c_str()), 0);
  EXPECT_EQ(run("copy D:\\DOOR\\sdmsg.* D:\\HOME"),
            "D:\\DOOR\\sdmsg.2\nD:\\DOOR\\sdmsg.3\n        2 file(s) copied\n");
  EXPECT_FALSE(file_exists(tree.at("HOME/sdmsg.1")));
  EXPECT_FALSE(file_exists(tree.at("outside/planted")));
  struct stat st;
  // lstat looks at the name itself; stat would follow a link and could report a regular file
  // behind it.
  ASSERT_EQ(::lstat(tree.at("HOME/sdmsg.2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_text(tree.at("HOME/sdmsg.2")), "two");
  // DOS joins several files copied onto one name; this copy refuses.
  EXPECT_EQ(run("copy D:\\DOOR\\sdmsg.* D:\\HOME\\ALL.TXT"),
            "Cannot copy several files onto one - D:\\HOME\\ALL.TXT\n        0 file(s) copied\n");
  EXPECT_FALSE(file_exists(tree.at("HOME/ALL.TXT")));
}

// A copy that fails leaves the name it was to replace as it was, and no
// temporary file; one left by a copy cut short is cleared away.
TEST_F(Interpreter, CopyPutsEachFileInPlaceWholeOrNotAtAll) {
  write_file(tree.at("Door/sdmsg.1"), std::string("the new text"));
  write_file(tree.at("HOME/sdmsg.1"), std::string("old"));
  write_file(tree.at("HOME/sdmsg.1.copying"), std::string("left by a copy cut short"));
  testsupport::HookGuard hooked;
  int failing_writes = 0;
  // Reporting zero items written makes each write fail as on a full disk.
  testsupport::hooks.write = [&](const void*, std::size_t, std::size_t, platform::File&) -> std::optional<std::size_t> {
    ++failing_writes;
    return 0;
  };
  std::string out = run("copy D:\\DOOR\\sdmsg.1 D:\\HOME");
  testsupport::hooks.write = nullptr;
  // Shows that the copy really reached the hook, so the failure below comes from writing.
  EXPECT_GT(failing_writes, 0);
  EXPECT_NE(out.find("        0 file(s) copied"), std::string::npos) << out;
  EXPECT_EQ(read_text(tree.at("HOME/sdmsg.1")), "old");
  EXPECT_FALSE(file_exists(tree.at("HOME/sdmsg.1.copying")));
  EXPECT_EQ(run("copy D:\\DOOR\\sdmsg.1 D:\\HOME"), "        1 file(s) copied\n");
  EXPECT_EQ(read_text(tree.at("HOME/sdmsg.1")), "the new text");
}

TEST_F(Interpreter, AnUnmappedDriveIsRefusedNotTakenFromTheRoot) {
  ::unsetenv("DOS_DRIVE_Y");
  // The refusal comes before any matching, so no count line follows.
  EXPECT_EQ(run("copy Y:\\DOOR\\sdmsg.* D:\\HOME"),
            "Drive not mapped, set DOS_DRIVE_Y - Y:\\DOOR\\sdmsg.*\n");
  EXPECT_EQ(run("del Y:\\tmp\\*.*"), "Drive not mapped, set DOS_DRIVE_Y - Y:\\tmp\\*.*\n");
}

TEST_F(Interpreter, EchoClsAndUnknownCommands) {
  EXPECT_EQ(run("echo Working..."), "Working...\n");
  // Just one blank after echo is dropped; the rest of the line is kept as typed.
  EXPECT_EQ(run("@echo  two  words"), " two  words\n");
  // The ANSI sequences that erase the screen and move the cursor home.
  EXPECT_EQ(run("cls"), "\x1b[2J\x1b[H");
  EXPECT_EQ(run("echo"), "ECHO is on\n");
  EXPECT_EQ(run("rem nothing"), "");
  EXPECT_EQ(run("rm -rf D:\\DOOR"), "Bad command or file name\n");
  // No shell sees the line, so the semicolon is ordinary text.
  EXPECT_EQ(run("echo hi; touch pwned"), "hi; touch pwned\n");
  EXPECT_EQ(run("$(touch pwned)"), "Bad command or file name\n");
  EXPECT_FALSE(file_exists("pwned"));
  EXPECT_TRUE(file_exists(tree.at("Door")));
}

TEST_F(Interpreter, BatchFileRunsLineByLineWithDosTextConventions) {
  write_file(tree.at("Door/sdmsg.1"), std::string("one"));
  // Ctrl-Z (0x1a) ends the text, and the unfinished line before it still runs. The literal is
  // split there because `\x1a` would otherwise take the `ec` of `echo` as further hex digits.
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
  // With echo on, a line is shown after an empty line and a `>` prompt; a leading `@` hides the
  // line but not its output.
  EXPECT_EQ(run("show"), "\n>echo hi\nhi\nquiet\n");
  write_file("loop.bat", std::string("@echo off\r\necho x\r\nloop.bat\r\necho never\r\n"));
  std::string out = run("loop.bat");
  // Each pass prints `x` and a newline, 2 bytes, so 64 bytes mean 32 passes and no message at the
  // bound.
  EXPECT_EQ(out.size(), 32u * 2) << "a script running itself stops at the nesting bound";
  EXPECT_EQ(out.find("never"), std::string::npos) << "running a batch file passes control";
}

}  // namespace
