// Share-aware access: retries, locks on exactly the bytes moved, timeouts,
// and a real second process holding a range.
#include "shareio/share.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "platform/platform.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

using namespace testsupport;
using platform::share_mode_deny_none;

namespace {

// Each test runs between install_fake() and remove_fake(), so counters and scripted failures are
// set within the test that needs them. Data files are made in the tree and opened below through
// real_ops().
class ShareTest : public ::testing::Test {
 protected:
  void SetUp() override { install_fake(); }  // the fake's sharing check says: installed
  void TearDown() override { remove_fake(); }
  // Uses real_ops() where seek() uses platform::ops, and denies nothing to other handles, so a
  // test may read the file by path while this one is open.
  platform::File open(const std::string& name, const char* mode = "r+b") {
    return platform::real_ops().open(name.c_str(), mode, share_mode_deny_none, nullptr);
  }
  // A failed ASSERT leaves only this helper: the test is marked failed but its body goes on.
  static void seek(platform::File& f, std::int64_t at) {
    ASSERT_TRUE(platform::ops.seek(f, at, platform::Origin::start));
  }
  TempTree tree;
};

TEST_F(ShareTest, WithoutSharingNoLockIsEverTaken) {
  fake.share = false;
  write_file(tree.at("f"), std::string("abcdefgh"));
  platform::File s = open(tree.at("f"));
  char buf[16] = {};
  // The result counts items, not bytes: one item of 4 gives 1. With no seek in between, the write
  // then lands at offset 4.
  EXPECT_EQ(shareio::read_locked(buf, 4, 1, s), 1);
  EXPECT_EQ(shareio::write_locked("WXYZ", 4, 1, s), 1);
  EXPECT_EQ(shareio::read_locked(buf, 1, 1, s), 0);  // at the end now
  s.close();
  EXPECT_EQ(read_text(tree.at("f")), "abcdWXYZ");
  EXPECT_EQ(fake.lock_attempts, 0);
  EXPECT_TRUE(fake.releases.empty());
  EXPECT_EQ(fake.pauses, 0);
}

TEST_F(ShareTest, BlockTransferLocksExactlyItsBytesAtThePosition) {
  write_file(tree.at("f"), std::string(100, 'x'));
  platform::File s = open(tree.at("f"));
  seek(s, 30);
  char buf[40];
  EXPECT_EQ(shareio::read_locked(buf, 10, 3, s), 3);
  seek(s, 96);
  EXPECT_EQ(shareio::write_locked("abcdefgh", 8, 1, s), 1);  // past the end
  // Each range is offset and length. Three items of 10 at 30 lock 30 bytes; 8 bytes at 96 lock up
  // to 104, although the file ends at 100 before the write.
  std::vector<Range> expected{{30, 30}, {96, 8}};
  EXPECT_EQ(fake.locks, expected);
  EXPECT_EQ(fake.releases, expected);
  EXPECT_EQ(read_file(tree.at("f")).size(), 104u);
}

TEST_F(ShareTest, EmptyTransferTakesNoLockButCallsTheStream) {
  write_file(tree.at("f"), std::string("abc"));
  platform::File s = open(tree.at("f"));
  int stream_calls = 0;
  hooks.read = [&](void*, std::size_t, std::size_t, platform::File&) -> std::optional<std::size_t> {
    ++stream_calls;
    return std::nullopt;
  };
  char buf[4];
  // Either factor may be zero: 0 * 5 and 3 * 0 both move no bytes, yet both calls must reach the
  // stream.
  EXPECT_EQ(shareio::read_locked(buf, 0, 5, s), 0);
  EXPECT_EQ(shareio::read_locked(buf, 3, 0, s), 0);
  EXPECT_EQ(stream_calls, 2);
  EXPECT_EQ(fake.lock_attempts, 0);
}

TEST_F(ShareTest, LockFailing59TimesThenSucceeding) {
  write_file(tree.at("f"), std::string("0123456789"));
  platform::File s = open(tree.at("f"));
  seek(s, 2);
  // One below the limit of 60 tries: the 60th attempt gets the lock. Each failure costs one pause
  // of 1000 ms, and only the lock that was obtained is released.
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
  platform::File s = open(tree.at("f"));
  fake.lock_fails_forever = true;
  char buf[8] = "keep";
  // A budget keeps its state between calls, so the write gets one of its own; sharing this spent
  // one would make it give up without a try.
  shareio::LockBudget read_budget;
  EXPECT_EQ(shareio::read_locked(buf, 2, 1, s, read_budget), 0);
  EXPECT_TRUE(read_budget.timed_out);
  EXPECT_EQ(read_budget.failures_left, 0);
  EXPECT_STREQ(buf, "keep");
  shareio::LockBudget write_budget;
  EXPECT_EQ(shareio::write_locked("zz", 2, 1, s, write_budget), 0);
  EXPECT_TRUE(write_budget.timed_out);
  EXPECT_EQ(shareio::write_locked("zz", 2, 1, s, write_budget), 0)
      << "a spent budget tries nothing more";
  // The read and the first write use 60 attempts each, the second write none. Pauses match
  // attempts, so the last failure is followed by a pause too.
  EXPECT_EQ(fake.lock_attempts, 60 * 2);
  EXPECT_EQ(fake.pauses, 60 * 2);
  EXPECT_TRUE(fake.releases.empty());
  // Closed before the file is read back, so that bytes wrongly left in the stream would have
  // reached the file and be noticed.
  platform::ops.close(s);
  EXPECT_EQ(read_text(tree.at("f")), "abc") << "nothing may be written after a timeout";
}

TEST_F(ShareTest, ReadPastTheEndLocksReleasesAndGivesZero) {
  write_file(tree.at("f"), std::string(10, 'x'));
  platform::File s = open(tree.at("f"));
  seek(s, 8);
  char buf[16];
  EXPECT_EQ(shareio::read_locked(buf, 16, 1, s), 0);
  // Only 2 of the 16 bytes exist, so no whole item is read and the result is 0. The lock still
  // covers the 16 bytes asked for, and must be released although the read fell short.
  EXPECT_EQ(fake.locks, (std::vector<Range>{{8, 16}}));
  EXPECT_EQ(fake.releases, (std::vector<Range>{{8, 16}}));
}

TEST_F(ShareTest, WriteIsOnDiskBeforeItsRangeIsReleased) {
  write_file(tree.at("f"), std::string(8, '.'));
  std::string path = tree.at("f");
  std::string seen;
  // Runs at the moment of release and reads the file by its path, not through the open stream. It
  // therefore sees only what the stream has already passed on; a flush after the release would
  // leave the dots in place.
  hooks.release_range = [&](platform::File&, std::uint32_t, std::uint32_t) -> std::optional<bool> {
    seen = read_text(path);
    return std::nullopt;
  };
  platform::File s = open(path);
  seek(s, 2);
  ASSERT_EQ(shareio::write_locked("ABCD", 4, 1, s), 1);
  EXPECT_EQ(seen, "..ABCD..");
  // Cleared so that the second check cannot pass on the text of the first. The second write
  // follows on at offset 6, without a seek.
  seen.clear();
  ASSERT_EQ(shareio::write_locked("xy", 2, 1, s), 1);
  EXPECT_EQ(seen, "..ABCDxy");
}

// Waiting cures another program's hold on a file, and may cure a failure of
// the host; a missing file, a refused permission or a read-only disk are
// reported at once, not after a minute.
TEST_F(ShareTest, OpenRetryWaitsOnlyForWhatWaitingCanCure) {
  EXPECT_FALSE(shareio::open_retry(tree.at("none").c_str(), "r+b", share_mode_deny_none));
  EXPECT_FALSE(shareio::open_retry(tree.at("nodir/x").c_str(), "w+b", share_mode_deny_none));
  // One attempt for each of the two opens, with no pause: neither path can be cured by waiting.
  EXPECT_EQ(fake.open_attempts, 2);
  EXPECT_EQ(fake.pauses, 0);

  write_file(tree.at("f"), std::string("x"));
  fake.open_failures = 3;  // a sharing violation, three times
  platform::File s = shareio::open_retry(tree.at("f").c_str(), "r+b", share_mode_deny_none);
  EXPECT_TRUE(s);
  // Three failures and the success after them make 4 attempts, added to the 2 above.
  EXPECT_EQ(fake.open_attempts, 2 + 4);
  EXPECT_EQ(fake.pauses, 3);
  s.close();

  struct Case {
    int error;
    int attempts;
  };
  // The second number is the attempts expected: 60 where waiting may help, 1 where the error is
  // final.
  for (Case c : {Case{platform::error_sharing_violation, 60}, Case{platform::error_general_failure, 60},
                 Case{platform::error_too_many_open, 60}, Case{platform::error_access_denied, 1},
                 Case{platform::error_write_protected, 1}, Case{platform::error_not_found, 1}}) {
    fake.open_attempts = 0;
    fake.pauses = 0;
    // Far more failures than the 60 tries allowed, so the existing file is never opened and the
    // scripted error decides the outcome.
    fake.open_failures = 1000;
    fake.open_error = c.error;
    int error = 0;
    EXPECT_FALSE(shareio::open_retry(tree.at("f").c_str(), "r+b", share_mode_deny_none, &error));
    EXPECT_EQ(fake.open_attempts, c.attempts) << "error " << c.error;
    // The 60th failure is also followed by a pause, hence 60 and not 59.
    EXPECT_EQ(fake.pauses, c.attempts == 1 ? 0 : 60) << "error " << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(ShareTest, RealDenyWriteHolderIsWaitedFor) {
  write_file(tree.at("f"), std::string("x"));
  platform::File holder = platform::real_ops().open(tree.at("f").c_str(), "rb",
                                                    platform::share_mode_deny_write, nullptr);
  ASSERT_TRUE(holder);
  // Returning a value stands in for the fake's own pause, so the hook must count it itself. The
  // first open fails, the holder closes, and the second open succeeds: one pause.
  hooks.pause_ms = [&](unsigned) -> std::optional<std::monostate> {  // the holder lets go during the first pause
    ++fake.pauses;
    holder.close();
    return std::monostate{};
  };
  platform::File s = shareio::open_retry(tree.at("f").c_str(), "r+b", share_mode_deny_none);
  EXPECT_TRUE(s);
  EXPECT_EQ(fake.pauses, 1);
}

TEST_F(ShareTest, SecondProcessHoldingARangeIsWaitedFor) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork(); the Windows twin in platform_win_test starts a second process";
#endif
  write_file(tree.at("f"), std::string("0123456789"));
  // One pipe for each direction: the child reports 'L' once locked and 'R' once released, and the
  // parent sends 'g' to ask for the release.
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  std::string path = tree.at("f");
  pid_t pid = ::fork();
  if (pid == 0) {
    // Opened after the fork, so the handle and its lock are the child's own and not shared with
    // the parent.
    platform::File s = platform::real_ops().open(path.c_str(), "r+b", share_mode_deny_none, nullptr);
    // Holds bytes 3 to 6. The parent reads 5 to 7, so the ranges overlap at 5 and 6 without being
    // equal.
    char c = (s && platform::real_ops().lock_range(s, 3, 4)) ? 'L' : 'n';
    (void)!::write(to_parent[1], &c, 1);
    (void)!::read(to_child[0], &c, 1);  // asked to let go
    platform::real_ops().release_range(s, 3, 4);
    c = 'R';
    (void)!::write(to_parent[1], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has answered; without this the parent might read before the range is
  // locked.
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  hooks.pause_ms = [&](unsigned) -> std::optional<std::monostate> {
    ++fake.pauses;
    // The read that follows the request waits for 'R', so the range is free before the third
    // attempt. That makes the counts below exact: 2 pauses, 3 attempts.
    if (fake.pauses == 2) {  // wait two rounds, then ask the holder to release
      char go = 'g';
      (void)!::write(to_child[1], &go, 1);
      (void)!::read(to_parent[0], &go, 1);
    }
    return std::monostate{};
  };
  platform::File s = open(path);
  seek(s, 5);
  char buf[3] = {};
  EXPECT_EQ(shareio::read_locked(buf, 3, 1, s), 1);
  EXPECT_EQ(std::string(buf, 3), "567");
  EXPECT_EQ(fake.pauses, 2);
  EXPECT_EQ(fake.lock_attempts, 3);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace
