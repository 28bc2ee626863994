// The file copy: chunking, the kept time stamp, the copy put in place whole
// under a temporary name, the silent failures, and a real second process
// kept from writing either file while the copy runs.
#include "shareio/copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shareio/share.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

using namespace testsupport;

namespace {

struct Stamp {
  std::int64_t seconds;
  long nanoseconds;
  bool operator==(const Stamp&) const = default;
};

void set_stamp(const std::string& path, Stamp s) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(s.seconds);
  times[1].tv_nsec = s.nanoseconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

Stamp stamp_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Stamp{-1, -1};
  return Stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xFF);
  return b;
}

// Sub-second parts in 100 ns steps, the finest a Windows file time keeps.
constexpr Stamp source_stamp{1000000000, 123456700};
constexpr Stamp old_stamp{900000000, 987654300};

class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake();  // its sharing check says: installed
    source = tree.at("source.dat");
    destination = tree.at("dest.dat");
    temporary = destination + ".copying";
  }
  void TearDown() override { remove_fake(); }
  void make_source(std::size_t size) {
    write_file(source, pattern(size));
    set_stamp(source, source_stamp);
  }
  shareio::CopyResult copy() {
    return shareio::copy_file_keep_time(source.c_str(), destination.c_str(), &copied);
  }
  // Nobody holds the file open for writing or denies writing: an open for
  // writing that denies it to others gets in (or the file is not there).
  static bool free_of_opens(const std::string& path) {
    if (!file_exists(path)) return true;
    return static_cast<bool>(
        platform::real_ops().open(path.c_str(), "r+b", platform::share_mode_deny_write, nullptr));
  }
  bool both_closed() const { return free_of_opens(source) && free_of_opens(destination); }
  TempTree tree;
  std::string source;
  std::string destination;
  std::string temporary;
  platform::FileStatus copied;
};

TEST_F(CopyTest, MovesTheFileInChunksOfItsBufferAndKeepsTheTime) {
  struct Case {
    std::size_t size;
    std::vector<std::uint32_t> chunks;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {61440, {61440}},
      {61441, {61440, 1}},
      {200000, {61440, 61440, 61440, 15680}},
  };
  for (const Case& c : cases) {
    make_source(c.size);
    fake.locks.clear();
    fake.releases.clear();
    EXPECT_EQ(copy(), shareio::CopyResult::copied) << c.size;
    EXPECT_EQ(read_file(destination), pattern(c.size)) << c.size;
    EXPECT_EQ(stamp_of(destination), source_stamp) << c.size;
    EXPECT_EQ(stamp_of(source), source_stamp) << c.size;
    // Each chunk: a locked read of the source, then a locked write of the copy.
    std::vector<Range> expected;
    std::uint32_t offset = 0;
    for (std::uint32_t chunk : c.chunks) {
      expected.push_back({offset, chunk});
      expected.push_back({offset, chunk});
      offset += chunk;
    }
    EXPECT_EQ(fake.locks, expected) << c.size;
    EXPECT_EQ(fake.releases, expected) << c.size;
    EXPECT_TRUE(both_closed()) << c.size;
    EXPECT_EQ(fake.pauses, 0);
  }
}

TEST_F(CopyTest, ExistingDestinationGetsNewContentsAndTime) {
  write_file(destination, pattern(100000));
  set_stamp(destination, old_stamp);
  write_file(source, std::string("short"));
  set_stamp(source, source_stamp);
  EXPECT_EQ(copy(), shareio::CopyResult::copied);
  EXPECT_EQ(read_text(destination), "short");
  EXPECT_EQ(stamp_of(destination), source_stamp);
}

TEST_F(CopyTest, MissingSourceLeavesTheDestinationUntouched) {
  write_file(destination, std::string("keep me"));
  set_stamp(destination, old_stamp);
  EXPECT_EQ(copy(), shareio::CopyResult::no_source);
  EXPECT_EQ(read_text(destination), "keep me");
  EXPECT_EQ(stamp_of(destination), old_stamp);
  EXPECT_EQ(fake.open_attempts, 0) << "nothing is opened for a source that is not there";
  EXPECT_EQ(fake.pauses, 0);

  std::string nowhere = tree.at("none.dat");
  EXPECT_EQ(shareio::copy_file_keep_time(source.c_str(), nowhere.c_str(), &copied),
            shareio::CopyResult::no_source);
  EXPECT_FALSE(file_exists(nowhere)) << "no destination is created";
  EXPECT_FALSE(file_exists(nowhere + ".copying"));
}

TEST_F(CopyTest, DestinationInAMissingDirectoryLeavesTheSourceClosed) {
  make_source(1000);
  destination = tree.at("nodir/dest.dat");
  EXPECT_EQ(copy(), shareio::CopyResult::no_destination);
  EXPECT_TRUE(both_closed());
  EXPECT_EQ(read_file(source), pattern(1000));
  EXPECT_EQ(stamp_of(source), source_stamp);
  EXPECT_EQ(fake.open_attempts, 2);
  EXPECT_EQ(fake.pauses, 0);
  EXPECT_TRUE(fake.locks.empty());
}

// Makes every lock fail from the given read or write call on.
// Every lock fails from the read (or write) numbered `n` on; 0: never.
void fail_locks_after_read(int n) {
  hooks.read = [n, reads = 0](void* b, std::size_t z, std::size_t count,
                              platform::File& f) mutable -> std::optional<std::size_t> {
    std::size_t got = platform::real_ops().read(b, z, count, f);
    if (++reads == n) fake.lock_fails_forever = true;
    return got;
  };
}
void fail_locks_after_write(int n) {
  hooks.write = [n, writes = 0](const void* b, std::size_t z, std::size_t count,
                                platform::File& f) mutable -> std::optional<std::size_t> {
    std::size_t put = platform::real_ops().write(b, z, count, f);
    if (++writes == n) fake.lock_fails_forever = true;
    return put;
  };
}

// A chunk that cannot move leaves the destination as it was: no partial copy
// ever takes its name.
TEST_F(CopyTest, ChunkThatCannotMoveLeavesTheDestinationAsItWas) {
  struct Case {
    const char* what;
    int after_read;
    int after_write;
  };
  const Case cases[] = {
      {"second read times out", 0, 1},
      {"second write times out", 2, 0},
  };
  for (const Case& c : cases) {
    make_source(200000);
    write_file(destination, std::string("old"));
    set_stamp(destination, old_stamp);
    fake.lock_fails_forever = false;
    fake.pauses = 0;
    fail_locks_after_read(c.after_read);
    fail_locks_after_write(c.after_write);
    EXPECT_EQ(copy(), shareio::CopyResult::failed) << c.what;
    EXPECT_EQ(read_text(destination), "old") << c.what;
    EXPECT_EQ(stamp_of(destination), old_stamp) << c.what;
    EXPECT_FALSE(file_exists(temporary)) << c.what;
    EXPECT_EQ(fake.pauses, shareio::retry_attempts) << c.what;
    EXPECT_TRUE(both_closed()) << c.what;
  }
}

// The copy stops inside its first read and lets a child process try to open
// both files; the child answers one letter per attempt.
char try_open(const std::string& path, const char* mode) {
  platform::File s = platform::real_ops().open(path.c_str(), mode, platform::share_mode_deny_none, nullptr);
  return s ? 'y' : 'n';
}

// Runs a copy of 100000 bytes while a child process tries, once inside the
// copy and once after it, to open the source for writing, the copy for
// writing (under its temporary name inside the copy, under its own after
// it) and the source for reading. Returns the six answers.
std::string probe_during_copy(const std::string& source, const std::string& destination) {
  int to_child[2];
  int to_parent[2];
  std::string child_answer;
  if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0) return "pipe";
  pid_t pid = ::fork();
  if (pid < 0) return "fork";
  if (pid == 0) {
    for (int round = 0; round < 2; ++round) {
      char go;
      if (::read(to_child[0], &go, 1) != 1) ::_exit(2);
      std::string copy = round == 0 ? destination + shareio::copy_suffix : destination;
      char answer[3] = {try_open(source, "r+b"), try_open(copy, "r+b"), try_open(source, "rb")};
      (void)!::write(to_parent[1], answer, 3);
    }
    ::_exit(0);
  }
  hooks.read = [&](void*, std::size_t, std::size_t, platform::File&) -> std::optional<std::size_t> {
    if (child_answer.empty()) {
      char go = 'g';
      (void)!::write(to_child[1], &go, 1);
      char answer[3];
      if (::read(to_parent[0], answer, 3) == 3) child_answer.assign(answer, 3);
    }
    return std::nullopt;
  };
  platform::FileStatus copied;
  shareio::copy_file_keep_time(source.c_str(), destination.c_str(), &copied);
  hooks.read = nullptr;
  std::string answers = child_answer;
  char go = 'g';
  char after[3] = {'?', '?', '?'};
  if (::write(to_child[1], &go, 1) == 1 && ::read(to_parent[0], after, 3) == 3)
    answers.append(after, 3);
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
  return answers;
}

TEST_F(CopyTest, AnotherProcessCannotWriteTheSourceDuringTheCopy) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork(); platform_win_test holds deny-write opens from a second process";
#endif
  make_source(100000);
  std::string answers = probe_during_copy(source, destination);
  ASSERT_EQ(answers.size(), 6u) << answers;
  EXPECT_EQ(answers[0], 'n') << "source for writing, during the copy";
  EXPECT_EQ(answers[2], 'y') << "source for reading, during the copy";
  EXPECT_EQ(answers.substr(3), "yyy") << "both files are free once the copy is done";
  EXPECT_EQ(read_file(destination), pattern(100000));
}

TEST_F(CopyTest, AnotherProcessCannotWriteTheCopyDuringTheCopy) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork(); platform_win_test holds deny-write opens from a second process";
#endif
  make_source(100000);
  std::string answers = probe_during_copy(source, destination);
  ASSERT_EQ(answers.size(), 6u) << answers;
  EXPECT_EQ(answers[1], 'n') << "copy for writing, during the copy";
}

// A copy left under the temporary name by a run cut short, and held open by
// the program that was writing it, is never emptied in place.
TEST_F(CopyTest, TemporaryHeldDenyWriteIsNotEmptied) {
  make_source(1000);
  write_file(destination, std::string("old"));
  write_file(temporary, std::string("held by another node"));
  platform::File holder =
      platform::real_ops().open(temporary.c_str(), "rb", platform::share_mode_deny_write, nullptr);
  ASSERT_TRUE(holder);
  shareio::CopyResult result = copy();
#ifdef _WIN32
  // Windows keeps an open file from being deleted: the copy cannot be made.
  EXPECT_EQ(result, shareio::CopyResult::no_destination);
  EXPECT_EQ(read_text(temporary), "held by another node");
  EXPECT_EQ(read_text(destination), "old");
#else
  // POSIX deletes the name and the holder keeps what it holds.
  EXPECT_EQ(result, shareio::CopyResult::copied);
  EXPECT_EQ(read_file(destination), pattern(1000));
  char held[32] = {};
  EXPECT_EQ(platform::ops.read(held, 1, sizeof held, holder), 20u);
  EXPECT_STREQ(held, "held by another node");
#endif
}

// --- the copy put in place under a temporary name ---------------------------

class IntoPlace : public CopyTest {
 protected:
  void SetUp() override {
    CopyTest::SetUp();
    hooks.sync = [this](platform::File&) -> std::optional<int> {
      log.push_back("sync");
      if (fail_sync) return -1;
      return std::nullopt;
    };
    hooks.rename = [this](const char* from, const char* to) -> std::optional<int> {
      log.push_back("rename " + std::filesystem::path(from).filename().string() + " " +
                    std::filesystem::path(to).filename().string());
      if (fail_rename) return -1;
      return std::nullopt;
    };
    hooks.sync_directory = [this](const char*) -> std::optional<int> {
      log.push_back("sync directory");
      return std::nullopt;
    };
  }
  std::vector<std::string> log;
  bool fail_sync = false;
  bool fail_rename = false;
};

TEST_F(IntoPlace, TheCopyIsOnTheDiskBeforeItTakesTheNameAndKeepsTheTime) {
  make_source(200000);
  write_file(destination, std::string("old"));
  write_file(temporary, std::string("left by a copy cut short"));
  ASSERT_EQ(copy(), shareio::CopyResult::copied);
  EXPECT_EQ(read_file(destination), pattern(200000));
  EXPECT_EQ(stamp_of(destination), source_stamp);
  EXPECT_FALSE(file_exists(temporary));
  EXPECT_EQ(log, (std::vector<std::string>{"sync", "rename dest.dat.copying dest.dat",
                                           "sync directory"}));
  EXPECT_EQ(copied.size, 200000);
  EXPECT_EQ(copied.written.seconds, source_stamp.seconds);
  EXPECT_TRUE(both_closed());
}

// Every way a copy can fail leaves the destination's name as it was.
TEST_F(IntoPlace, AFailedCopyLeavesTheDestinationAsItWasAndNoTemporary) {
  struct Case {
    const char* what;
    shareio::CopyResult result;
  };
  for (const Case& c : {Case{"no source", shareio::CopyResult::no_source},
                        Case{"a write times out", shareio::CopyResult::failed},
                        Case{"the sync fails", shareio::CopyResult::failed},
                        Case{"the rename fails", shareio::CopyResult::failed},
                        Case{"the temporary cannot be made", shareio::CopyResult::no_destination}}) {
    std::string what = c.what;
    std::filesystem::remove(source);
    if (what != "no source") make_source(200000);
    write_file(destination, std::string("old"));
    set_stamp(destination, old_stamp);
    std::filesystem::remove_all(temporary);
    // A directory in the temporary's place is neither removed nor opened.
    if (what == "the temporary cannot be made") make_dir(temporary);
    fake.lock_fails_forever = false;
    fail_locks_after_write(what == "a write times out" ? 1 : 0);
    fail_sync = what == "the sync fails";
    fail_rename = what == "the rename fails";
    EXPECT_EQ(copy(), c.result) << what;
    EXPECT_EQ(read_text(destination), "old") << what;
    EXPECT_EQ(stamp_of(destination), old_stamp) << what;
    if (what != "the temporary cannot be made") {
      EXPECT_FALSE(file_exists(temporary)) << what;
    }
    EXPECT_TRUE(both_closed()) << what;
  }
}

TEST_F(IntoPlace, ALinkOrASourceWrittenMeanwhileIsNotCopied) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#endif
  write_file(tree.at("secret"), std::string("not for the board"));
  std::filesystem::create_symlink(tree.at("secret"), source);
  EXPECT_EQ(copy(), shareio::CopyResult::not_regular);
  EXPECT_FALSE(file_exists(destination));
  std::filesystem::remove(source);
  make_source(100000);
  // The door writes more while the first read of the copy goes on.
  bool grown = false;
  hooks.read = [&](void* b, std::size_t z, std::size_t n, platform::File& f) -> std::optional<std::size_t> {
    std::size_t got = platform::real_ops().read(b, z, n, f);
    if (!grown) {
      std::FILE* more = std::fopen(source.c_str(), "ab");
      std::fputs("more", more);
      std::fclose(more);
      grown = true;
    }
    return got;
  };
  EXPECT_EQ(copy(), shareio::CopyResult::changed);
  EXPECT_FALSE(file_exists(destination));
  EXPECT_FALSE(file_exists(temporary));
}

}  // namespace
