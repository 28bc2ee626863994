// The real kolva program on temporary trees, started as a program of its own
// in the importer's home directory: its console output byte for byte, its
// exit status, which message files it moved and deleted, and every byte of
// every BBS file against the test's own images.
//
// One body for both hosts, with the host's line-end policy as the fixture's
// parameter. On both hosts the built-in interpreter runs kolva.bat and
// really moves the door's files; COMSPEC (cmd.exe on Windows, a stand-in or
// none on POSIX) only clears the screen. On POSIX kolva runs with drive C:
// mapped onto the tree, and lines end in LF. On Windows the C run-time ends
// each line of the console and of text files with CR LF; a drive letter
// cannot be made up for the tree there, so
// kolva.cfg names the home directory "." and the door "..\DOOR", and
// SYSDAT2.DAT names the BBS by its full Windows path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/bbs_image.h"
#include "tests/support/e2e_support.h"
#include "tests/support/temp_tree.h"

#ifndef KOLVA_PROGRAM
#error "KOLVA_PROGRAM must name the kolva program"
#endif
#ifndef FAKE_COMSPEC
#error "FAKE_COMSPEC must name the stand-in command interpreter"
#endif

namespace {

using namespace std::string_literals;
using testsupport::Images;
using testsupport::Posting;
using testsupport::body_of;
using testsupport::minute_now;
using testsupport::report_text;
using testsupport::file_exists;
using testsupport::read_text;
using testsupport::write_file;

// How a host ends lines and where kolva finds the tree.
struct LineEnds {
  const char* name;
  const char* line_end;  // what the console and text files get for "\n"
  // What clears the screen (nullptr where cmd.exe does it its own way), and
  // what the script's del says when it finds nothing.
  const char* cls;
  const char* nothing_found;
  // The words of kolva.cfg for the home and the door directories.
  const char* home_word;
  const char* door_word;
  // The switch the C run-time starts COMSPEC with.
  const char* comspec_switch;
  bool drive_mapped;  // C: is the tree, through DOS_DRIVE_C
};

const LineEnds posix{"LF", "\n", "\x1b[2J\x1b[H", "File not found\n", "C:\\KOLVA", "C:\\DOOR", "/C",
                     true};
const LineEnds windows{"CRLF", "\r\n", nullptr, "File not found\r\n", ".", "..\\DOOR", "/c", false};

#ifdef _WIN32
const LineEnds& this_host = windows;
#else
const LineEnds& this_host = posix;
#endif

struct Result {
  int status = -1;
  std::string out;
};

class Kolva : public ::testing::TestWithParam<LineEnds> {
 protected:
  void SetUp() override {
    if (!host().drive_mapped) {
      bbs.main_directory = testsupport::native_path(tree.path()) + "\\TRIBBS";
      ASSERT_LE(bbs.main_directory.size(), 80u) << "too long a path for SYSDAT2.DAT";
    }
    testsupport::write_tree(tree.path(), bbs);
    write_file(home("kolva.cfg"), config(1));
  }
  const LineEnds& host() const { return GetParam(); }
  std::string config(int conference) const {
    return "bob SMITH "s + host().home_word + " " + host().door_word + " " +
           std::to_string(conference) + "\r\n";
  }
  std::string home(const std::string& name) const { return tree.at("KOLVA/" + name); }
  std::string door(const std::string& name) const { return tree.at("DOOR/" + name); }
  // The door's file as the run names it.
  std::string door_word(const std::string& name) const {
    return std::string(host().door_word) + "\\" + name;
  }
  // A text with the host's line ends.
  std::string lines(const std::string& text) const {
    std::string out;
    for (char c : text) {
      if (c == '\n')
        out += host().line_end;
      else
        out += c;
    }
    return out;
  }

  // Runs kolva in KOLVA with COMSPEC as given (none, or on Windows the real
  // one, when null).
  Result run(const char* comspec = nullptr) {
    testsupport::Launch kolva{KOLVA_PROGRAM, {}, home(""), {}};
    if (host().drive_mapped) {
      kolva.env = {{"DOS_DRIVE_C", tree.path()},
                   {"FAKE_COMSPEC_LOG", tree.at("comspec.log")},
                   {"COMSPEC", comspec != nullptr ? std::optional<std::string>(comspec) : std::nullopt}};
    } else {
      kolva.env = {{"FAKE_COMSPEC_LOG", testsupport::native_path(tree.at("comspec.log"))}};
      if (comspec != nullptr) kolva.env.emplace_back("COMSPEC", testsupport::native_path(comspec));
      kolva.seconds = 300;
    }
    minutes.insert(minute_now());
    testsupport::Ran ran = testsupport::launch(kolva, tree.at("stdout"));
    minutes.insert(minute_now());
    return Result{ran.status, ran.out};
  }
  // The output of a run that starts with the interpreter's cls: exactly
  // `rest` after it, where the cls is known; else `rest` from the banner on.
  void expect_after_cls(const Result& r, const std::string& rest) const {
    if (host().cls != nullptr) {
      EXPECT_EQ(r.out, host().cls + rest);
      return;
    }
    std::size_t at = r.out.find(banner);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at), rest);
  }
  std::set<std::string> names_in(const std::string& dir) const {
    return testsupport::names_in(tree.at(dir));
  }
  // The date_time of each header of conference 1 from record `first` (from
  // 0) on, each checked to be a minute of the runs.
  std::vector<std::string> new_dates(std::size_t first) {
    std::vector<std::string> out;
    sample::Bytes ptr = sample::read_bytes(tree.at("TRIBBS/MWORK/M0001.PTR"));
    for (std::size_t r = first; r < ptr.size() / 239; ++r) {
      std::string date(reinterpret_cast<const char*>(&ptr[r * 239]), 14);
      EXPECT_EQ(minutes.count(date), 1u) << date;
      EXPECT_EQ(ptr[r * 239 + 14], 0);
      out.push_back(date);
    }
    return out;
  }

  testsupport::TempTree tree;
  sample::Bbs bbs = sample::standard_bbs();
  std::set<std::string> minutes;
  const std::string banner = lines(testsupport::banner_screen);
};

TEST_P(Kolva, CollectsPostsAndDeletesEveryFileUpToTheGap) {
  write_file(door("sdmsg.1"), "JOHN smith\r\nHello\r\n"s);
  write_file(door("SDMSG.2"), report_text());
  write_file(door("sdmsg.3"), "shadow X\r\nline one\r\n\r\nline three\r\n"s);
  write_file(door("sdmsg.5"), "JOHN smith\r\nafter the gap\r\n"s);
  // Left by a run cut short: posted before the door's sdmsg.3 could replace it.
  write_file(home("sdmsg.3"), "left over from a run cut short\r\n"s);
  Images before = testsupport::images_of(tree.path());
  Result r = run();
  EXPECT_EQ(r.status, 0);
  expect_after_cls(r, banner + lines("Working...\n"
                                     "\n sdmsg.3 Send to: left over"
                                     "\n sdmsg.1 Send to: JOHN smith"
                                     "\n sdmsg.2 Send to: mary-ann JONES"
                                     "\n sdmsg.3 Send to: shadow X" +
                                     std::string(testsupport::completion_screen)));
  std::vector<std::string> dates = new_dates(3);
  ASSERT_EQ(dates.size(), 4u);
  Images expected = testsupport::after_postings(
      before, bbs, 1, "Bob Smith",
      {Posting{"Left Over", body_of("left over from a run cut short\r\n"), dates[0]},
       Posting{"John Smith", body_of("JOHN smith\r\nHello\r\n"), dates[1]},
       Posting{"Mary-ann Jones", body_of(report_text()), dates[2]},
       Posting{"Shadow X", body_of("shadow X\r\nline one\r\n\r\nline three\r\n"), dates[3]}});
  EXPECT_EQ(testsupport::first_difference(expected, testsupport::images_of(tree.path())), "");
  EXPECT_EQ(names_in("DOOR"), std::set<std::string>{});
  EXPECT_EQ(names_in("KOLVA"),
            (std::set<std::string>{"kolva.cfg", "kolva.jnl", "SYSDAT2.DAT", "NODE.DAT", "sdmsg.5"}));
}

// A BBS and a door whose names on disk are all in lower case, as a copy
// from a DOS disk may leave them: every file is found through the drive's
// case-blind lookup, and each BBS file gets the bytes it gets on a tree
// spelt as DOS spells it.
std::string in_case(std::string name, bool lower) {
  for (char& c : name)
    c = static_cast<char>(lower ? std::tolower(static_cast<unsigned char>(c))
                                : std::toupper(static_cast<unsigned char>(c)));
  return name;
}

TEST_P(Kolva, ATreeSpeltInLowerCaseOnDiskGetsTheSameBytes) {
  if (!host().drive_mapped) GTEST_SKIP() << "the Windows file system matches case itself";
  write_file(door("sdmsg.1"), "JOHN smith\r\nHello\r\n"s);
  write_file(door("SDMSG.2"), report_text());
  Images before = testsupport::images_of(tree.path());
  // Every name under the tree's TRIBBS and DOOR, deepest first, in one case.
  auto respell = [this](bool lower) {
    for (const char* top : {"TRIBBS", "DOOR"}) {
      std::filesystem::path at = tree.at(lower ? top : in_case(top, true));
      std::vector<std::filesystem::path> paths;
      for (const auto& e : std::filesystem::recursive_directory_iterator(at)) paths.push_back(e.path());
      paths.push_back(at);
      std::sort(paths.rbegin(), paths.rend());
      for (const auto& p : paths) {
        std::string name = p.filename().string();
        std::string to = in_case(name, lower);
        if (to != name) std::filesystem::rename(p, p.parent_path() / to);
      }
    }
  };
  respell(true);
  Result r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(names_in("door"), std::set<std::string>{});
  respell(false);
  std::vector<std::string> dates = new_dates(3);
  ASSERT_EQ(dates.size(), 2u);
  Images expected = testsupport::after_postings(
      before, bbs, 1, "Bob Smith",
      {Posting{"John Smith", body_of("JOHN smith\r\nHello\r\n"), dates[0]},
       Posting{"Mary-ann Jones", body_of(report_text()), dates[1]}});
  EXPECT_EQ(testsupport::first_difference(expected, testsupport::images_of(tree.path())), "");
}

TEST_P(Kolva, NothingToCollectEndsOnTheEmptyScreen) {
  Images before = testsupport::images_of(tree.path());
  Result r = run();
  EXPECT_EQ(r.status, 0);
  const std::string working = banner + lines("Working...\n");
  const std::string no_files = lines(testsupport::no_files_screen);
  // The script's del finds nothing in the door directory and says so.
  expect_after_cls(r, working + host().nothing_found + no_files);
  EXPECT_EQ(testsupport::first_difference(before, testsupport::images_of(tree.path())), "");
  EXPECT_EQ(names_in("KOLVA"), (std::set<std::string>{"kolva.cfg", "SYSDAT2.DAT", "NODE.DAT"}));
}

// COMSPEC clears the screen and nothing more: kolva.bat never reaches it
// (its bytes: tests/run/screens_test.cpp).
TEST_P(Kolva, TheScriptIsWrittenWithCrLfAndNeverHandedToComspec) {
  write_file(door("sdmsg.1"), "JOHN smith\r\nHello\r\n"s);
  Images before = testsupport::images_of(tree.path());
  Result r = run(FAKE_COMSPEC);
  // The stand-in writes its log as text, with the host's line ends.
  const std::string sw = host().comspec_switch;
  EXPECT_EQ(read_text(tree.at("comspec.log")), lines(sw + "|cls\n"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, banner + lines("Working...\n\n sdmsg.1 Send to: JOHN smith") +
                       lines(testsupport::completion_screen));
  EXPECT_EQ(names_in("DOOR"), std::set<std::string>{});
  EXPECT_EQ(names_in("KOLVA"), (std::set<std::string>{"kolva.cfg", "kolva.jnl", "SYSDAT2.DAT", "NODE.DAT"}));
  std::vector<std::string> dates = new_dates(3);
  ASSERT_EQ(dates.size(), 1u);
  Images expected = testsupport::after_postings(
      before, bbs, 1, "Bob Smith", {Posting{"John Smith", body_of("JOHN smith\r\nHello\r\n"), dates[0]}});
  EXPECT_EQ(testsupport::first_difference(expected, testsupport::images_of(tree.path())), "");
}

TEST_P(Kolva, FailuresEndWithStatus1AndLeaveTheFiles) {
  struct Case {
    std::optional<int> conference;  // none: no kolva.cfg
    std::string text;
    bool collected;  // the failure comes after the collection
  };
  for (const Case& c : {Case{std::nullopt, "ERROR 1ST OPEN", false},
                        Case{9, "Invalid conference number: 9 (MCONF.DAT holds 2 conferences)", true}}) {
    SCOPED_TRACE(c.text);
    std::filesystem::remove(home("kolva.cfg"));
    if (c.conference) write_file(home("kolva.cfg"), config(*c.conference));
    write_file(door("sdmsg.1"), "JOHN smith\r\nHello\r\n"s);
    Images before = testsupport::images_of(tree.path());
    Result r = run();
    EXPECT_EQ(r.status, 1);
    if (c.collected)
      expect_after_cls(r, banner + lines("Working...\n") + c.text);
    else
      EXPECT_EQ(r.out, c.text);
    EXPECT_EQ(testsupport::first_difference(before, testsupport::images_of(tree.path())), "");
    EXPECT_TRUE(file_exists(home("sdmsg.1")) || file_exists(door("sdmsg.1")));
  }
}

INSTANTIATE_TEST_SUITE_P(ThisHost, Kolva, ::testing::Values(this_host),
                         [](const ::testing::TestParamInfo<LineEnds>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
