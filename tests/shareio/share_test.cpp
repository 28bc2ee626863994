// Share-aware access: retries, locks on exactly the bytes moved, timeouts,
// and a real second process holding a range.
#include "shareio/share.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

using namespace testsupport;
using shareio::share_deny_none;

namespace {

class ShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake();
    shareio::detect_share();  // the fake says: installed
  }
  void TearDown() override {
    platform::close_all_streams();
    shareio::share_installed = 0;
    remove_fake();
  }
  std::FILE* open(const std::string& name, const char* mode = "r+b") {
    return platform::real_ops().open(name.c_str(), mode, share_deny_none, nullptr);
  }
  TempTree tree;
};

TEST_F(ShareTest, DetectShareFollowsThePlatformCheck) {
  fake.share = false;
  EXPECT_EQ(shareio::detect_share(), 0);
  EXPECT_EQ(shareio::share_installed, 0);
  fake.share = true;
  EXPECT_EQ(shareio::detect_share(), 1);
}

TEST_F(ShareTest, WithoutSharingNoLockIsEverTaken) {
  shareio::share_installed = 0;
  write_file(tree.at("f"), std::string("abcdefgh"));
  std::FILE* s = open(tree.at("f"));
  char buf[16] = {};
  EXPECT_EQ(shareio::read_locked(buf, 4, 1, s), 1);
  std::fseek(s, 0, SEEK_CUR);  // a read and a write of one stream meet at a seek
  EXPECT_EQ(shareio::write_locked("WXYZ", 4, 1, s), 1);
  std::fseek(s, 0, SEEK_CUR);
  EXPECT_EQ(shareio::getc_locked(s), -1);  // at the end now
  std::rewind(s);
  EXPECT_EQ(shareio::getc_locked(s), 'a');
  std::fseek(s, 0, SEEK_CUR);
  EXPECT_EQ(shareio::putc_locked('Q', s), 'Q');
  EXPECT_EQ(shareio::puts_locked("xy", s), 'y');
  EXPECT_EQ(shareio::printf_locked(s, "%d", 42), 2);
  std::rewind(s);
  EXPECT_NE(shareio::gets_locked(buf, 16, s), nullptr);
  std::rewind(s);
  shareio::read_string_locked(buf, 3, s);
  EXPECT_EQ(fake.lock_attempts, 0);
  EXPECT_TRUE(fake.releases.empty());
  EXPECT_EQ(fake.pauses, 0);
}

TEST_F(ShareTest, BlockTransferLocksExactlyItsBytesAtThePosition) {
  write_file(tree.at("f"), std::string(100, 'x'));
  std::FILE* s = open(tree.at("f"));
  std::fseek(s, 30, SEEK_SET);
  char buf[40];
  EXPECT_EQ(shareio::read_locked(buf, 10, 3, s), 3);
  std::fseek(s, 96, SEEK_SET);
  EXPECT_EQ(shareio::write_locked("abcdefgh", 8, 1, s), 1);  // past the end
  std::vector<Range> expected{{30, 30}, {96, 8}};
  EXPECT_EQ(fake.locks, expected);
  EXPECT_EQ(fake.releases, expected);
  EXPECT_EQ(read_file(tree.at("f")).size(), 104u);
}

TEST_F(ShareTest, EmptyTransferTakesNoLockButCallsTheStream) {
  write_file(tree.at("f"), std::string("abc"));
  std::FILE* s = open(tree.at("f"));
  int stream_calls = 0;
  static int* calls;
  calls = &stream_calls;
  platform::ops.read = [](void* b, std::size_t z, std::size_t n, std::FILE* f) {
    ++*calls;
    return std::fread(b, z, n, f);
  };
  char buf[4];
  EXPECT_EQ(shareio::read_locked(buf, 0, 5, s), 0);
  EXPECT_EQ(shareio::read_locked(buf, 3, 0, s), 0);
  EXPECT_EQ(stream_calls, 2);
  EXPECT_EQ(fake.lock_attempts, 0);
}

TEST_F(ShareTest, LockFailing59TimesThenSucceeding) {
  write_file(tree.at("f"), std::string("0123456789"));
  std::FILE* s = open(tree.at("f"));
  std::fseek(s, 2, SEEK_SET);
  fake.lock_failures = 59;
  char buf[4] = {};
  EXPECT_EQ(shareio::read_locked(buf, 4, 1, s), 1);
  EXPECT_EQ(std::string(buf, 4), "2345");
  EXPECT_EQ(fake.lock_attempts, 60);
  EXPECT_EQ(fake.pauses, 59);
  EXPECT_EQ(fake.paused_ms, 59u * 1000u);
  ASSERT_EQ(fake.releases.size(), 1u);
  EXPECT_EQ(fake.releases[0], (Range{2, 4}));
}

TEST_F(ShareTest, LockThatNeverSucceedsTimesOutEverywhere) {
  write_file(tree.at("f"), std::string("abc"));
  std::FILE* s = open(tree.at("f"));
  fake.lock_fails_forever = true;
  char buf[8] = "keep";
  struct Case {
    const char* what;
    bool timed_out;
  };
  std::vector<Case> cases = {
      {"read_locked", shareio::read_locked(buf, 2, 1, s) == 0},
      {"write_locked", shareio::write_locked("zz", 2, 1, s) == 0},
      {"getc_locked", shareio::getc_locked(s) == -1},
      {"putc_locked", shareio::putc_locked('z', s) == -1},
      {"gets_locked", shareio::gets_locked(buf, 8, s) == nullptr},
      {"puts_locked", shareio::puts_locked("zz", s) == -1},
      {"printf_locked", shareio::printf_locked(s, "zz") == -1},
      {"read_string_locked", shareio::read_string_locked(buf, 5, s)[0] == '\0'},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.timed_out) << c.what;
  EXPECT_EQ(fake.lock_attempts, 60 * 8);
  EXPECT_EQ(fake.pauses, 60 * 8);
  EXPECT_TRUE(fake.releases.empty());
  platform::ops.close(s);
  EXPECT_EQ(read_text(tree.at("f")), "abc") << "nothing may be written after a timeout";
}

TEST_F(ShareTest, ReadPastTheEndLocksReleasesAndGivesZero) {
  write_file(tree.at("f"), std::string(10, 'x'));
  std::FILE* s = open(tree.at("f"));
  std::fseek(s, 8, SEEK_SET);
  char buf[16];
  EXPECT_EQ(shareio::read_locked(buf, 16, 1, s), 0);
  EXPECT_EQ(fake.locks, (std::vector<Range>{{8, 16}}));
  EXPECT_EQ(fake.releases, (std::vector<Range>{{8, 16}}));
}

TEST_F(ShareTest, WriteIsOnDiskBeforeItsRangeIsReleased) {
  write_file(tree.at("f"), std::string(8, '.'));
  static std::string path;
  static std::string seen;
  path = tree.at("f");
  seen.clear();
  platform::ops.release_range = [](std::FILE* st, std::uint32_t o, std::uint32_t l) {
    seen = read_text(path);
    return platform::real_ops().release_range(st, o, l);
  };
  std::FILE* s = open(path);
  std::fseek(s, 2, SEEK_SET);
  ASSERT_EQ(shareio::write_locked("ABCD", 4, 1, s), 1);
  EXPECT_EQ(seen, "..ABCD..");
  seen.clear();
  ASSERT_EQ(shareio::puts_locked("xy", s), 'y');
  EXPECT_EQ(seen, "..ABCDxy");
}

TEST_F(ShareTest, WholeFileFamilyLocksTheFileAsItWas) {
  write_file(tree.at("f"), std::string("line one\nline two\n"));
  std::FILE* s = open(tree.at("f"));
  char line[32];
  ASSERT_NE(shareio::gets_locked(line, 32, s), nullptr);
  EXPECT_STREQ(line, "line one\n");
  std::fseek(s, 0, SEEK_END);
  EXPECT_EQ(shareio::printf_locked(s, "%s-%d", "n", 7), 3);
  EXPECT_EQ(fake.locks, (std::vector<Range>{{0, 18}, {0, 18}}));

  write_file(tree.at("empty"), std::string());
  std::FILE* e = open(tree.at("empty"));
  EXPECT_EQ(shareio::getc_locked(e), -1);
  EXPECT_EQ(shareio::putc_locked('a', e), 'a');
  EXPECT_EQ(fake.locks.size(), 2u) << "an empty file is not locked";
}

TEST_F(ShareTest, ReadStringStopsAtNulMaximumOrEnd) {
  struct Case {
    std::string file;
    std::uint16_t max;
    std::string expected;
    long position_after;
  };
  std::vector<Case> cases = {
      {std::string("abc\0def", 7), 10, "abc", 4},
      {"abcdef", 4, "abcd", 4},
      {"ab", 10, "ab", 2},  // the file ends before any NUL
      {"abc", 0, "", 0},
  };
  for (const Case& c : cases) {
    write_file(tree.at("s"), c.file);
    std::FILE* s = open(tree.at("s"), "rb");
    char buf[16];
    std::memset(buf, 'Z', sizeof buf);
    char* r = shareio::read_string_locked(buf, c.max, s);
    EXPECT_EQ(r, buf);
    EXPECT_EQ(std::string(buf), c.expected) << c.file;
    EXPECT_EQ(std::ftell(s), c.position_after) << c.file;
    platform::ops.close(s);
  }
}

TEST_F(ShareTest, OpenRetryGivesUpAtOnceOnlyForMissingFiles) {
  EXPECT_EQ(shareio::open_retry(tree.at("none").c_str(), "r+b", share_deny_none), nullptr);
  EXPECT_EQ(shareio::open_retry(tree.at("nodir/x").c_str(), "w+b", share_deny_none), nullptr);
  EXPECT_EQ(fake.open_attempts, 2);
  EXPECT_EQ(fake.pauses, 0);

  write_file(tree.at("f"), std::string("x"));
  fake.open_failures = 3;  // a sharing violation, three times
  std::FILE* s = shareio::open_retry(tree.at("f").c_str(), "r+b", share_deny_none);
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(fake.open_attempts, 2 + 4);
  EXPECT_EQ(fake.pauses, 3);

  fake.open_failures = 1000;
  fake.open_error = platform::error_access_denied;
  int error = 0;
  EXPECT_EQ(shareio::open_retry(tree.at("f").c_str(), "r+b", share_deny_none, &error), nullptr);
  EXPECT_EQ(fake.open_attempts, 6 + 60);
  EXPECT_EQ(fake.pauses, 3 + 60);
  EXPECT_EQ(error, platform::error_access_denied);
}

TEST_F(ShareTest, RealDenyWriteHolderIsWaitedFor) {
  write_file(tree.at("f"), std::string("x"));
  std::FILE* holder = platform::real_ops().open(tree.at("f").c_str(), "rb",
                                                shareio::share_deny_write, nullptr);
  ASSERT_NE(holder, nullptr);
  static std::FILE* to_close;
  to_close = holder;
  platform::ops.pause_ms = [](unsigned) {  // the holder lets go during the first pause
    ++fake.pauses;
    if (to_close) platform::ops.close(to_close);
    to_close = nullptr;
  };
  std::FILE* s = shareio::open_retry(tree.at("f").c_str(), "r+b", share_deny_none);
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(fake.pauses, 1);
}

TEST_F(ShareTest, SecondProcessHoldingARangeIsWaitedFor) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork(); the Windows twin in platform_win_test starts a second process";
#endif
  write_file(tree.at("f"), std::string("0123456789"));
  static int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  std::string path = tree.at("f");
  pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* s = platform::real_ops().open(path.c_str(), "r+b", share_deny_none, nullptr);
    char c = (s && platform::real_ops().lock_range(s, 3, 4)) ? 'L' : 'n';
    (void)!::write(to_parent[1], &c, 1);
    (void)!::read(to_child[0], &c, 1);  // asked to let go
    platform::real_ops().release_range(s, 3, 4);
    c = 'R';
    (void)!::write(to_parent[1], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  platform::ops.pause_ms = [](unsigned) {
    ++fake.pauses;
    if (fake.pauses == 2) {  // wait two rounds, then ask the holder to release
      char go = 'g';
      (void)!::write(to_child[1], &go, 1);
      (void)!::read(to_parent[0], &go, 1);
    }
  };
  std::FILE* s = open(path);
  std::fseek(s, 5, SEEK_SET);
  char buf[3] = {};
  EXPECT_EQ(shareio::read_locked(buf, 3, 1, s), 1);
  EXPECT_EQ(std::string(buf, 3), "567");
  EXPECT_EQ(fake.pauses, 2);
  EXPECT_EQ(fake.lock_attempts, 3);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(JoinPath, OneBackslashBetween) {
  struct Case {
    const char* dir;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\BBS", "X.DAT", "C:\\BBS\\X.DAT"},
      {"C:\\BBS\\", "X.DAT", "C:\\BBS\\X.DAT"},
      {"", "X.DAT", "\\X.DAT"},
      {"C:", "X.DAT", "C:\\X.DAT"},
      {"dir/", "X.DAT", "dir/\\X.DAT"},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(shareio::join_path(out, c.dir, c.name), out);
    EXPECT_STREQ(out, c.expected) << c.dir;
  }
}

}  // namespace
