// The file copy: chunking, the kept time stamp, the silent failures, and a
// real second process kept from writing either file while the copy runs.
#include "bbsdata/copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shareio/share.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

using namespace testsupport;

namespace {

// The defaulted comparison takes both fields, so a copy that kept whole seconds and lost the
// fraction would not compare equal.
struct Stamp {
  std::int64_t seconds;
  long nanoseconds;
  bool operator==(const Stamp&) const = default;
};

// UTIME_OMIT leaves the access time alone; only the modification time is set. A failed ASSERT
// returns from this helper, not from the test that called it.
void set_stamp(const std::string& path, Stamp s) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(s.seconds);
  times[1].tv_nsec = s.nanoseconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A file that cannot be examined gives {-1, -1}, which equals neither source_stamp nor old_stamp,
// so a missing file cannot pass an equality check against them.
Stamp stamp_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Stamp{-1, -1};
  return Stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

Bytes pattern(std::size_t n) {
  Bytes b(n);
  // The i / 251 term breaks the 256-byte period that i * 131 alone would have. Byte 0 is 0, but
  // byte 61440, the first of the second chunk, is 244: 61440 * 131 is a multiple of 256 and 61440
  // / 251 is 244. A chunk written at the wrong offset therefore shows in a comparison.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xFF);
  return b;
}

// Sub-second parts in 100 ns steps, the finest a Windows file time keeps.
constexpr Stamp source_stamp{1000000000, 123456700};
// Differs from source_stamp in both parts, so a destination left alone can be told from one that
// was given the source's time.
constexpr Stamp old_stamp{900000000, 987654300};

class CopyTest : public ::testing::Test {
 protected:
  // The fake has to be in place before detect_share, which gets its answer from it. The paths are
  // only names at this point; each test creates the files it needs.
  void SetUp() override {
    install_fake();
    shareio::detect_share();  // the fake says: installed
    source = tree.at("source.dat");
    destination = tree.at("dest.dat");
  }
  // Streams left open by a failing test are closed while the fake is still installed. The share
  // flag is global, so it is cleared here to keep it from reaching later tests.
  void TearDown() override {
    platform::close_all_streams();
    shareio::share_installed = 0;
    remove_fake();
  }
  // The stamp goes on after the contents, because writing would set the modification time to the
  // present.
  void make_source(std::size_t size) {
    write_file(source, pattern(size));
    set_stamp(source, source_stamp);
  }
  // Passes back no result, so the tests judge a copy by the files on disk and by what the fake
  // counted.
  void copy() { bbsdata::copy_file_keep_time(source.c_str(), destination.c_str()); }
  TempTree tree;
  std::string source;
  std::string destination;
};

TEST_F(CopyTest, MovesTheFileInChunksOfItsBufferAndKeepsTheTime) {
  struct Case {
    std::size_t size;
    std::vector<std::uint32_t> chunks;
  };
  // The sizes sit around the 61440-byte buffer: an empty file takes no lock at all, one byte over
  // needs a second chunk of 1, and 200000 is 3 * 61440 + 15680.
  const std::vector<Case> cases = {
      {0, {}},
      {61440, {61440}},
      {61441, {61440, 1}},
      {200000, {61440, 61440, 61440, 15680}},
  };
  for (const Case& c : cases) {
    make_source(c.size);
    // The fake adds to these lists on each transfer, so ranges from the previous size would
    // otherwise be compared too.
    fake.locks.clear();
    fake.releases.clear();
    copy();
    EXPECT_EQ(read_file(destination), pattern(c.size)) << c.size;
    EXPECT_EQ(stamp_of(destination), source_stamp) << c.size;
    EXPECT_EQ(stamp_of(source), source_stamp) << c.size;
    // Each chunk: a locked read of the source, then a locked write of the copy.
    std::vector<Range> expected;
    std::uint32_t offset = 0;
    for (std::uint32_t chunk : c.chunks) {
      // The same range goes in twice, once for the read and once for the write. For 61441 bytes
      // the list is {0, 61440} twice, then {61440, 1} twice.
      expected.push_back({offset, chunk});
      expected.push_back({offset, chunk});
      offset += chunk;
    }
    EXPECT_EQ(fake.locks, expected) << c.size;
    // Equal lists mean each lock was released, and in the order the locks were taken.
    EXPECT_EQ(fake.releases, expected) << c.size;
    EXPECT_EQ(platform::open_stream_count(), 0) << c.size;
    EXPECT_EQ(fake.pauses, 0);
  }
}

// The old contents are far longer than the new ones, 100000 bytes against 5, so a destination that
// was overwritten without being cut would still show its old tail.
TEST_F(CopyTest, ExistingDestinationGetsNewContentsAndTime) {
  write_file(destination, pattern(100000));
  set_stamp(destination, old_stamp);
  write_file(source, std::string("short"));
  set_stamp(source, source_stamp);
  copy();
  EXPECT_EQ(read_text(destination), "short");
  EXPECT_EQ(stamp_of(destination), source_stamp);
}

TEST_F(CopyTest, MissingSourceLeavesTheDestinationUntouched) {
  write_file(destination, std::string("keep me"));
  set_stamp(destination, old_stamp);
  copy();
  EXPECT_EQ(read_text(destination), "keep me");
  EXPECT_EQ(stamp_of(destination), old_stamp);
  // One attempt means the source is opened first and the destination is not tried once that fails.
  // No pauses means a missing file is not waited for.
  EXPECT_EQ(fake.open_attempts, 1);
  EXPECT_EQ(fake.pauses, 0);

  std::string nowhere = tree.at("none.dat");
  bbsdata::copy_file_keep_time(source.c_str(), nowhere.c_str());
  EXPECT_FALSE(file_exists(nowhere)) << "no destination is created";
}

TEST_F(CopyTest, DestinationInAMissingDirectoryLeavesTheSourceClosed) {
  make_source(1000);
  destination = tree.at("nodir/dest.dat");
  copy();
  EXPECT_EQ(platform::open_stream_count(), 0);
  EXPECT_EQ(read_file(source), pattern(1000));
  EXPECT_EQ(stamp_of(source), source_stamp);
  // One attempt for the source and one for the destination: a missing directory is not retried
  // either. The empty lock list below shows that nothing was read before both files were open.
  EXPECT_EQ(fake.open_attempts, 2);
  EXPECT_EQ(fake.pauses, 0);
  EXPECT_TRUE(fake.locks.empty());
}

// Makes every lock fail from the given read or write call on.
int fail_locks_after_read = 0;
// Zero switches a limit off: the counters are raised before they are compared, so the first call
// already counts as 1.
int fail_locks_after_write = 0;
int reads = 0;
int writes = 0;
// The real read comes first, so the call that reaches the limit still delivers its bytes, and only
// locks asked for afterwards fail.
std::size_t counting_read(void* b, std::size_t z, std::size_t n, std::FILE* f) {
  std::size_t got = std::fread(b, z, n, f);
  if (++reads == fail_locks_after_read) fake.lock_fails_forever = true;
  return got;
}
std::size_t counting_write(const void* b, std::size_t z, std::size_t n, std::FILE* f) {
  std::size_t put = std::fwrite(b, z, n, f);
  if (++writes == fail_locks_after_write) fake.lock_fails_forever = true;
  return put;
}

TEST_F(CopyTest, ChunkThatCannotMoveLeavesAPartialCopyWithoutTheTime) {
  struct Case {
    const char* what;
    int after_read;
    int after_write;
  };
  // Locks alternate between read and write. Failing after write 1 stops the lock for the second
  // read; failing after read 2 stops the lock for the second write. Either way exactly one chunk,
  // 61440 bytes, has reached the destination.
  const Case cases[] = {
      {"second read times out", 0, 1},
      {"second write times out", 2, 0},
  };
  for (const Case& c : cases) {
    make_source(200000);
    // Emptied for each case, so the partial copy left by the previous one cannot pass for this
    // one's.
    write_file(destination, std::string());
    set_stamp(destination, old_stamp);
    // The hooks leave this flag set at the end of a case; without the reset the next copy could
    // not lock even its first chunk.
    fake.lock_fails_forever = false;
    fake.pauses = 0;
    reads = writes = 0;
    fail_locks_after_read = c.after_read;
    fail_locks_after_write = c.after_write;
    platform::ops.read = counting_read;
    platform::ops.write = counting_write;
    copy();
    Bytes whole = pattern(200000);
    EXPECT_EQ(read_file(destination), Bytes(whole.begin(), whole.begin() + 61440)) << c.what;
    EXPECT_NE(stamp_of(destination), source_stamp) << c.what;
    // One full round of waiting is spent on the chunk that cannot be locked, and then the copy
    // gives up.
    EXPECT_EQ(fake.pauses, shareio::retry_attempts) << c.what;
    EXPECT_EQ(platform::open_stream_count(), 0) << c.what;
  }
}

// The copy stops inside its first read and lets a child process try to open
// both files; the child answers one letter per attempt.
int to_child[2];
int to_parent[2];
// Also serves as the once-only flag: while it is empty the next read asks the child, and once
// filled later reads go straight through.
std::string child_answer;
// The copy blocks here until the child has answered, so the child's attempts are certain to happen
// while the source is open.
std::size_t read_then_ask(void* b, std::size_t z, std::size_t n, std::FILE* f) {
  if (child_answer.empty()) {
    char go = 'g';
    (void)!::write(to_child[1], &go, 1);
    char answer[3];
    if (::read(to_parent[0], answer, 3) == 3) child_answer.assign(answer, 3);
  }
  return std::fread(b, z, n, f);
}

// Uses the real operations, since the fake's counters are not what is tested here. Neither mode
// passed in creates or truncates a file, so probing leaves the contents alone, and denying nothing
// keeps the probe from blocking others. Any failure to open gives 'n'.
char try_open(const std::string& path, const char* mode) {
  std::FILE* s = platform::real_ops().open(path.c_str(), mode, shareio::share_deny_none, nullptr);
  if (s == nullptr) return 'n';
  platform::real_ops().close(s);
  return 'y';
}

// Runs a copy of 100000 bytes while a child process tries, once inside the
// copy and once after it, to open the source for writing, the copy for
// writing and the source for reading. Returns the six answers.
std::string probe_during_copy(const std::string& source, const std::string& destination) {
  child_answer.clear();
  // The error words are four letters long, so the caller's check for six answers fails and prints
  // the word.
  if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0) return "pipe";
  pid_t pid = ::fork();
  if (pid < 0) return "fork";
  if (pid == 0) {
    for (int round = 0; round < 2; ++round) {
      char go;
      // _exit ends the child without running the test program's exit handlers or the fixture's
      // destructors, which would remove the temporary tree under the parent.
      if (::read(to_child[0], &go, 1) != 1) ::_exit(2);
      char answer[3] = {try_open(source, "r+b"), try_open(destination, "r+b"),
                        try_open(source, "rb")};
      (void)!::write(to_parent[1], answer, 3);
    }
    ::_exit(0);
  }
  platform::ops.read = read_then_ask;
  bbsdata::copy_file_keep_time(source.c_str(), destination.c_str());
  std::string answers = child_answer;
  char go = 'g';
  char after[3] = {'?', '?', '?'};
  // If the second round fails, nothing is appended and the result stays shorter than six letters.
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
  // Letters 0 to 2 were answered during the copy and 3 to 5 after it, each round in the order
  // source for writing, copy for writing, source for reading.
  EXPECT_EQ(answers[0], 'n') << "source for writing, during the copy";
  EXPECT_EQ(answers[2], 'y') << "source for reading, during the copy";
  EXPECT_EQ(answers.substr(3), "yyy") << "both files are free once the copy is done";
  EXPECT_EQ(read_file(destination), pattern(100000));
}

// Disabled until a write-only open ("w", "wb") keeps its sharing marks: the
// marks are shared locks, which a write-only descriptor cannot take, so such
// an open neither denies writing nor sees another open's deny-write.
TEST_F(CopyTest, AnotherProcessCannotWriteTheCopyDuringTheCopy) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork(); platform_win_test holds deny-write opens from a second process";
#endif
  make_source(100000);
  std::string answers = probe_during_copy(source, destination);
  ASSERT_EQ(answers.size(), 6u) << answers;
  EXPECT_EQ(answers[1], 'n') << "copy for writing, during the copy";
}

TEST_F(CopyTest, DestinationHeldDenyWriteIsNotEmptied) {
  make_source(1000);
  write_file(destination, std::string("held by another node"));
  // Opened through the real operations, so this open is not part of the attempts counted below.
  std::FILE* holder = platform::real_ops().open(destination.c_str(), "rb",
                                                shareio::share_deny_write, nullptr);
  ASSERT_NE(holder, nullptr);
  copy();
  EXPECT_EQ(read_text(destination), "held by another node");
  // The first attempt opens the source; the remaining retry_attempts are all spent on the held
  // destination.
  EXPECT_EQ(fake.open_attempts, 1 + shareio::retry_attempts) << "the copy waited for it";
  platform::ops.close(holder);
}

// --- the copy put in place under a temporary name ---------------------------

std::vector<std::string>* op_log = nullptr;
int fail_sync = 0;
int fail_rename = 0;
// The step is logged before its outcome is decided, so a sync made to fail still appears in the
// log. The rename below works the same way.
int logged_sync(std::FILE* f) {
  op_log->push_back("sync");
  return fail_sync != 0 ? -1 : platform::real_ops().sync(f);
}
int logged_rename(const char* from, const char* to) {
  // Only the file names are logged, because the temporary tree's path is not fixed.
  op_log->push_back("rename " + std::filesystem::path(from).filename().string() + " " +
                    std::filesystem::path(to).filename().string());
  return fail_rename != 0 ? -1 : platform::real_ops().rename(from, to);
}
int logged_sync_directory(const char* dir) {
  op_log->push_back("sync directory");
  return platform::real_ops().sync_directory(dir);
}

// Its copy() hides the one in CopyTest, so tests on this fixture run the into-place copy and get a
// result to check.
class IntoPlace : public CopyTest {
 protected:
  void SetUp() override {
    // Has to run first: it fills in destination, from which the temporary name is built, and
    // installs the fake whose operations are replaced below.
    CopyTest::SetUp();
    temporary = destination + ".copying";
    // Points into this fixture object, so it must be set again for each test.
    op_log = &log;
    fail_sync = fail_rename = 0;
    platform::ops.sync = logged_sync;
    platform::ops.rename = logged_rename;
    platform::ops.sync_directory = logged_sync_directory;
  }
  bbsdata::CopyResult copy() {
    return bbsdata::copy_file_into_place(source.c_str(), destination.c_str(), temporary.c_str(),
                                         &copied);
  }
  std::string temporary;
  platform::FileStatus copied;
  std::vector<std::string> log;
};

TEST_F(IntoPlace, TheCopyIsOnTheDiskBeforeItTakesTheNameAndKeepsTheTime) {
  make_source(200000);
  write_file(destination, std::string("old"));
  write_file(temporary, std::string("left by a copy cut short"));
  ASSERT_EQ(copy(), bbsdata::CopyResult::copied);
  EXPECT_EQ(read_file(destination), pattern(200000));
  EXPECT_EQ(stamp_of(destination), source_stamp);
  EXPECT_FALSE(file_exists(temporary));
  // The order is the point. Syncing before the rename keeps a crash from leaving the final name on
  // unwritten data, and syncing the directory afterwards makes the rename itself last.
  EXPECT_EQ(log, (std::vector<std::string>{"sync", "rename dest.dat.copying dest.dat",
                                           "sync directory"}));
  EXPECT_EQ(copied.size, 200000);
  EXPECT_EQ(copied.written.seconds, source_stamp.seconds);
  EXPECT_EQ(platform::open_stream_count(), 0);
}

// Every way a copy can fail leaves the destination's name as it was.
TEST_F(IntoPlace, AFailedCopyLeavesTheDestinationAsItWasAndNoTemporary) {
  struct Case {
    const char* what;
    bbsdata::CopyResult result;
  };
  for (const Case& c : {Case{"no source", bbsdata::CopyResult::no_source},
                        Case{"a write times out", bbsdata::CopyResult::failed},
                        Case{"the sync fails", bbsdata::CopyResult::failed},
                        Case{"the rename fails", bbsdata::CopyResult::failed},
                        Case{"no directory for the temporary", bbsdata::CopyResult::no_destination}}) {
    // The description also selects the fault: the comparisons below match its text. Rewording a
    // case without changing its comparison turns it into an ordinary copy.
    std::string what = c.what;
    // Removes what the previous case left; removing a file that does not exist is not an error
    // here.
    std::filesystem::remove(source);
    if (what != "no source") make_source(200000);
    write_file(destination, std::string("old"));
    set_stamp(destination, old_stamp);
    temporary = what == "no directory for the temporary" ? tree.at("nodir/t") : destination + ".copying";
    fake.lock_fails_forever = false;
    reads = writes = 0;
    fail_locks_after_read = 0;
    fail_locks_after_write = what == "a write times out" ? 1 : 0;
    platform::ops.write = counting_write;
    fail_sync = what == "the sync fails";
    fail_rename = what == "the rename fails";
    EXPECT_EQ(copy(), c.result) << what;
    EXPECT_EQ(read_text(destination), "old") << what;
    EXPECT_EQ(stamp_of(destination), old_stamp) << what;
    EXPECT_FALSE(file_exists(temporary)) << what;
    EXPECT_EQ(platform::open_stream_count(), 0) << what;
  }
}

// Non-null arms the hook below for one append; the hook clears it, so the source grows only once.
std::string* grown = nullptr;
// The append comes after the first chunk has been read, so the source becomes 100004 bytes long
// while a copy that began at 100000 is under way.
std::size_t read_while_the_door_writes(void* b, std::size_t z, std::size_t n, std::FILE* f) {
  std::size_t got = std::fread(b, z, n, f);
  if (grown != nullptr) {
    std::FILE* more = std::fopen(grown->c_str(), "ab");
    std::fputs("more", more);
    std::fclose(more);
    grown = nullptr;
  }
  return got;
}

TEST_F(IntoPlace, ALinkOrASourceWrittenMeanwhileIsNotCopied) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#endif
  write_file(tree.at("secret"), std::string("not for the board"));
  std::filesystem::create_symlink(tree.at("secret"), source);
  // The link leads to an ordinary file, so this result shows that the link itself is judged, not
  // what it points to.
  EXPECT_EQ(copy(), bbsdata::CopyResult::not_regular);
  EXPECT_FALSE(file_exists(destination));
  // Removes the link and not its target. Otherwise make_source would write through it into the
  // other file.
  std::filesystem::remove(source);
  make_source(100000);
  grown = &source;
  platform::ops.read = read_while_the_door_writes;
  EXPECT_EQ(copy(), bbsdata::CopyResult::changed);
  EXPECT_FALSE(file_exists(destination));
  EXPECT_FALSE(file_exists(temporary));
}

}  // namespace
