// The real kolva program on temporary trees: its console output byte for
// byte, its exit status, which message files it moved and deleted, and every
// byte of every BBS file against the test's own images.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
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

const std::string cls = "\x1b[2J\x1b[H";
const std::string banner = runtest::banner_screen;
const std::string no_files = runtest::no_files_screen;
const std::string completion = runtest::completion_screen;

struct Result {
  int status = -1;
  std::string out;
};

class Kolva : public ::testing::Test {
 protected:
  void SetUp() override {
    runtest::write_tree(tree.path(), bbs);
    write_file(home("kolva.cfg"), "bob SMITH C:\\KOLVA C:\\DOOR 1\r\n"s);
  }
  std::string home(const std::string& name) const { return tree.at("KOLVA/" + name); }
  std::string door(const std::string& name) const { return tree.at("DOOR/" + name); }

  // Runs kolva in KOLVA with drive C: on the tree; COMSPEC set or not.
  Result run(const char* comspec = nullptr) {
    runtest::Launch kolva{KOLVA_PROGRAM, {}, home(""), {}};
    kolva.env = {{"DOS_DRIVE_C", tree.path()},
                 {"FAKE_COMSPEC_LOG", tree.at("comspec.log")},
                 {"COMSPEC", comspec != nullptr ? std::optional<std::string>(comspec) : std::nullopt}};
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

TEST_F(Kolva, CollectsPostsAndDeletesWithTheBuiltInInterpreter) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX run: fork, exec and DOS_DRIVE_C; kolva_e2e_win_test runs kolva.exe with cmd.exe";
#endif
  write_file(door("sdmsg.1"), "JOHN smith\r\nHello\r\n"s);
  write_file(door("SDMSG.2"), report_text());
  write_file(door("sdmsg.3"), "shadow X\r\nline one\r\n\r\nline three\r\n"s);
  write_file(door("sdmsg.5"), "JOHN smith\r\nafter the gap\r\n"s);
  // Left by a run cut short: posted before the door's sdmsg.3 could replace it.
  write_file(home("sdmsg.3"), "left over from a run cut short\r\n"s);
  Images before = runtest::images_of(tree.path());
  Result r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, cls + banner + "Working...\n" +
                       "\n sdmsg.3 Send to: left over"
                       "\n sdmsg.1 Send to: JOHN smith"
                       "\n sdmsg.2 Send to: mary-ann JONES"
                       "\n sdmsg.3 Send to: shadow X" +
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

TEST_F(Kolva, NothingToCollectEndsOnTheEmptyScreen) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX run: fork, exec and DOS_DRIVE_C; kolva_e2e_win_test runs kolva.exe with cmd.exe";
#endif
  Images before = runtest::images_of(tree.path());
  Result r = run();
  EXPECT_EQ(r.status, 0);
  // The script's del finds nothing in the door directory and says so.
  EXPECT_EQ(r.out, cls + banner + "Working...\nFile not found\n" + no_files);
  EXPECT_EQ(runtest::first_difference(before, runtest::images_of(tree.path())), "");
  EXPECT_EQ(names_in("KOLVA"), (std::set<std::string>{"kolva.cfg", "SYSDAT2.DAT", "NODE.DAT"}));
}

TEST_F(Kolva, CommandsGoToComspecWithSlashC) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX run: fork, exec and DOS_DRIVE_C; kolva_e2e_win_test runs kolva.exe with cmd.exe";
#endif
  write_file(door("sdmsg.1"), "JOHN smith\r\nHello\r\n"s);
  Images before = runtest::images_of(tree.path());
  Result r = run(FAKE_COMSPEC);
  EXPECT_EQ(read_text(tree.at("comspec.log")), "/C|cls\n/C|kolva.bat\n");
  // The stand-in moved nothing: the check after the collection says so.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner + "Door file not deleted: C:\\DOOR\\sdmsg.1");
  EXPECT_TRUE(file_exists(door("sdmsg.1")));
  EXPECT_EQ(read_text(home("kolva.bat")),
            "\r\n@echo off\r\necho Working...\r\ncopy C:\\DOOR\\sdmsg.* C:\\KOLVA>kolva.11b"
            "\r\ndel C:\\DOOR\\sdmsg.*\r\ndel C:\\KOLVA\\kolva.11b\r\ndel C:\\KOLVA\\kolva.bat");
  EXPECT_EQ(runtest::first_difference(before, runtest::images_of(tree.path())), "");
}

TEST_F(Kolva, FailuresEndWithStatus1AndLeaveTheFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX run: fork, exec and DOS_DRIVE_C; kolva_e2e_win_test runs kolva.exe with cmd.exe";
#endif
  struct Case {
    const char* cfg;  // nullptr: no kolva.cfg
    std::string out;
  };
  for (const Case& c : {Case{nullptr, "ERROR 1ST OPEN"},
                        Case{"bob SMITH C:\\KOLVA C:\\DOOR 9", cls + banner + "Working...\n" +
                                                                  "Invalid conference number: 9"}}) {
    std::filesystem::remove(home("kolva.cfg"));
    if (c.cfg != nullptr) write_file(home("kolva.cfg"), std::string(c.cfg));
    write_file(door("sdmsg.1"), "JOHN smith\r\nHello\r\n"s);
    Images before = runtest::images_of(tree.path());
    Result r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(runtest::first_difference(before, runtest::images_of(tree.path())), "");
    EXPECT_TRUE(file_exists(home("sdmsg.1")) || file_exists(door("sdmsg.1")));
  }
}

}  // namespace
