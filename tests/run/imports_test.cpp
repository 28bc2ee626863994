// Imports one after another in one process, by one importer, with nothing
// reset between them, as a watcher makes them: two that post, one that
// fails on a base another program holds locked, and one more that posts
// what the failure left. Each is judged by every byte: the BBS's files
// against the test's own images, the screen as the program writes it, and
// what stands in the home and the door directories. The collection is real:
// the built-in interpreter on both hosts (cmd.exe clears the screen on
// Windows).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/cli.h"
#include "run/importer.h"
#include "run/locks.h"
#include "run/reporter.h"
#include "run/tribbs_poster.h"
#include "tests/support/bbs_image.h"
#include "tests/support/e2e_support.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

namespace {

using namespace std::string_literals;
using testsupport::Images;
using testsupport::Posting;
using testsupport::fake;
using testsupport::HeldRange;
using testsupport::read_text;
using testsupport::write_file;

namespace fs = std::filesystem;

const std::string date = "03/05/24 09:07";  // the fake's clock

// The files of a directory by name, with their bytes.
using Files = std::map<std::string, std::string>;
// The journal stands apart: once an import has ended it holds no batch.
Files files_in(const std::string& dir) {
  Files out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    std::string text = read_text(e.path().string());
    if (name == "kolva.jnl")
      EXPECT_EQ(text.substr(0, 8), std::string(8, '\0')) << "the journal still holds a batch";
    else
      out[name] = text;
  }
  return out;
}

class Imports : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // No drive letter can be made up for the tree: SYSDAT2.DAT names the
    // BBS by its full path, kolva.cfg the directories as they stand.
    bbs.main_directory = testsupport::native_path(tree.path()) + "\\TRIBBS";
    ASSERT_LE(bbs.main_directory.size(), 80u) << "too long a path for SYSDAT2.DAT";
#else
    ::setenv("DOS_DRIVE_C", tree.path().c_str(), 1);
    ::unsetenv("COMSPEC");  // the built-in interpreter clears the screen too
#endif
    testsupport::write_tree(tree.path(), bbs);
    fs::current_path(home);
    write_file("kolva.cfg", "bob SMITH . ..\\DOOR 1\r\n"s);
    fake.fixed_time = true;
    fake.now = platform::LocalTime{2024, 3, 5, 9, 7, 45};
  }
  void TearDown() override {
#ifndef _WIN32
    ::unsetenv("DOS_DRIVE_C");
#endif
  }

  struct Ran {
    int status = -1;
    std::string out;
  };
  // One import as the program makes it, with the fixture's one importer.
  Ran import() {
    testing::internal::CaptureStdout();
    int status = run::run_import(importer, stdout);
    std::fflush(stdout);
    return Ran{status, testing::internal::GetCapturedStdout()};
  }
  // The screen of a run that collected: the interpreter's cls (known for
  // the built-in one), the banner, then `rest`.
  void expect_screen(const Ran& r, const std::string& rest) const {
    const std::string after_cls = testsupport::banner_screen + "Working...\n"s + rest;
#ifdef _WIN32
    // cmd.exe's cls writes what it writes.
    std::size_t at = r.out.find(testsupport::banner_screen);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at), after_cls);
#else
    EXPECT_EQ(r.out, "\x1b[2J\x1b[H" + after_cls);
#endif
  }
  Images base() const { return testsupport::images_of(tree.path()); }
  std::string mwork(const std::string& name) const { return tree.at("TRIBBS/MWORK/" + name); }

  testsupport::FakeGuard guard;
  testsupport::TempTree tree{true};
  sample::Bbs bbs = sample::standard_bbs();
  std::string home = tree.at("KOLVA");
  std::string door = tree.at("DOOR");
  run::TribbsPoster poster;
  run::ScreenReporter screen{stdout};
  run::Importer importer{poster, screen};
};

TEST_F(Imports, TwoImportsAFailureAndOneMoreInOneProcessEachAsIfAlone) {
  const Files home_files = files_in(home);  // kolva.cfg, SYSDAT2.DAT, NODE.DAT
  const std::string to_john = "JOHN smith\r\nHello from the first import\r\n";
  const std::string report = testsupport::report_text();
  const std::string second = "shadow X\r\nline one\r\n\r\nline three\r\n";
  const std::string third = "JOHN smith\r\nHeld up by a locked base\r\n";
  const std::string fourth = "mary-ann jones\r\nAfter the failure\r\n";
  int descriptors = testsupport::open_descriptors();

  // The first import: two files of the door, posted in order.
  write_file(door + "/sdmsg.1", to_john);
  write_file(door + "/sdmsg.2", report);
  Images start = base();
  Ran first = import();
  EXPECT_EQ(first.status, 0);
  expect_screen(first, "\n sdmsg.1 Send to: JOHN smith\n sdmsg.2 Send to: mary-ann JONES"s +
                           testsupport::completion_screen);
  Images after_first = testsupport::after_postings(
      start, bbs, 1, "Bob Smith",
      {Posting{"John Smith", testsupport::body_of(to_john), date},
       Posting{"Mary-ann Jones", testsupport::body_of(report), date}});
  EXPECT_EQ(testsupport::first_difference(after_first, base()), "");
  EXPECT_EQ(files_in(home), home_files);
  EXPECT_EQ(files_in(door), Files{});

  // The second: the door's numbering starts again at 1, with an empty file,
  // which has no recipient of its own and takes none from the last import:
  // it is set aside, and the file after it posted.
  write_file(door + "/sdmsg.1", ""s);
  write_file(door + "/sdmsg.2", second);
  Ran two = import();
  EXPECT_EQ(two.status, 0);
  expect_screen(two, "\n sdmsg.1 not posted, it is empty: kept as sdmsg.1.empty\n sdmsg.2 Send to: shadow X"s +
                         testsupport::completion_screen);
  Images after_second =
      testsupport::after_postings(after_first, bbs, 1, "Bob Smith",
                              {Posting{"Shadow X", testsupport::body_of(second), date}});
  EXPECT_EQ(testsupport::first_difference(after_second, base()), "");
  Files with_empty = home_files;
  with_empty["sdmsg.1.empty"] = "";
  EXPECT_EQ(files_in(home), with_empty);
  EXPECT_EQ(files_in(door), Files{});
  fs::remove(home + "/sdmsg.1.empty");  // the sysop has looked at it

  // The third: another program holds the conference's record of MCONF.DAT
  // for the whole minute the posting waits (the fake's pauses cost nothing).
  write_file(door + "/sdmsg.1", third);
  {
    HeldRange other(mwork("MCONF.DAT"), 0, 256);
    ASSERT_TRUE(other.locked);
    fake.pauses = 0;
    Ran failed = import();
    EXPECT_EQ(failed.status, 1);
    expect_screen(failed, "Record locked by another program: MCONF.DAT");
    EXPECT_EQ(fake.pauses, 60) << "one minute's wait";
  }
  EXPECT_EQ(testsupport::first_difference(after_second, base()), "") << "the failure changed the base";
  // Collected and kept for the next run, whole.
  Files with_third = home_files;
  with_third["sdmsg.1"] = third;
  EXPECT_EQ(files_in(home), with_third);
  EXPECT_EQ(files_in(door), Files{});
  // Whatever the failed import held is let go: its files, the run lock in
  // kolva.cfg and the posting lock in MCONF.DAT.
  EXPECT_EQ(testsupport::open_descriptors(), descriptors);
  EXPECT_TRUE(HeldRange("kolva.cfg", run::run_lock_offset, 1).locked);
  EXPECT_TRUE(HeldRange(mwork("MCONF.DAT"), run::posting_lock_offset, 1).locked);

  // The fourth: what the failure left is posted first, then what the door
  // holds now.
  write_file(door + "/sdmsg.1", fourth);
  Ran after = import();
  EXPECT_EQ(after.status, 0);
  expect_screen(after, "\n sdmsg.1 Send to: JOHN smith\n sdmsg.1 Send to: mary-ann jones"s +
                           testsupport::completion_screen);
  Images after_fourth = testsupport::after_postings(
      after_second, bbs, 1, "Bob Smith",
      {Posting{"John Smith", testsupport::body_of(third), date},
       Posting{"Mary-ann Jones", testsupport::body_of(fourth), date}});
  EXPECT_EQ(testsupport::first_difference(after_fourth, base()), "");
  EXPECT_EQ(files_in(home), home_files);
  EXPECT_EQ(files_in(door), Files{});
  EXPECT_EQ(testsupport::open_descriptors(), descriptors);
  // The texts as TriBBS reads them back, every one once.
  EXPECT_EQ(testsupport::posted_texts(tree.path()),
            (std::vector<std::string>{"Be nice.\0 \0The sysop\0"s, "Hello there\0"s, "Hi John\0"s,
                                      testsupport::body_of(to_john), testsupport::body_of(report),
                                      testsupport::body_of(second), testsupport::body_of(third),
                                      testsupport::body_of(fourth)}));
}

}  // namespace
