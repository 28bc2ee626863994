// The emulator's configuration as kolva reads it: a table of [autoexec]
// lines, each form of MOUNT the emulators take and each form kolva cannot
// follow, with the drive map that must come of it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run/dosbox_conf.h"

namespace {

using run::DosboxConf;
using run::Emulator;

// Both lists are compared in order: drives as conf.drives yields them, unfollowed lines as they
// were reported. A case that leaves out the last member expects no unfollowed line.
struct Case {
  const char* name;
  std::string autoexec;                                   // the [autoexec] lines
  std::vector<std::pair<char, std::string>> drives;       // the map that must come of them
  std::vector<std::string> unfollowed{};                  // what each unfollowed line says, in part
};

DosboxConf read(const std::string& autoexec) {
  return run::parse_dosbox_conf("[sdl]\noutput=surface\n[autoexec]\n" + autoexec, "/etc/dosbox",
                                "/home/bbs");
}

TEST(DosboxConf, MountLinesGiveTheDrivesTheEmulatorShows) {
  const std::vector<Case> cases = {
      {"plain", "mount c /srv/dos/c\n", {{'C', "/srv/dos/c"}}},
      {"drive with a colon, upper case command", "MOUNT C: /srv/dos/c/\n", {{'C', "/srv/dos/c"}}},
      {"options before, between and after",
       "mount -q -t dir d -label BBS /srv/dos/d -freesize 100 -nocachedir\n", {{'D', "/srv/dos/d"}}},
      {"quoted path with spaces", "mount c \"/srv/dos games/c\"\n", {{'C', "/srv/dos games/c"}}},
      {"quote in the middle of a word", "mount c /srv/\"dos games\"/c\n", {{'C', "/srv/dos games/c"}}},
      {"home directory", "mount c ~/dos/c\n", {{'C', "/home/bbs/dos/c"}}},
      {"the emulator's own path and .COM", "@Z:\\MOUNT.COM c /srv/c\n", {{'C', "/srv/c"}}},
      {"cdrom and floppy are directories too", "mount a /srv/a -t floppy\nmount e /srv/e -t cdrom\n",
       {{'A', "/srv/a"}, {'E', "/srv/e"}}},
      {"Windows path", "mount c \"D:\\DOS Games\\C\\\"\n", {{'C', "D:\\DOS Games\\C"}}},
      {"mount -u then again: the later line wins", "mount c /old\nmount -u c\nmount c /new\n",
       {{'C', "/new"}}},
      {"mount -u alone", "mount c /srv/c\nmount d /srv/d\nmount -u d\n", {{'C', "/srv/c"}}},
      {"comments, labels, programs and drive changes mount nothing",
       "# a comment\nrem nothing\n@echo off\nc:\ncd \\TRIBBS\n:start\nTRIBBS.EXE\nmount c /srv/c\n",
       {{'C', "/srv/c"}}},
      {"nothing after exit runs", "mount c /srv/c\nexit\nmount d /srv/d\n", {{'C', "/srv/c"}}},
      {"mount without a path only shows", "mount c\nmount\nmount c /srv/c\n", {{'C', "/srv/c"}}},
      // What cannot be followed, each named, and the drive it touches unmapped.
      {"a second mount of a mounted drive is refused", "mount c /first\nmount c /second\n",
       {{'C', "/first"}}, {"line 5: mount c /second: drive C: is already mounted by line 4"}},
      {"imgmount", "mount c /srv/c\nmount d /srv/d\nimgmount d /srv/game.iso -t iso\n",
       {{'C', "/srv/c"}}, {"line 6: imgmount d /srv/game.iso -t iso: a disk image"}},
      {"an overlay", "mount c /srv/c\nmount c /srv/over -t overlay\n", {},
       {"line 5: mount c /srv/over -t overlay: an overlay"}},
      {"a batch file by call, by name and bare", "call MOUNTS.BAT\nSETUP.BAT\nSTART\n", {},
       {"call MOUNTS.BAT: a batch file", "SETUP.BAT: a batch file", "runs START, a program or a batch file"}},
      {"a mount under a condition", "if exist C:\\X.TXT mount d /srv/d\n", {},
       {"a mount or batch file under a condition"}},
      {"a jump", "goto later\nmount c /srv/c\n:later\n", {{'C', "/srv/c"}}, {"goto later: a jump"}},
      {"a relative path without -pr", "mount c dos/c\n", {},
       {"mount c dos/c: a relative directory, which the emulator takes from the directory it was started in"}},
      {"another user's home", "mount c ~other/c\n", {}, {"another user's home directory"}},
      {"a variable", "mount c %HOME%/c\n", {}, {"a variable"}},
      {"an unknown option", "mount c /srv/c -shiny\n", {}, {"option -shiny, which kolva does not know"}},
      {"a path with spaces unquoted", "mount c /srv/dos games\n", {}, {"more words than a drive and a directory"}},
      {"a type that is no directory", "mount c /srv/c -t fat\n", {}, {"a drive of type fat"}},
      {"subst", "mount c /srv/c\nmount d /srv/d\nsubst d c:\\tribbs\n", {{'C', "/srv/c"}},
       {"SUBST makes a drive"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DosboxConf conf = read(c.autoexec);
    std::vector<std::pair<char, std::string>> drives;
    // Only the letter and the host directory are compared here; the line and text kept with each
    // drive have a test of their own.
    for (const auto& [letter, d] : conf.drives) drives.emplace_back(letter, d.host);
    EXPECT_EQ(drives, c.drives);
    // An assertion, because the loop below indexes conf.unfollowed by the expected count. A
    // mismatch ends the whole test, so later cases in the table do not run.
    ASSERT_EQ(conf.unfollowed.size(), c.unfollowed.size()) << ::testing::PrintToString(conf.unfollowed);
    // The expected words need only occur somewhere in the message, so a case can leave out the
    // line number or the rest of the wording.
    for (std::size_t i = 0; i < c.unfollowed.size(); ++i)
      EXPECT_NE(conf.unfollowed[i].find(c.unfollowed[i]), std::string::npos) << conf.unfollowed[i];
  }
}

// -pr takes a relative path from the configuration's directory in DOSBox-X
// and DOSBox Staging; DOSBox 0.74 ignores it (tried), and a file that does
// not say which emulator it is for cannot be followed either.
TEST(DosboxConf, ARelativePathWithPrIsFollowedOnlyWhereTheEmulatorHonoursIt) {
  // `followed` tells whether the mount must appear in the map; if not, it must be reported as one
  // unfollowed line.
  struct Head {
    std::string comment;
    bool followed;
  };
  for (const Head& h : std::vector<Head>{
           {"# This is the configuration file for DOSBox-X 2026.08.02.\n", true},
           {"# This is the configuration file for DOSBox Staging (0.81.0).\n", true},
           {"# This is the configuration file for DOSBox 0.74-3.\n", false},
           {"", false}}) {
    SCOPED_TRACE(h.comment);
    // The configuration's directory and the home directory differ, so the result shows which of
    // them the relative path was joined to.
    DosboxConf conf = run::parse_dosbox_conf(h.comment + "[autoexec]\nmount c dos/c -pr\n",
                                             "/etc/dosbox", "/home/bbs");
    if (h.followed) {
      // Checked before the lookup because operator[] would add an empty entry for a missing drive.
      ASSERT_EQ(conf.drives.size(), 1u);
      EXPECT_EQ(conf.drives['C'].host, "/etc/dosbox/dos/c");
      EXPECT_TRUE(conf.unfollowed.empty());
    } else {
      // A path that cannot be resolved must not be guessed at: the drive stays unmapped and the
      // line is reported.
      EXPECT_TRUE(conf.drives.empty());
      ASSERT_EQ(conf.unfollowed.size(), 1u);
      EXPECT_NE(conf.unfollowed[0].find("a relative directory with -pr"), std::string::npos);
    }
  }
  // The emulator known only from [dos], after [autoexec].
  DosboxConf late = run::parse_dosbox_conf("[autoexec]\nmount c dos/c -pr\n[dos]\nshare=true\n",
                                           "/etc/dosbox", "");
  // The share setting marks the file as DOSBox-X's only after the mount line has gone by, so the
  // decision about -pr has to wait until the whole file is read. A drive left unmapped would show
  // here as an empty host.
  EXPECT_EQ(late.drives['C'].host, "/etc/dosbox/dos/c");
}

TEST(DosboxConf, EachDriveNamesTheLineThatMountedIt) {
  DosboxConf conf = read("mount c /srv/c\n\nmount d \"/srv/d\" -q\n");
  ASSERT_EQ(conf.drives.size(), 2u);
  EXPECT_EQ(conf.drives['C'].line, 4);
  EXPECT_EQ(conf.drives['D'].line, 6);
  EXPECT_EQ(conf.drives['D'].text, "mount d \"/srv/d\" -q");
}

TEST(DosboxConf, TellsTheEmulatorAndDosBoxXsLockSettings) {
  struct Head {
    std::string text;
    Emulator emulator;
    std::string version;
    // Unset means the setting does not occur in [dos], which is different from a value of "false".
    // Values stay text, so the number of tries is compared as "3".
    std::optional<std::string> share, tries;
  };
  // The version is cut out of the heading without the punctuation around it: "(0.81.0)." gives
  // 0.81.0. Without a heading, a share setting in [dos] is enough to name DOSBox-X, whatever the
  // case of section and key, but the version stays empty.
  for (const Head& h : std::vector<Head>{
           {"# This is the configuration file for DOSBox 0.74-3. (Please use the latest version of DOSBox)\n",
            Emulator::dosbox, "0.74-3", {}, {}},
           {"# This is the configuration file for DOSBox-X 2026.08.02. (Please use the latest version of "
            "DOSBox-X)\n[dos]\nshare = false\nfile access tries=3\n",
            Emulator::dosbox_x, "2026.08.02", "false", "3"},
           {"# This is the configuration file for DOSBox Staging (0.81.0).\n", Emulator::staging, "0.81.0", {}, {}},
           {"[DOS]\nShare=true\n", Emulator::dosbox_x, "", "true", {}},
           {"[sdl]\noutput=surface\n", Emulator::unknown, "", {}, {}},
           // A [dos] setting of another section's name is not DOSBox-X's.
           {"[dosbox]\nshare=true\n", Emulator::unknown, "", {}, {}},
       }) {
    SCOPED_TRACE(h.text);
    DosboxConf conf = run::parse_dosbox_conf(h.text, "/etc", "/root");
    EXPECT_EQ(conf.emulator, h.emulator);
    EXPECT_EQ(conf.version, h.version);
    // Comparing the optionals whole also fails when a setting is reported that the file does not
    // have.
    EXPECT_EQ(conf.share, h.share);
    EXPECT_EQ(conf.file_access_tries, h.tries);
  }
}

// A mount line counts only between [autoexec] and the next section heading, so D: before it and E:
// after it must not appear.
TEST(DosboxConf, CarriageReturnsAndMountsOutsideAutoexecChangeNothing) {
  DosboxConf conf = run::parse_dosbox_conf(
      "[sdl]\r\nmount d /not/here\r\n[autoexec]\r\nmount c /srv/c\r\n[serial]\r\nmount e /no\r\n", "/", "");
  ASSERT_EQ(conf.drives.size(), 1u);
  // A carriage return left on the line would end up at the end of this path.
  EXPECT_EQ(conf.drives['C'].host, "/srv/c");
  // Mount lines in other sections are plain text to the parser and must not be reported as
  // unfollowed either.
  EXPECT_TRUE(conf.unfollowed.empty());
}

}  // namespace
