// kolva.exe on Windows, end to end: started as a program of its own in the
// importer's home directory, with COMSPEC naming cmd.exe, so that cmd.exe
// runs the kolva.bat it writes and really moves the door's files. Checked:
// the console output, the exit status, which files moved or went, and every
// byte of every BBS file against the test's own images.
//
// A drive letter cannot be made up for the tree, so kolva.cfg names the home
// directory "." and the door directory "..\DOOR", and SYSDAT2.DAT names the
// BBS by its full Windows path.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/run/bbs_image.h"
#include "tests/run/e2e_support.h"
#include "tests/support/temp_tree.h"

#ifndef KOLVA_PROGRAM
#error "KOLVA_PROGRAM must name the kolva program"
#endif
#ifndef FAKE_COMSPEC
#error "FAKE_COMSPEC must name the stand-in command interpreter"
#endif

namespace {

using namespace std::string_literals;
using runtest::Images;
using runtest::Posting;
using runtest::body_of;
using runtest::minute_now;
using runtest::report_text;
using testsupport::file_exists;
using testsupport::read_text;
using testsupport::write_file;

// The run's screens as the console gets them: the C run-time's text mode
// ends each line with CR LF, as DOS did.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::string banner = crlf(runtest::banner_screen);
const std::string no_files = crlf(runtest::no_files_screen);
const std::string completion = crlf(runtest::completion_screen);

struct Result {
  int status = -1;
  std::string out;
};

class KolvaExe : public ::testing::Test {
 protected:
  void SetUp() override {
    bbs.main_directory = runtest::native_path(tree.path()) + "\\TRIBBS";
    ASSERT_LE(bbs.main_directory.size(), 80u) << "too long a path for SYSDAT2.DAT";
    runtest::write_tree(tree.path(), bbs);
    write_file(home("kolva.cfg"), "bob SMITH . ..\\DOOR 1\r\n"s);
  }
  std::string home(const std::string& name) const { return tree.at("KOLVA/" + name); }
  std::string door(const std::string& name) const { return tree.at("DOOR/" + name); }

  // Runs kolva.exe in KOLVA with its standard output in a file and COMSPEC
  // as given (the real one when null).
  Result run(const char* comspec = nullptr) {
    runtest::Launch kolva{KOLVA_PROGRAM, {}, home(""), {}};
    kolva.env = {{"FAKE_COMSPEC_LOG", runtest::native_path(tree.at("comspec.log"))}};
    if (comspec != nullptr) kolva.env.emplace_back("COMSPEC", runtest::native_path(comspec));
    kolva.seconds = 120;
    minutes.insert(minute_now());
    runtest::Ran ran = runtest::launch(kolva, tree.at("stdout"));
    minutes.insert(minute_now());
    return Result{ran.status, ran.out};
  }
  std::set<std::string> names_in(const std::string& dir) const {
    return runtest::names_in(tree.at(dir));
  }
  std::vector<std::string> new_dates(std::size_t first) {
    return runtest::new_dates(tree.at("TRIBBS/MWORK/M0001.PTR"), first, minutes);
  }

  testsupport::TempTree tree;
  sample::Bbs bbs = runtest::standard_bbs();
  std::set<std::string> minutes;
};

TEST_F(KolvaExe, CmdMovesTheDoorFilesAndEveryOneUpToTheGapIsPosted) {
  write_file(door("sdmsg.1"), "JOHN smith\r\nHello\r\n"s);
  write_file(door("SDMSG.2"), report_text());
  write_file(door("sdmsg.3"), "shadow X\r\nline one\r\n\r\nline three\r\n"s);
  write_file(door("sdmsg.5"), "JOHN smith\r\nafter the gap\r\n"s);
  // Left by a run cut short: posted before the door's sdmsg.3 could replace it.
  write_file(home("sdmsg.3"), "left over from a run cut short\r\n"s);
  Images before = runtest::images_of(tree.path());
  Result r = run();
  EXPECT_EQ(r.status, 0);
  // What cmd.exe's cls writes into a file is its own matter; the rest is fixed.
  std::size_t at = r.out.find(banner);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(at), banner + "Working...\r\n" +
                                  "\r\n sdmsg.3 Send to: left over"
                                  "\r\n sdmsg.1 Send to: JOHN smith"
                                  "\r\n sdmsg.2 Send to: mary-ann JONES"
                                  "\r\n sdmsg.3 Send to: shadow X" +
                                  completion);
  std::vector<std::string> dates = new_dates(3);
  ASSERT_EQ(dates.size(), 4u);
  Images expected = runtest::after_postings(
      before, bbs, 1, "Bob Smith",
      {Posting{"Left Over", body_of("left over from a run cut short\r\n"), dates[0]},
       Posting{"John Smith", body_of("JOHN smith\r\nHello\r\n"), dates[1]},
       Posting{"Mary-ann Jones", body_of(report_text()), dates[2]},
       Posting{"Shadow X", body_of("shadow X\r\nline one\r\n\r\nline three\r\n"), dates[3]}});
  EXPECT_EQ(runtest::first_difference(expected, runtest::images_of(tree.path())), "");
  EXPECT_EQ(names_in("DOOR"), std::set<std::string>{});
  EXPECT_EQ(names_in("KOLVA"),
            (std::set<std::string>{"kolva.cfg", "SYSDAT2.DAT", "NODE.DAT", "sdmsg.5"}));
}

TEST_F(KolvaExe, NothingToCollectEndsOnTheEmptyScreen) {
  Images before = runtest::images_of(tree.path());
  Result r = run();
  EXPECT_EQ(r.status, 0);
  std::size_t at = r.out.find(banner + "Working...\r\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  // Between them, cmd.exe's del says in its own words that it found nothing.
  EXPECT_EQ(r.out.substr(r.out.size() - no_files.size()), no_files);
  EXPECT_EQ(runtest::first_difference(before, runtest::images_of(tree.path())), "");
  EXPECT_EQ(names_in("KOLVA"), (std::set<std::string>{"kolva.cfg", "SYSDAT2.DAT", "NODE.DAT"}));
}

TEST_F(KolvaExe, ScriptIsWrittenWithCrLfAndHandedToComspec) {
  write_file(door("sdmsg.1"), "JOHN smith\r\nHello\r\n"s);
  Images before = runtest::images_of(tree.path());
  Result r = run(FAKE_COMSPEC);
  // The C run-time starts COMSPEC with "/c" and the command (the stand-in
  // writes its log as text, so with CR LF).
  EXPECT_EQ(read_text(tree.at("comspec.log")), "/c|cls\r\n/c|kolva.bat\r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner + "Door file not deleted: ..\\DOOR\\sdmsg.1") << "the stand-in moved nothing";
  EXPECT_TRUE(file_exists(door("sdmsg.1")));
  EXPECT_EQ(read_text(home("kolva.bat")),
            "\r\n@echo off\r\necho Working...\r\ncopy ..\\DOOR\\sdmsg.* .>kolva.11b"
            "\r\ndel ..\\DOOR\\sdmsg.*\r\ndel .\\kolva.11b\r\ndel .\\kolva.bat");
  EXPECT_EQ(runtest::first_difference(before, runtest::images_of(tree.path())), "");
}

TEST_F(KolvaExe, MissingConfigurationEndsWithStatus1) {
  std::filesystem::remove(home("kolva.cfg"));
  write_file(door("sdmsg.1"), "JOHN smith\r\nHello\r\n"s);
  Images before = runtest::images_of(tree.path());
  Result r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ERROR 1ST OPEN");
  EXPECT_EQ(runtest::first_difference(before, runtest::images_of(tree.path())), "");
  EXPECT_TRUE(file_exists(door("sdmsg.1")));
}

}  // namespace
