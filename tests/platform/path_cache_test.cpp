// DOS paths resolved once per import (platform::PathCache) on a real tree:
// names on disk in any case are found through the cache, and whatever the
// sysop or a DOS node changes between two lookups, the second leads where a
// lookup without the cache leads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "tests/support/temp_tree.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// What the DOS path opens to, or "(none)" when nothing is there.
std::string content_of(const std::string& dos) {
  // Receives the reason for a failed open, which the next check uses to tell an absent file from
  // one that is there but cannot be opened.
  int error = 0;
  platform::File f = platform::ops.open(dos.c_str(), "rb", platform::share_mode_deny_none, &error);
  if (!f) return error == platform::error_not_found ? "(none)" : "(error)";
  // Content past 64 bytes would be cut off here, so texts laid out by the tests must stay shorter
  // than that to compare equal.
  char buffer[64];
  std::size_t got = platform::ops.read(buffer, 1, sizeof buffer, f);
  return std::string(buffer, got);
}

// Drive P: is a fresh tree for as long as the object lives.
class Drive {
 public:
  // The tree member is built before this body runs, so its path already exists. The variable is
  // process-wide, so two of these objects alive at once would fight over P:.
  Drive() { ::setenv("DOS_DRIVE_P", tree_.path().c_str(), 1); }
  ~Drive() { ::unsetenv("DOS_DRIVE_P"); }
  std::string at(const std::string& relative) const { return tree_.at(relative); }
  void file(const std::string& relative, const std::string& text) const {
    // The parent comes first because rows name files in directories not made yet. The spelling is
    // taken literally: with bbs/data present, bbs/DATA/f.TXT makes a second directory beside it.
    make_dir(fs::path(at(relative)).parent_path().string());
    write_file(at(relative), text);
  }

 private:
  TempTree tree_;
};

// One row of the table: a tree, a lookup, a change to the tree and a second lookup. The host paths
// are relative to the drive's root.
struct Case {
  const char* name;
  std::function<void(const Drive&)> lay_out;
  const char* first;  // looked up and opened before the change
  const char* first_host;
  // Runs while the cache is alive, unlike lay_out, which runs before it exists.
  std::function<void(const Drive&)> change;
  const char* second;  // looked up and opened after it
  const char* second_host;
  // Compared with what content_of returns, so "(none)" here means the file must be absent.
  const char* second_content;
};

void lower_tree(const Drive& d) { d.file("bbs/data/f.txt", "lower"); }

TEST(PathCache, LeadsWhereAFreshLookupLeadsWhateverChangesBetweenLookups) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows file system matches case itself";
#endif
  const Case cases[] = {
      {"a mixed-case name made after the first lookup, looked up in either case",
       [](const Drive& d) { d.file("Tribbs/mWork/m0001.Ptr", "one"); },
       "P:\\TRIBBS\\MWORK\\M0001.PTR", "Tribbs/mWork/m0001.Ptr",
       [](const Drive& d) { d.file("Tribbs/mWork/M0002.ptr", "two"); },
       "p:\\tribbs\\mwork\\m0002.PTR", "Tribbs/mWork/M0002.ptr", "two"},
      {"a file made where the first lookup found none",
       [](const Drive& d) { d.file("Tribbs/mWork/m0001.Ptr", "one"); },
       "P:\\TRIBBS\\MWORK\\M0003.TXT", "Tribbs/mWork/M0003.TXT",
       [](const Drive& d) { d.file("Tribbs/mWork/m0003.txt", "three"); },
       "P:\\TRIBBS\\MWORK\\M0003.TXT", "Tribbs/mWork/m0003.txt", "three"},
      {"the exact spelling made beside the one found", lower_tree, "P:\\BBS\\DATA\\F.TXT",
       "bbs/data/f.txt", [](const Drive& d) { d.file("bbs/data/F.TXT", "upper"); },
       "P:\\BBS\\DATA\\F.TXT", "bbs/data/F.TXT", "upper"},
      {"a directory renamed away and another made under its name in other case", lower_tree,
       "P:\\BBS\\DATA\\F.TXT", "bbs/data/f.txt",
       [](const Drive& d) {
         // Renaming keeps the old directory and its f.txt in existence under another name, so an
         // answer remembered from the first lookup would name a path that is gone.
         fs::rename(d.at("bbs/data"), d.at("bbs/old"));
         d.file("bbs/DATA/f.TXT", "new");
       },
       "P:\\BBS\\DATA\\F.TXT", "bbs/DATA/f.TXT", "new"},
      {"a directory renamed in case only", lower_tree, "P:\\BBS\\DATA\\F.TXT", "bbs/data/f.txt",
       [](const Drive& d) { fs::rename(d.at("bbs/data"), d.at("bbs/Data")); },
       "P:\\BBS\\DATA\\F.TXT", "bbs/Data/f.txt", "lower"},
      {"a directory replaced by one of the same name holding other spellings", lower_tree,
       "P:\\BBS\\DATA\\F.TXT", "bbs/data/f.txt",
       [](const Drive& d) {
         // The directory's path stays the same here; what differs is which directory it is and
         // that its file is now F.txt instead of f.txt.
         fs::rename(d.at("bbs/data"), d.at("bbs/old"));
         d.file("bbs/data/F.txt", "replaced");
       },
       "P:\\BBS\\DATA\\F.TXT", "bbs/data/F.txt", "replaced"},
      {"a link swapped in where a directory was",
       [](const Drive& d) {
         lower_tree(d);
         // Both spellings lie behind the link, so the exact F.TXT must win, although the directory
         // first looked up held just f.txt.
         d.file("elsewhere/x/f.txt", "lower there");
         d.file("elsewhere/x/F.TXT", "upper there");
       },
       "P:\\BBS\\DATA\\F.TXT", "bbs/data/f.txt",
       [](const Drive& d) {
         fs::rename(d.at("bbs/data"), d.at("bbs/old"));
         // The target is relative to bbs, so it leads to elsewhere/x under the root. The expected
         // path still goes through the link's own name.
         fs::create_directory_symlink("../elsewhere/x", d.at("bbs/data"));
       },
       "P:\\BBS\\DATA\\F.TXT", "bbs/data/F.TXT", "upper there"},
      {"the exact spelling made where a link in the tree points",
       [](const Drive& d) {
         d.file("elsewhere/x/f.txt", "lower there");
         // Nothing else in this row makes bbs, and the link needs its parent. The later change
         // touches elsewhere/x alone, leaving bbs and the link as they were.
         make_dir(d.at("bbs"));
         fs::create_directory_symlink("../elsewhere/x", d.at("bbs/data"));
       },
       "P:\\BBS\\DATA\\F.TXT", "bbs/data/f.txt",
       [](const Drive& d) { d.file("elsewhere/x/F.TXT", "upper there"); }, "P:\\BBS\\DATA\\F.TXT",
       "bbs/data/F.TXT", "upper there"},
      {"a file removed: its DOS spelling again, as a new file would take it", lower_tree,
       "P:\\BBS\\DATA\\F.TXT", "bbs/data/f.txt",
       [](const Drive& d) { fs::remove(d.at("bbs/data/f.txt")); }, "P:\\BBS\\DATA\\F.TXT",
       "bbs/data/F.TXT", "(none)"},
      {"the whole tree removed and made again in other case", lower_tree, "P:\\BBS\\DATA\\F.TXT",
       "bbs/data/f.txt",
       [](const Drive& d) {
         fs::remove_all(d.at("bbs"));
         d.file("BBS/Data/F.txt", "again");
       },
       "P:\\BBS\\DATA\\F.TXT", "BBS/Data/F.txt", "again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive d;
    c.lay_out(d);
    // Held in an optional so the scope can be ended by reset while the tree and the second answer
    // are still at hand.
    std::optional<platform::PathCache> cache(std::in_place);
    EXPECT_EQ(platform::host_path(c.first), d.at(c.first_host));
    // The result is ignored: the open is there so that the cache has served one before the change.
    // In the row with no file yet, it simply finds none.
    content_of(c.first);
    c.change(d);
    std::string second = platform::host_path(c.second);
    EXPECT_EQ(second, d.at(c.second_host));
    EXPECT_EQ(content_of(c.second), c.second_content);
    cache.reset();
    // The tree has not changed since the second lookup, so a difference here means the cache led
    // elsewhere than a plain lookup does.
    EXPECT_EQ(platform::host_path(c.second), second) << "as a lookup without the cache";
  }
}

// A scope keeps nothing once it ends, and leaves no descriptor open; a scope
// made inside another stands in for it, and the outer one goes on seeing
// changes afterwards.
TEST(PathCache, NothingOutlivesItsScope) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows file system matches case itself";
#endif
  Drive d;
  lower_tree(d);
  // Counted before any scope exists, as the baseline for both later counts.
  int descriptors = open_descriptors();
  {
    platform::PathCache run;
    EXPECT_EQ(platform::host_path("P:\\BBS\\DATA\\F.TXT"), d.at("bbs/data/f.txt"));
    EXPECT_EQ(content_of("P:\\BBS\\DATA\\F.TXT"), "lower");
  }
  EXPECT_EQ(open_descriptors(), descriptors);
  // Made while no scope watched: only a fresh reading finds it.
  d.file("bbs/data/F.TXT", "upper");
  {
    platform::PathCache next;
    // An answer left over from the first scope would be f.txt, which still exists, so the exact
    // spelling shows that the directory was read again.
    EXPECT_EQ(platform::host_path("P:\\BBS\\DATA\\F.TXT"), d.at("bbs/data/F.TXT"));
    {
      platform::PathCache inner;
      d.file("bbs/Data/F.TXT", "other");
      // With bbs/data moved away, bbs/Data is the one directory left that matches DATA in any
      // case.
      fs::rename(d.at("bbs/data"), d.at("bbs/old"));
      EXPECT_EQ(platform::host_path("P:\\BBS\\DATA\\F.TXT"), d.at("bbs/Data/F.TXT"));
    }
    // Now Data and DATA stand side by side and the exact name wins. Both hold an F.TXT, so the
    // content check below tells them apart: "upper" came along with the renamed directory, "other"
    // is in Data.
    fs::rename(d.at("bbs/old"), d.at("bbs/DATA"));
    EXPECT_EQ(platform::host_path("P:\\BBS\\DATA\\F.TXT"), d.at("bbs/DATA/F.TXT"));
    EXPECT_EQ(content_of("P:\\BBS\\DATA\\F.TXT"), "upper");
  }
  EXPECT_EQ(open_descriptors(), descriptors);
}

}  // namespace
