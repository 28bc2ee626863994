// The platform layer on POSIX: DOS paths, text conventions, sharing modes and
// byte-range locks as DOS gives them.
#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_tree.h"

using namespace testsupport;

namespace {

platform::File open_file(const std::string& name, const char* mode, int share,
                         int* error = nullptr) {
  return platform::ops.open(name.c_str(), mode, share, error);
}

std::size_t write_text(platform::File& f, const std::string& text) {
  return platform::ops.write(text.data(), 1, text.size(), f);
}

TEST(Paths, ComponentsMatchIgnoringCase) {
#ifdef _WIN32
  GTEST_SKIP() << "DOS names are matched by the Windows file system itself (see platform_win_test)";
#endif
  TempTree t;
  make_dir(t.at("MWORK"));
  write_file(t.at("MWORK/M0001.PTR"), std::string("x"));
  write_file(t.at("SDMSG.1"), std::string("y"));
  EXPECT_EQ(platform::host_path((t.path() + "\\mwork\\m0001.ptr").c_str()), t.at("MWORK/M0001.PTR"));
  EXPECT_EQ(platform::host_path((t.path() + "/sdmsg.1").c_str()), t.at("SDMSG.1"));
  // A name that exists in no case is taken as given, under the matched parent.
  EXPECT_EQ(platform::host_path((t.path() + "\\mwork\\New.TXT").c_str()), t.at("MWORK/New.TXT"));
}

TEST(Paths, ExactNameWinsOverOtherCase) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows directory cannot hold two names that differ only in case";
#endif
  TempTree t;
  write_file(t.at("readme"), std::string("a"));
  write_file(t.at("README"), std::string("b"));
  EXPECT_EQ(platform::host_path((t.path() + "/README").c_str()), t.at("README"));
  EXPECT_EQ(platform::host_path((t.path() + "/readme").c_str()), t.at("readme"));
}

TEST(Paths, DriveLetterMapsThroughEnvironment) {
#ifdef _WIN32
  GTEST_SKIP() << "paths come back with backslashes on Windows (platform_win_test tests the mapping)";
#endif
  TempTree t;
  make_dir(t.at("BBS"));
  ::setenv("DOS_DRIVE_Q", t.path().c_str(), 1);
  EXPECT_EQ(platform::host_path("q:\\bbs\\SYSDAT1.DAT"), t.at("BBS/SYSDAT1.DAT"));
  ::unsetenv("DOS_DRIVE_Q");
  EXPECT_EQ(platform::host_path("Q:\\TRIBBS"), "/TRIBBS");
}

TEST(Streams, MissingFileAndDirectoryGiveCode2) {
  TempTree t;
  int error = 0;
  EXPECT_FALSE(open_file(t.at("none.dat"), "r+b", platform::share_mode_deny_none, &error));
  EXPECT_EQ(error, platform::error_not_found);
  error = 0;
  EXPECT_FALSE(open_file(t.at("nodir/x.dat"), "w+b", platform::share_mode_deny_none, &error));
  EXPECT_EQ(error, platform::error_not_found);
}

TEST(Streams, TextModeFollowsDosConventions) {
  TempTree t;
  platform::File w = open_file(t.at("t.txt"), "w", 0);
  ASSERT_TRUE(w);
  write_text(w, "one\ntwo\n");
  platform::ops.close(w);
  EXPECT_EQ(read_text(t.at("t.txt")), "one\r\ntwo\r\n");

  write_file(t.at("r.txt"), std::string("a\r\nb\r\r\nc\x1a" "after"));
  platform::File r = open_file(t.at("r.txt"), "rt", 0);
  ASSERT_TRUE(r);
  std::string got;
  for (int c; (c = platform::ops.read_byte(r)) != -1;) got.push_back(static_cast<char>(c));
  platform::ops.close(r);
  EXPECT_EQ(got, "a\nb\nc");

  // A binary stream is untranslated.
  platform::File b = open_file(t.at("r.txt"), "rb", 0);
  ASSERT_TRUE(b);
  char buf[16] = {};
  EXPECT_EQ(platform::ops.read(buf, 1, 16, b), 14u);
  platform::ops.close(b);
}

TEST(Streams, TextChunkOfCarriageReturnsIsNotTheEnd) {
  TempTree t;
  std::string text(9000, '\r');
  text += "end";
  write_file(t.at("cr.txt"), text);
  platform::File r = open_file(t.at("cr.txt"), "r", 0);
  ASSERT_TRUE(r);
  std::string got;
  for (int c; (c = platform::ops.read_byte(r)) != -1;)
    if (c != '\r' && c != '\n') got.push_back(static_cast<char>(c));
  EXPECT_EQ(got, "end");
  platform::ops.close(r);
}

TEST(Sharing, DenyWriteAgainstWriterBothWays) {
  TempTree t;
  write_file(t.at("f.dat"), std::string("data"));
  std::string f = t.at("f.dat");
  int error = 0;

  platform::File writer = open_file(f, "r+b", platform::share_mode_deny_none);
  ASSERT_TRUE(writer);
  EXPECT_FALSE(open_file(f, "rb", platform::share_mode_deny_write, &error));
  EXPECT_EQ(error, platform::error_sharing_violation);
  platform::File reader = open_file(f, "rb", platform::share_mode_deny_none);  // deny-none readers are fine
  ASSERT_TRUE(reader);
  platform::ops.close(reader);
  platform::ops.close(writer);

  platform::File holder = open_file(f, "rb", platform::share_mode_deny_write);
  ASSERT_TRUE(holder);
  error = 0;
  EXPECT_FALSE(open_file(f, "w+b", platform::share_mode_deny_none, &error));
  EXPECT_EQ(error, platform::error_sharing_violation);
  EXPECT_EQ(read_text(f), "data") << "a refused \"w\" open must not empty the file";
  platform::File second = open_file(f, "rb", platform::share_mode_deny_write);  // two deny-write readers coexist
  ASSERT_TRUE(second);
  platform::ops.close(second);
  platform::ops.close(holder);

  platform::File after = open_file(f, "r+b", platform::share_mode_deny_none);
  EXPECT_TRUE(after) << "closing the deny-write open lifts the denial";
  if (after) platform::ops.close(after);
}

TEST(Sharing, EnforcedAgainstAnotherProcess) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork(); the Windows twin in platform_win_test starts a second process";
#endif
  TempTree t;
  std::string f = t.at("p.dat");
  write_file(f, std::string("data"));
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    platform::File holder = open_file(f, "rb", platform::share_mode_deny_write);
    char c = holder ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  int error = 0;
  EXPECT_FALSE(open_file(f, "r+b", platform::share_mode_deny_none, &error));
  EXPECT_EQ(error, platform::error_sharing_violation);
  (void)!::write(done[1], &c, 1);
  int status;
  ::waitpid(pid, &status, 0);
  platform::File now = open_file(f, "r+b", platform::share_mode_deny_none);
  EXPECT_TRUE(now);
  if (now) platform::ops.close(now);
}

#ifndef _WIN32
// Another process holding a classic process-associated lock on one byte of
// the file, as DOSBox-X holds a DOS open's sharing mode, until it goes.
class ClassicMark {
 public:
  ClassicMark(const std::string& path, short type, off_t offset) {
    if (::pipe(ready_) != 0 || ::pipe(done_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = type;
      fl.l_whence = SEEK_SET;
      fl.l_start = offset;
      fl.l_len = 1;
      char c = fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
      (void)!::write(ready_[1], &c, 1);
      (void)!::read(done_[0], &c, 1);
      ::_exit(0);
    }
    char c = 0;
    held_ = ::read(ready_[0], &c, 1) == 1 && c == 'y';
  }
  ~ClassicMark() {
    char c = 'x';
    (void)!::write(done_[1], &c, 1);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    for (int fd : {ready_[0], ready_[1], done_[0], done_[1]}) ::close(fd);
  }
  bool held() const { return held_; }

 private:
  int ready_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool held_ = false;
};

// The lock a classic F_GETLK from another process finds on the byte, as
// DOSBox-X looks before it grants a DOS open: F_UNLCK, F_RDLCK or F_WRLCK.
short seen_by_classic_probe(const std::string& path, off_t offset) {
  int result[2];
  if (::pipe(result) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = 1;
    short type = fd >= 0 && ::fcntl(fd, F_GETLK, &fl) == 0 ? fl.l_type : -1;
    (void)!::write(result[1], &type, sizeof type);
    ::_exit(0);
  }
  short type = -1;
  (void)!::read(result[0], &type, sizeof type);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(result[0]);
  ::close(result[1]);
  return type;
}
#endif

// DOSBox-X's sharing marks (a classic lock on byte 2^32: shared for
// deny-write, exclusive for deny-read and deny-all) are honoured as that
// emulator honours them, also when one of our own marks lies beside them;
// our own opens for writing show there and do not keep each other out.
TEST(Sharing, AnEmulatorsDosShareMarksAreHonouredAndOursShown) {
#ifdef _WIN32
  GTEST_SKIP() << "DOSBox-X's marks are POSIX locks";
#else
  constexpr off_t marker = off_t{1} << 32;
  TempTree t;
  std::string f = t.at("m.dat");
  write_file(f, std::string("data"));
  struct Case {
    const char* name;
    short dos;
    const char* ours_beside;  // an open of ours made before the DOS one, or none
    bool write_opens, read_opens;
  };
  const Case cases[] = {
      {"deny-write", F_RDLCK, nullptr, false, true},
      {"deny-write beside our writer's mark", F_RDLCK, "r+b", false, true},
      {"deny-all", F_WRLCK, nullptr, false, false},
      {"deny-all beside our reader", F_WRLCK, "rb", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::File beside;
    if (c.ours_beside != nullptr) beside = open_file(f, c.ours_beside, 64);
    ClassicMark dos(f, c.dos, marker);
    ASSERT_TRUE(dos.held());
    int error = 0;
    platform::File w = open_file(f, "r+b", platform::share_mode_deny_none, &error);
    EXPECT_EQ(static_cast<bool>(w), c.write_opens);
    EXPECT_EQ(error, platform::error_sharing_violation);
    EXPECT_NE(platform::last_failure_reason().find("DOS program"), std::string::npos);
    platform::File r = open_file(f, "rb", platform::share_mode_deny_none, &error);
    EXPECT_EQ(static_cast<bool>(r), c.read_opens);
  }
  // Our writers: seen by the emulator's probe as a deny-write holder, which
  // refuses its deny-write, deny-all and writing opens; two of ours pass.
  platform::File first = open_file(f, "r+b", platform::share_mode_deny_none);
  ASSERT_TRUE(first);
  EXPECT_EQ(seen_by_classic_probe(f, marker), F_RDLCK);
  platform::File second = open_file(f, "r+b", platform::share_mode_deny_none);
  EXPECT_TRUE(second);
  platform::File reader = open_file(f, "rb", platform::share_mode_deny_none);
  EXPECT_TRUE(reader);
  {
    // A DOS deny-write mark taken while ours stand (a read-only DOS open is
    // granted beside our writers) is still seen by a new writer of ours.
    ClassicMark dos(f, F_RDLCK, marker);
    ASSERT_TRUE(dos.held());
    int error = 0;
    EXPECT_FALSE(open_file(f, "r+b", platform::share_mode_deny_none, &error));
    EXPECT_EQ(error, platform::error_sharing_violation);
    EXPECT_TRUE(open_file(f, "rb", platform::share_mode_deny_none));
  }
  first.close();
  second.close();
  EXPECT_EQ(seen_by_classic_probe(f, marker), F_UNLCK) << "a reader shows no mark";
#endif
}

// The kernel hands out a list of locks longer than a page in pieces: a DOS
// program's mark beside one of ours is found in it all the same, however
// many other locks stand before or after it.
TEST(Sharing, ADosMarkBesideOursIsFoundInAListOfLocksOfManyPages) {
#ifdef _WIN32
  GTEST_SKIP() << "DOSBox-X's marks are POSIX locks";
#else
  constexpr off_t marker = off_t{1} << 32;
  TempTree t;
  std::string f = t.at("m.dat");
  write_file(f, std::string("data"));
  write_file(t.at("other.dat"), std::string("x"));
  for (int before : {0, 150}) {
    for (int after : {0, 150}) {
      SCOPED_TRACE("locks before the mark " + std::to_string(before) + ", after " +
                   std::to_string(after));
      // Each lock a line of its own: ranges apart do not merge.
      auto fill = [&](int n, std::uint32_t from) {
        platform::File filler = open_file(t.at("other.dat"), "r+b", 64);
        for (int k = 0; k < n; ++k) EXPECT_TRUE(platform::ops.lock_range(filler, from + 2u * k, 1));
        return filler;
      };
      platform::File first = fill(before, 0);
      platform::File beside = open_file(f, "r+b", 64);
      ClassicMark dos(f, F_RDLCK, marker);
      ASSERT_TRUE(dos.held());
      platform::File second = fill(after, 1000);
      int error = 0;
      EXPECT_FALSE(open_file(f, "r+b", platform::share_mode_deny_none, &error));
      EXPECT_EQ(error, platform::error_sharing_violation);
      EXPECT_TRUE(open_file(f, "rb", platform::share_mode_deny_none));
    }
  }
#endif
}

TEST(Locks, OwnedByTheOpenNotTheProcess) {
  TempTree t;
  std::string f = t.at("l.dat");
  write_file(f, std::string("0123456789"));
  platform::File a = open_file(f, "r+b", platform::share_mode_deny_none);
  platform::File b = open_file(f, "r+b", platform::share_mode_deny_none);
  platform::File c = open_file(f, "rb", platform::share_mode_deny_none);
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(platform::ops.lock_range(a, 2, 4));
  EXPECT_FALSE(platform::ops.lock_range(b, 5, 1)) << "overlapping range of another open";
  EXPECT_TRUE(platform::ops.lock_range(b, 6, 2)) << "the next byte is free";
  EXPECT_TRUE(platform::ops.lock_range(b, 1u << 31, 16)) << "far past the end of the file";
  EXPECT_FALSE(platform::ops.lock_range(c, 3, 1)) << "a read-only open is kept out too";
  platform::ops.close(c);  // closing another open of the file keeps a's lock
  EXPECT_FALSE(platform::ops.lock_range(b, 2, 1));
  EXPECT_TRUE(platform::ops.release_range(a, 2, 4));
  EXPECT_TRUE(platform::ops.lock_range(b, 2, 1));
  platform::ops.close(a);
  platform::ops.close(b);
}

// One holder at a time for a directory, however the path spells it; the
// lock leaves nothing in the directory, and goes with the holder: given up,
// dropped, or (POSIX) the holding process ended without a word.
TEST(HostLocks, OneHolderWhateverThePathAndNothingLeftBehind) {
  TempTree t;
  make_dir(t.at("D"));
  platform::HostLock first;
  ASSERT_EQ(platform::ops.lock_host_wide(t.at("D").c_str(), &first), 0);
  EXPECT_TRUE(first);
  {
    platform::HostLock second;
    EXPECT_EQ(platform::ops.lock_host_wide(t.at("D/.").c_str(), &second),
              platform::error_sharing_violation);
    EXPECT_EQ(platform::ops.lock_host_wide(t.at("./D").c_str(), &second),
              platform::error_sharing_violation);
    EXPECT_FALSE(second);
    platform::HostLock other;
    EXPECT_EQ(platform::ops.lock_host_wide(t.path().c_str(), &other), 0) << "another directory";
  }
  std::vector<std::string> names;
  ASSERT_TRUE(platform::ops.list_directory(t.at("D").c_str(), &names));
  EXPECT_EQ(names, std::vector<std::string>{});
  platform::HostLock missing;
  EXPECT_EQ(platform::ops.lock_host_wide(t.at("none").c_str(), &missing), platform::error_not_found);
  first.unlock();
  EXPECT_FALSE(first);
  {
    platform::HostLock again;
    EXPECT_EQ(platform::ops.lock_host_wide(t.at("D").c_str(), &again), 0);
  }
  platform::HostLock after_drop;
  EXPECT_EQ(platform::ops.lock_host_wide(t.at("D").c_str(), &after_drop), 0);
  after_drop.unlock();
#ifndef _WIN32
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    platform::HostLock held;
    char c = platform::ops.lock_host_wide(t.at("D").c_str(), &held) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  platform::HostLock busy;
  EXPECT_EQ(platform::ops.lock_host_wide(t.at("D").c_str(), &busy), platform::error_sharing_violation);
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(platform::ops.lock_host_wide(t.at("D").c_str(), &busy), 0) << "a killed holder holds nothing";
#endif
}

// A File closes what it opened when it goes, and a moved-from one holds
// nothing: its denial and its locks go with the one open.
TEST(Streams, FileClosesWhenItGoes) {
  TempTree t;
  std::string f = t.at("a");
  write_file(f, std::string("a"));
  platform::File kept;
  {
    platform::File holder = open_file(f, "rb", platform::share_mode_deny_write);
    ASSERT_TRUE(holder);
    EXPECT_FALSE(open_file(f, "r+b", platform::share_mode_deny_none));
    kept = std::move(holder);
    EXPECT_FALSE(holder);
    EXPECT_EQ(holder.close(), 0) << "closing an empty File does nothing";
  }
  EXPECT_FALSE(open_file(f, "r+b", platform::share_mode_deny_none)) << "the moved open lives on";
  kept = platform::File{};
  platform::File writer = open_file(f, "r+b", platform::share_mode_deny_none);
  ASSERT_TRUE(writer) << "the open is closed once its last owner goes";
  ASSERT_TRUE(platform::ops.lock_range(writer, 0, 1));
  {
    platform::File other = open_file(f, "r+b", platform::share_mode_deny_none);
    ASSERT_TRUE(other);
    EXPECT_FALSE(platform::ops.lock_range(other, 0, 1));
  }
  writer = open_file(f, "r+b", platform::share_mode_deny_none);
  EXPECT_TRUE(platform::ops.lock_range(writer, 0, 1)) << "the lock went with its open";
}

// A kept-open file read again after a seek back gives what another writer
// put there since: after a read, after a write, and after a read that ran
// to the end, never bytes read ahead before.
TEST(Streams, AReadAfterASeekSeesWhatAnotherWriterWroteMeanwhile) {
  TempTree t;
  std::string f = t.at("records");
  write_file(f, std::string(512, '\0'));
  platform::File kept = open_file(f, "r+b", platform::share_mode_deny_none);
  platform::File other = open_file(f, "r+b", platform::share_mode_deny_none);
  ASSERT_TRUE(kept && other);
  std::array<char, 256> record{};
  struct Case {
    const char* before;  // what the kept handle did last
    std::size_t length;  // of that read or write
  };
  char mark = 1;
  for (const Case& c : {Case{"read", 256}, Case{"write", 256}, Case{"read", 512}}) {
    SCOPED_TRACE(c.before);
    ASSERT_TRUE(platform::ops.seek(kept, 0, platform::Origin::start));
    std::array<char, 512> bytes{};
    if (std::string(c.before) == "read") {
      ASSERT_EQ(platform::ops.read(bytes.data(), 1, c.length, kept), c.length);
    } else {
      ASSERT_EQ(platform::ops.write(bytes.data(), 1, c.length, kept), c.length);
      ASSERT_EQ(platform::ops.flush(kept), 0);
    }
    ASSERT_TRUE(platform::ops.seek(other, 100, platform::Origin::start));
    ASSERT_EQ(platform::ops.write(&mark, 1, 1, other), 1u);
    ASSERT_EQ(platform::ops.flush(other), 0);
    ASSERT_TRUE(platform::ops.seek(kept, 0, platform::Origin::start));
    ASSERT_EQ(platform::ops.read(record.data(), 1, record.size(), kept), record.size());
    EXPECT_EQ(record[100], mark);
    ++mark;
  }
}

TEST(Platform, ShareCheckFindsLocks) { EXPECT_TRUE(platform::ops.share_check()); }

}  // namespace

namespace {

// Write-only modes must take part in the sharing check as fully as the others.
TEST(Sharing, WriteOnlyModesHonourAndImposeDenyWrite) {
  TempTree t;
  std::string f = t.at("w.dat");
  write_file(f, std::string("keep"));
  platform::File holder = open_file(f, "rb", platform::share_mode_deny_write);
  ASSERT_TRUE(holder);
  for (const char* mode : {"w", "wb"}) {
    int error = 0;
    EXPECT_FALSE(open_file(f, mode, 64, &error)) << mode;
    EXPECT_EQ(error, platform::error_sharing_violation) << mode;
  }
  platform::ops.close(holder);
  EXPECT_EQ(read_text(f), "keep");

  platform::File writer = open_file(f, "wb", platform::share_mode_deny_write);
  ASSERT_TRUE(writer);
  EXPECT_FALSE(open_file(f, "r+b", platform::share_mode_deny_none)) << "a deny-write writer keeps other writers out";
  EXPECT_FALSE(open_file(f, "rb", platform::share_mode_deny_write)) << "and other deny-write opens";
  platform::ops.close(writer);
}

// Offsets past 2 GiB, which a 32-bit long (Windows') cannot hold, are taken
// and given in full.
TEST(Streams, PositionsPastTwoGibibytesAreReachedAndTold) {
  TempTree t;
  write_file(t.at("BIG.TXT"), std::string("x"));
  platform::File f = open_file(t.at("BIG.TXT"), "r+b", platform::share_mode_deny_none);
  ASSERT_TRUE(f);
  const std::int64_t far = (std::int64_t{3} << 30) + 5;
  ASSERT_TRUE(platform::ops.seek(f, far, platform::Origin::start));
  EXPECT_EQ(platform::ops.tell(f), far);
  ASSERT_EQ(platform::ops.write("y", 1, 1, f), 1u);
  EXPECT_EQ(platform::ops.tell(f), far + 1);
  ASSERT_EQ(platform::ops.flush(f), 0);
  EXPECT_EQ(platform::ops.file_length(f), far + 1);
  ASSERT_TRUE(platform::ops.seek(f, far, platform::Origin::start));
  char c = 0;
  EXPECT_EQ(platform::ops.read(&c, 1, 1, f), 1u);
  EXPECT_EQ(c, 'y');
  platform::ops.close(f);
}

}  // namespace

namespace {

TEST(Directories, RenameToANewNameNeverReplacesOne) {
  TempTree t;
  write_file(t.at("sdmsg.1"), std::string("what came through"));
  write_file(t.at("sdmsg.1.part"), std::string("set aside earlier"));
  EXPECT_NE(platform::ops.rename_new(t.at("sdmsg.1").c_str(), t.at("sdmsg.1.part").c_str()), 0);
  EXPECT_EQ(read_text(t.at("sdmsg.1.part")), "set aside earlier");
  EXPECT_EQ(read_text(t.at("sdmsg.1")), "what came through");
  EXPECT_EQ(platform::ops.rename_new(t.at("sdmsg.1").c_str(), t.at("sdmsg.1.part2").c_str()), 0);
  EXPECT_EQ(read_text(t.at("sdmsg.1.part2")), "what came through");
  EXPECT_FALSE(file_exists(t.at("sdmsg.1")));
}

// Many files deleted at once, each reported in its place: a name that is
// missing or names a directory stays -1, and nothing else is touched.
TEST(Directories, ManyFilesAreDeletedAtOnceEachReportedInItsPlace) {
  for (std::size_t count : {0u, 1u, 7u, 40u}) {
    SCOPED_TRACE(count);
    TempTree t;
    make_dir(t.at("KEEP"));
    write_file(t.at("KEEP/other"), std::string("not named"));
    std::vector<std::string> paths;
    std::vector<int> want;
    for (std::size_t i = 0; i < count; ++i) {
      std::string path = t.at("sdmsg." + std::to_string(i + 1));
      bool stays = count > 7 && (i == 5 || i == 17);
      if (i == 17 && stays) make_dir(path);
      if (!stays) write_file(path, "message " + std::to_string(i));
      paths.push_back(path);
      want.push_back(stays ? -1 : 0);
    }
    std::vector<int> results{9, 9};
    platform::ops.remove_many(paths, &results);
    EXPECT_EQ(results, want);
    for (std::size_t i = 0; i < count; ++i)
      EXPECT_EQ(file_exists(paths[i]), i == 17 && count > 7) << paths[i];
    EXPECT_EQ(read_text(t.at("KEEP/other")), "not named");
  }
}

TEST(Directories, ALockOfTheDirectoryItselfKeepsOthersOutUntilItGoes) {
  TempTree t;
  make_dir(t.at("KOLVA"));
  std::string home = t.at("KOLVA");
  platform::DirectoryLock run, other, watch;
  ASSERT_TRUE(platform::ops.lock_directory(home.c_str(), 0, &run));
#ifdef _WIN32
  // A file held open there cannot be replaced: nothing to keep out.
  EXPECT_TRUE(platform::ops.lock_directory(home.c_str(), 0, &other));
#else
  // Another open, in this process too, and whatever the directory's files
  // are renamed to meanwhile.
  write_file(t.at("KOLVA/kolva.cfg.new"), std::string("bob SMITH . ..\\DOOR 1"));
  std::rename(t.at("KOLVA/kolva.cfg.new").c_str(), t.at("KOLVA/kolva.cfg").c_str());
  EXPECT_FALSE(platform::ops.lock_directory(home.c_str(), 0, &other));
  EXPECT_FALSE(other);
  EXPECT_TRUE(platform::ops.lock_directory(home.c_str(), 1, &watch)) << "another slot is free";
  run = platform::DirectoryLock();  // released
  EXPECT_TRUE(platform::ops.lock_directory(home.c_str(), 0, &other));
  platform::DirectoryLock none;
  EXPECT_FALSE(platform::ops.lock_directory(t.at("NONE").c_str(), 0, &none));
#endif
}

}  // namespace
