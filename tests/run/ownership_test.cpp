// Who may use what kolva makes, and what kolva may not use: the real kolva
// in real trees run as root in a tree that another user owns, and as a
// second user (nobody, through setpriv) in a tree of its own with BBS files
// it may only read, or not read at all. Each needs root to set up; without
// it the tests say so and skip.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/bbs_image.h"
#include "tests/support/e2e_support.h"
#include "tests/support/temp_tree.h"

#ifndef KOLVA_PROGRAM
#error "KOLVA_PROGRAM must name the kolva program"
#endif
#ifndef KOLVA_HARNESS
#error "KOLVA_HARNESS must name the fault harness"
#endif

namespace {

namespace fs = std::filesystem;

constexpr uid_t sysop_user = 4321;  // no account needed: owners are numbers
constexpr gid_t bbs_group = 4322;
constexpr uid_t nobody = 65534;

struct Owner {
  uid_t user;
  gid_t group;
  mode_t mode;
  bool operator==(const Owner&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Owner& o) {
  return os << o.user << ":" << o.group << " mode 0" << std::oct << o.mode << std::dec;
}

Owner owner_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {0, 0, 0};
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// Everything under root (root too) given to user:group.
void give_tree(const std::string& root, uid_t user, gid_t group) {
  EXPECT_EQ(::lchown(root.c_str(), user, group), 0);
  for (const auto& e : fs::recursive_directory_iterator(root))
    EXPECT_EQ(::lchown(e.path().c_str(), user, group), 0) << e.path();
}

class Ownership : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it gives the tree to other users";
    testsupport::write_tree(tree.path(), sample::standard_bbs());
    testsupport::write_file(at("KOLVA/kolva.cfg"), std::string("bob SMITH C:\\KOLVA C:\\DOOR 2\r\n"));
    testsupport::write_file(at("DOOR/sdmsg.1"), std::string("PLAYER1 x\r\nfirst of the game\r\n"));
    testsupport::write_file(at("DOOR/sdmsg.2"), std::string("PLAYER2 x\r\nsecond of the game\r\n"));
  }
  std::string at(const std::string& rel) const { return tree.path() + "/" + rel; }
  testsupport::Ran kolva(std::vector<std::string> harness_options = {}, bool as_nobody = false,
                     unsigned seconds = 300) {
    testsupport::Launch l;
    l.program = harness_options.empty() ? KOLVA_PROGRAM : KOLVA_HARNESS;
    if (!harness_options.empty()) {
      l.args = {"--no-pause"};
      l.args.insert(l.args.end(), harness_options.begin(), harness_options.end());
    }
    l.dir = at("KOLVA");
    l.env = {{"DOS_DRIVE_C", tree.path()}, {"COMSPEC", std::nullopt}};
    l.as_nobody = as_nobody;
    l.seconds = seconds;
    return testsupport::launch(l, at("stdout.txt"));
  }
  testsupport::TempTree tree;
};

// A sysop's `sudo kolva` in a tree that the BBS's own user owns: the copies,
// kolva.bat and the journal in the home directory are the home directory's owner's, the
// new conference's files take MCONF.DAT's owner, group and permission bits,
// so that the BBS's user can write them.
TEST_F(Ownership, AsRootWhatKolvaMakesBelongsToTheTreesOwners) {
  struct Mode {
    mode_t mconf;
  };
  for (Mode m : {Mode{0660}, Mode{0644}, Mode{0604}}) {
    SCOPED_TRACE(m.mconf);
    fs::remove_all(at("TRIBBS/MWORK/M0002.PTR"));
    fs::remove_all(at("TRIBBS/MWORK/M0002.IDX"));
    fs::remove_all(at("TRIBBS/MWORK/M0002.TXT"));
    testsupport::write_file(at("DOOR/sdmsg.1"), std::string("PLAYER1 x\r\nfirst of the game\r\n"));
    give_tree(tree.path(), sysop_user, bbs_group);
    ASSERT_EQ(::chmod(at("TRIBBS/MWORK/MCONF.DAT").c_str(), m.mconf), 0);
    ::umask(022);
    // The posting fails after the collection, and kolva.bat is kept: what
    // the collection made stays to be looked at.
    testsupport::Ran first = kolva({"--deny-open", "SYSDAT2.DAT", "--deny-remove", "kolva.bat"});
    EXPECT_EQ(first.status, 1) << first.out;
    const Owner home{sysop_user, bbs_group, 0};
    for (const char* made : {"KOLVA/sdmsg.1", "KOLVA/kolva.bat"}) {
      ASSERT_TRUE(fs::exists(at(made))) << made << "\n" << first.out;
      Owner o = owner_of(at(made));
      EXPECT_EQ((Owner{o.user, o.group, 0}), home) << made;
    }
    testsupport::Ran second = kolva();
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_FALSE(fs::exists(at("KOLVA/sdmsg.1")));
    Owner journal = owner_of(at("KOLVA/kolva.jnl"));
    EXPECT_EQ((Owner{journal.user, journal.group, 0}), home) << "kolva.jnl";
    for (const char* ext : {"PTR", "IDX", "TXT"}) {
      std::string path = at(std::string("TRIBBS/MWORK/M0002.") + ext);
      EXPECT_EQ(owner_of(path), (Owner{sysop_user, bbs_group, m.mconf})) << path;
    }
    EXPECT_GT(fs::file_size(at("TRIBBS/MWORK/M0002.PTR")), 0u);
  }
}

// A second user in a tree of its own: SYSDAT2.DAT that it may only read is
// no obstacle; a SYSDAT1.DAT it may not read, and a new conference file it
// cannot give MCONF.DAT's group, end the run at once, naming the file, with
// nothing written and the message file kept.
TEST_F(Ownership, AsAnotherUserReadOnlyFilesServeAndRefusedOnesFailAtOnce) {
  // Reached through the temporary directory's parent, which only root may list.
  ASSERT_EQ(::chmod(tree.path().c_str(), 0755), 0);
  give_tree(tree.path(), nobody, nobody);
  ASSERT_EQ(::chmod(at("KOLVA/SYSDAT2.DAT").c_str(), 0444), 0);
  testsupport::Ran posted = kolva({}, true);
  EXPECT_EQ(posted.status, 0) << posted.out;
  EXPECT_NE(posted.out.find("Kolva Compete!!"), std::string::npos) << posted.out;
  EXPECT_FALSE(fs::exists(at("KOLVA/sdmsg.2")));
  EXPECT_EQ(owner_of(at("TRIBBS/MWORK/M0002.PTR")).user, nobody);

  struct Refusal {
    const char* name;
    std::function<void()> setup;
    std::string says;
    bool check_tells;  // kolva --check foresees it
  };
  std::vector<Refusal> refusals = {
      {"unreadable SYSDAT1.DAT",
       [&] { ASSERT_EQ(::chmod(at("TRIBBS/SYSDAT1.DAT").c_str(), 0), 0); },
       "Unable to open: SYSDAT1.DAT", false},
      {"MCONF.DAT of a group kolva is not in",
       [&] {
         ASSERT_EQ(::chmod(at("TRIBBS/SYSDAT1.DAT").c_str(), 0644), 0);
         ASSERT_EQ(::lchown(at("TRIBBS/MWORK/MCONF.DAT").c_str(), nobody, bbs_group), 0);
         ASSERT_EQ(::chmod(at("TRIBBS/MWORK/MCONF.DAT").c_str(), 0664), 0);
       },
       "Unable to give Conference PTR file the ownership of MCONF.DAT", true},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    for (const char* ext : {"PTR", "IDX", "TXT"})
      fs::remove(at(std::string("TRIBBS/MWORK/M0002.") + ext));
    r.setup();
    testsupport::write_file(at("KOLVA/sdmsg.1"), std::string("PLAYER3 x\r\nthird of the game\r\n"));
    ASSERT_EQ(::lchown(at("KOLVA/sdmsg.1").c_str(), nobody, nobody), 0);
    testsupport::Snapshot before = testsupport::snapshot(at("TRIBBS"));
    if (r.check_tells) {
      testsupport::Ran checked = kolva({"--check"}, true);
      EXPECT_EQ(checked.status, 1) << checked.out;
      EXPECT_NE(checked.out.find("\n  " + r.says + " (kolva runs as nobody"), std::string::npos)
          << checked.out;
      EXPECT_NE(checked.out.find("fix: add kolva's user to MCONF.DAT's group"), std::string::npos)
          << checked.out;
    }
    std::int64_t started = testsupport::now_ms();
    testsupport::Ran failed = kolva({}, true);
    std::int64_t took = testsupport::now_ms() - started;
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.out.find(r.says), std::string::npos) << failed.out;
    // Far above the run's own time, far below the minute of waiting.
    EXPECT_LT(took, 30000) << "the failure was waited for";
    EXPECT_TRUE(testsupport::changed(before, testsupport::snapshot(at("TRIBBS"))).empty());
    EXPECT_TRUE(fs::exists(at("KOLVA/sdmsg.1")));
    EXPECT_FALSE(fs::exists(at("TRIBBS/MWORK/M0002.PTR")));
  }
}

// A BBS on a file system mounted read-only: waiting cannot make it
// writable, so the run says so at once instead of after a minute.
TEST_F(Ownership, ABbsOnAReadOnlyFileSystemFailsAtOnce) {
  std::string bbs = at("TRIBBS");
  ASSERT_EQ(::mount(bbs.c_str(), bbs.c_str(), nullptr, MS_BIND, nullptr), 0);
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{bbs};
  ASSERT_EQ(::mount(nullptr, bbs.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
  std::int64_t started = testsupport::now_ms();
  testsupport::Ran failed = kolva();
  std::int64_t took = testsupport::now_ms() - started;
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("Unable to open: MCONF.DAT"), std::string::npos) << failed.out;
  EXPECT_LT(took, 30000) << "the read-only file system was waited for";
  EXPECT_EQ(testsupport::message_names_in(at("KOLVA")), (std::set<std::string>{"sdmsg.1", "sdmsg.2"}))
      << "the collected files wait for the next run";
}

}  // namespace
