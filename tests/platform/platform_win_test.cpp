// The platform layer on Windows: native paths, the C run-time's text modes
// as mended here, Windows' own sharing modes and byte-range locks held by a
// second process, file times, and the command interpreter cmd.exe.
//
// The second process is this test program again, started with --hold: it
// opens a file, optionally locks a range, answers on its standard output and
// keeps both until its standard input says go or closes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "platform/platform.h"
#include "shareio/share.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

using namespace testsupport;

namespace {

// These tests call the platform table on real files in a fresh TempTree, mostly through open_file,
// and check what Windows itself then allows. Where a rival is needed, a Holder starts this program
// again, main sends that copy to hold, and one byte over a pipe reports whether its open and lock
// succeeded. A test must see holds() true before it tries its own open or lock, and calls let_go()
// before it expects the file to be free.
platform::File open_file(const std::string& name, const char* mode, int share,
                         int* error = nullptr) {
  return platform::ops.open(name.c_str(), mode, share, error);
}

// Every byte the file still gives, through the table.
std::string rest_of(platform::File& f) {
  // The value stays an int until it has been compared with -1; narrowed first, a 0xFF byte could
  // pass for the end.
  std::string text;
  for (int c; (c = platform::ops.read_byte(f)) != -1;) text.push_back(static_cast<char>(c));
  return text;
}

// --- the second process ------------------------------------------------------

// The body of the second process: --hold PATH MODE SHARE [OFFSET LENGTH].
int hold(int argc, char** argv) {
  // The program name and --hold count too, so a plain open has 5 arguments and a locked range 7.
  // An offset without a length is refused before any answer is written.
  if (argc != 5 && argc != 7) return 2;
  platform::Ops real = platform::real_ops();
  platform::File s = real.open(argv[2], argv[3], std::atoi(argv[4]), nullptr);
  bool ok = static_cast<bool>(s);
  // A lock that fails turns the answer to 'n' as a failed open does, so the starter cannot tell
  // the two apart.
  if (ok && argc == 7)
    ok = real.lock_range(s, static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10)),
                         static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 10)));
  std::fputc(ok ? 'y' : 'n', stdout);
  // Standard output is a pipe here and so buffered. Unflushed, the answer would stay in this
  // process while it waits for input, and the starter would wait for the answer for ever.
  std::fflush(stdout);
  std::fgetc(stdin);  // wait to be let go
  real.close(s);  // closing drops the lock at once
  return 0;
}

// Another process holding a file open, and a range locked when asked.
class Holder {
 public:
  // Returns only once the other process has answered or ended. A failure on the way throws
  // nothing: it leaves holds() false, which the tests assert on. A length of 0 means no lock is
  // asked for.
  Holder(const std::string& path, const char* mode, int share, std::uint32_t offset = 0,
         std::uint32_t length = 0) {
    char self[MAX_PATH];
    if (::GetModuleFileNameA(nullptr, self, sizeof self) == 0) return;
    // Both paths are quoted because either may hold spaces; the mode is not, so it must have none.
    std::string command = "\"" + std::string(self) + "\" --hold \"" + path + "\" " + mode + " " +
                          std::to_string(share);
    if (length != 0) command += " " + std::to_string(offset) + " " + std::to_string(length);
    // The child can use only inheritable handles, so both pipes are made that way and our two ends
    // are taken out again below. A child holding its own copy of to_child_ would never see its
    // input close.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!::CreatePipe(&child_in, &to_child_, &inherit, 0)) return;
    if (!::CreatePipe(&from_child_, &child_out, &inherit, 0)) return;
    ::SetHandleInformation(to_child_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(from_child_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = child_in;
    start.hStdOutput = child_out;
    start.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    // With no program name given apart, the first quoted word of the command is what runs. Handle
    // inheritance must be on for the three standard handles to reach the child. Our copies of its
    // ends are closed afterwards, or the read below could not notice a child that died.
    started_ = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &start, &process_) != 0;
    ::CloseHandle(child_in);
    ::CloseHandle(child_out);
    // This read is what puts the two processes in step. If the child ends without a word, the pipe
    // has no writer left, the read fails and answer_ stays 0.
    DWORD got = 0;
    if (started_) ::ReadFile(from_child_, &answer_, 1, &got, nullptr);
  }
  // Also lets the child go when a failed ASSERT leaves the test early. Each Holder is declared
  // after its TempTree, so it is destroyed before the tree.
  ~Holder() { let_go(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // True when the other process has the file open (and the range locked).
  bool holds() const { return started_ && answer_ == 'y'; }

  // Ends the other process and waits for it; its handle and lock are gone then.
  void let_go() {
    // The child must be released before it is waited for, as it sits in fgetc until a byte or the
    // end of its input arrives. Cleared handles and flags make a second call, such as the
    // destructor's, do nothing.
    if (to_child_ != nullptr) {
      DWORD put = 0;
      ::WriteFile(to_child_, "g", 1, &put, nullptr);
      ::CloseHandle(to_child_);
      to_child_ = nullptr;
    }
    if (started_) {
      ::WaitForSingleObject(process_.hProcess, 20000);
      ::CloseHandle(process_.hProcess);
      ::CloseHandle(process_.hThread);
      started_ = false;
    }
    if (from_child_ != nullptr) {
      ::CloseHandle(from_child_);
      from_child_ = nullptr;
    }
  }

 private:
  HANDLE to_child_ = nullptr;
  HANDLE from_child_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  // 'y' or 'n' from the child, 0 while it has said nothing.
  char answer_ = 0;
};

// --- paths -------------------------------------------------------------------

TEST(WinPaths, NativeAsGivenWithBackslashes) {
  EXPECT_EQ(platform::host_path("C:\\TRIBBS\\MWORK\\M0001.PTR"), "C:\\TRIBBS\\MWORK\\M0001.PTR");
  EXPECT_EQ(platform::host_path("c:/tribbs/Sysdat1.dat"), "c:\\tribbs\\Sysdat1.dat");
  EXPECT_EQ(platform::host_path("sdmsg.1"), "sdmsg.1");
  EXPECT_EQ(platform::host_path(""), ".");
}

TEST(WinPaths, DriveMapsThroughEnvironmentOnlyWhenSet) {
  TempTree t;
  make_dir(t.at("BBS"));
  write_file(t.at("BBS/SYSDAT1.DAT"), std::string("sys"));
  ::_putenv_s("DOS_DRIVE_Q", (t.path() + "\\").c_str());
  std::string mapped = platform::host_path("q:\\bbs\\SYSDAT1.DAT");
  EXPECT_EQ(read_text(mapped), "sys") << mapped;
  // Q:BBS has no backslash after the colon, yet it lands in the folder the variable names, just as
  // \BBS below that folder does.
  EXPECT_EQ(platform::host_path("Q:BBS"), platform::host_path((t.path() + "\\BBS").c_str()));
  ::_putenv_s("DOS_DRIVE_Q", "");
  EXPECT_EQ(platform::host_path("Q:\\TRIBBS"), "Q:\\TRIBBS") << "a real drive when unset";
}

TEST(WinPaths, FileSystemMatchesNamesInAnyCase) {
  TempTree t;
  make_dir(t.at("MWORK"));
  write_file(t.at("MWORK/M0001.PTR"), std::string("ptr"));
  platform::File s = open_file(t.path() + "\\mwork\\m0001.ptr", "rb", platform::share_mode_deny_none);
  ASSERT_TRUE(s);
  // Three bytes are read into four, so the last zero ends the string for the comparison.
  char buf[4] = {};
  EXPECT_EQ(platform::ops.read(buf, 1, 3, s), 3u);
  EXPECT_STREQ(buf, "ptr");
  platform::ops.close(s);
}

// --- errors ------------------------------------------------------------------

TEST(WinErrors, DirectoryGivesAccessDenied) {
  TempTree t;
  make_dir(t.at("DIR"));
  int error = 0;
  EXPECT_FALSE(open_file(t.at("DIR"), "rb", platform::share_mode_deny_none, &error));
  EXPECT_EQ(error, platform::error_access_denied);
  // Cleared so that the code left by the first open cannot satisfy the second check.
  error = 0;
  EXPECT_FALSE(open_file(t.at("DIR"), "w+b", platform::share_mode_deny_none, &error));
  EXPECT_EQ(error, platform::error_access_denied);
}

TEST(WinErrors, OpenFileCannotBeDeleted) {
  TempTree t;
  write_file(t.at("sdmsg.1"), std::string("x"));
  platform::File s = open_file(t.at("sdmsg.1"), "r", 0);
  ASSERT_TRUE(s);
  EXPECT_NE(platform::ops.remove(t.at("sdmsg.1").c_str()), 0) << "as under DOS with SHARE";
  platform::ops.close(s);
  EXPECT_EQ(platform::ops.remove(t.at("sdmsg.1").c_str()), 0);
  EXPECT_FALSE(file_exists(t.at("sdmsg.1")));
}

// --- text modes ----------------------------------------------------------------

// Files named like the temporary copies of text streams, in the temporary folder.
int temporary_copies() {
  char dir[MAX_PATH + 1];
  if (::GetTempPathA(sizeof dir, dir) == 0) return -1;
  WIN32_FIND_DATAA found;
  HANDLE h = ::FindFirstFileA((std::string(dir) + "kol*.tmp").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return 0;
  // FindFirstFileA has already delivered one match. Callers compare a count before with one after,
  // so copies left by other programs do no harm unless they come or go in between.
  int n = 1;
  while (::FindNextFileA(h, &found)) ++n;
  ::FindClose(h);
  return n;
}

TEST(WinText, ReadStreamIsTheFileForLengthAndTime) {
  TempTree t;
  std::string f = t.at("sdmsg.1");
  // 12 and 7 bytes for the two lines, 1 for Ctrl-Z and 4 for the junk make the 24 expected below,
  // while only 17 characters are read as text.
  write_file(f, std::string("JOHN smith\r\nHello\r\n\x1a" "junk"));
  int before = temporary_copies();
  platform::File r = open_file(f, "r", 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(platform::ops.file_length(r), 24) << "the file's length, not the copy's";
  platform::FileTime time;
  EXPECT_TRUE(platform::ops.get_file_time(r, &time));
  struct _stat64 st;
  ASSERT_EQ(::_stat64(f.c_str(), &st), 0);
  EXPECT_EQ(time.seconds, st.st_mtime);
  EXPECT_EQ(rest_of(r), "JOHN smith\nHello\n") << "CR LF read as LF, Ctrl-Z ends the text";
  EXPECT_EQ(platform::ops.read_byte(r), -1) << "and the end lasts";
  platform::ops.close(r);
  EXPECT_EQ(temporary_copies(), before) << "the copy goes with the stream";
}

TEST(WinText, ScratchFileWrittenThenReadBack) {
  TempTree t;
  platform::File s = open_file(t.at("kolva"), "w+", 0);
  ASSERT_TRUE(s);
  ASSERT_EQ(platform::ops.write("sdmsg.12\n", 1, 9, s), 9u);
  // A stream open for both needs a reposition between writing and reading, and the text starts at
  // 0.
  ASSERT_TRUE(platform::ops.seek(s, 0, platform::Origin::start));
  EXPECT_EQ(rest_of(s), "sdmsg.12\n");
  platform::ops.close(s);
  EXPECT_EQ(read_text(t.at("kolva")), "sdmsg.12\r\n");
}

// A text File owns its translated copy and the file beneath: both go with it.
TEST(WinText, TextFileClosesItsCopyAndItsFileWhenItGoes) {
  TempTree t;
  write_file(t.at("a.txt"), std::string("a\r\n"));
  int before = temporary_copies();
  int descriptors = open_descriptors();
  {
    // Neither file is closed by hand: leaving the block must do it, for a stream that reads and
    // for one that writes.
    platform::File a = open_file(t.at("a.txt"), "rt", 0);
    platform::File b = open_file(t.at("b.txt"), "w", 0);
    ASSERT_TRUE(a && b);
    EXPECT_NE(platform::ops.remove(t.at("a.txt").c_str()), 0) << "open, so not deleted";
  }
  EXPECT_EQ(temporary_copies(), before);
  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_EQ(platform::ops.remove(t.at("a.txt").c_str()), 0) << "the file itself was closed too";
}

// --- sharing and locks against another process ------------------------------------

TEST(WinSharing, DenyWriteHolderKeepsWritersOut) {
  TempTree t;
  std::string f = t.at("p.dat");
  write_file(f, std::string("data"));
  Holder other(f, "rb", platform::share_mode_deny_write);
  ASSERT_TRUE(other.holds());
  int error = 0;
  EXPECT_FALSE(open_file(f, "r+b", platform::share_mode_deny_none, &error));
  EXPECT_EQ(error, platform::error_sharing_violation);
  error = 0;
  EXPECT_FALSE(open_file(f, "wb", platform::share_mode_deny_none, &error));
  EXPECT_EQ(error, platform::error_sharing_violation);
  // Checked while the holder still has the file, right after the refused "wb", since emptying it
  // before the sharing check would lose the data.
  EXPECT_EQ(read_text(f), "data") << "a refused \"w\" open must not empty the file";
  EXPECT_TRUE(open_file(f, "rb", platform::share_mode_deny_none)) << "readers are still let in";
  other.let_go();
  EXPECT_TRUE(open_file(f, "r+b", platform::share_mode_deny_none));
}

TEST(WinSharing, WriterKeepsDenyWriteOpensOut) {
  TempTree t;
  std::string f = t.at("w.dat");
  write_file(f, std::string("data"));
  // The reverse of the test above: the writer is there first, and the newcomer's own deny-write is
  // what cannot be granted.
  for (const char* mode : {"r+b", "wb"}) {
    Holder other(f, mode, platform::share_mode_deny_none);
    ASSERT_TRUE(other.holds()) << mode;
    int error = 0;
    EXPECT_FALSE(open_file(f, "rb", platform::share_mode_deny_write, &error)) << mode;
    EXPECT_EQ(error, platform::error_sharing_violation) << mode;
    other.let_go();
    // The File is a temporary and closes at the end of this statement. Kept open, its deny-write
    // would shut out the Holder of the next round.
    EXPECT_TRUE(open_file(f, "rb", platform::share_mode_deny_write)) << mode;
  }
}

TEST(WinSharing, WriteOnlyDenyWriteOpenKeepsWritersOut) {
  TempTree t;
  std::string f = t.at("copy.dat");
  // The file does not exist yet; the holder's "wb" creates it.
  Holder other(f, "wb", platform::share_mode_deny_write);
  ASSERT_TRUE(other.holds());
  int error = 0;
  EXPECT_FALSE(open_file(f, "r+b", platform::share_mode_deny_none, &error));
  EXPECT_EQ(error, platform::error_sharing_violation);
}

TEST(WinLocks, RangeHeldByAnotherProcess) {
  TempTree t;
  std::string f = t.at("l.dat");
  write_file(f, std::string("0123456789"));
  // Offset 3 and length 4 cover bytes 3 to 6. So 6 for 1 and 0 for 4 each overlap by one byte,
  // while 7 for 2 starts just past the end.
  Holder other(f, "r+b", platform::share_mode_deny_none, 3, 4);
  ASSERT_TRUE(other.holds());
  platform::File s = open_file(f, "r+b", platform::share_mode_deny_none);
  ASSERT_TRUE(s);
  EXPECT_FALSE(platform::ops.lock_range(s, 6, 1)) << "the last byte of the range";
  EXPECT_FALSE(platform::ops.lock_range(s, 0, 4)) << "the first byte of the range";
  EXPECT_TRUE(platform::ops.lock_range(s, 7, 2)) << "the next bytes are free";
  EXPECT_TRUE(platform::ops.release_range(s, 7, 2));
  EXPECT_FALSE(platform::ops.release_range(s, 3, 4)) << "a range of another process";
  other.let_go();
  EXPECT_TRUE(platform::ops.lock_range(s, 3, 4)) << "free once that process is gone";
  EXPECT_TRUE(platform::ops.release_range(s, 3, 4));
  platform::ops.close(s);
}

TEST(WinLocks, LockedReadWaitsForAnotherProcess) {
  TempTree t;
  std::string f = t.at("f");
  write_file(f, std::string("0123456789"));
  Holder holder(f, "r+b", platform::share_mode_deny_none, 3, 4);
  ASSERT_TRUE(holder.holds());
  FakeGuard guard;  // its sharing check says: installed
  // Stands in for the wait between attempts: the first lock fails, pause 1, the second fails,
  // pause 2 ends the holder, the third succeeds. Hence 2 pauses and 3 attempts.
  hooks.pause_ms = [&](unsigned) -> std::optional<std::monostate> {
    if (++fake.pauses == 2) holder.let_go();  // two rounds of waiting, then it lets go
    return std::monostate{};
  };
  platform::File s = shareio::open_retry(f.c_str(), "r+b", platform::share_mode_deny_none);
  ASSERT_TRUE(s);
  // Bytes 5 to 7 are wanted, of which 5 and 6 lie in the held range 3 to 6.
  ASSERT_TRUE(platform::ops.seek(s, 5, platform::Origin::start));
  char buf[3] = {};
  EXPECT_EQ(shareio::read_locked(buf, 3, 1, s), 1);
  EXPECT_EQ(std::string(buf, 3), "567");
  EXPECT_EQ(fake.pauses, 2);
  EXPECT_EQ(fake.lock_attempts, 3);
  platform::ops.close(s);
}

// --- file times -------------------------------------------------------------------

TEST(WinTimes, SetAndGetAtWindowsPrecision) {
  TempTree t;
  std::string f = t.at("t.dat");
  write_file(f, std::string("x"));
  platform::File s = open_file(f, "r+b", platform::share_mode_deny_none);
  ASSERT_TRUE(s);
  ASSERT_TRUE(platform::ops.set_file_time(s, platform::FileTime{1000000000, 123456789}));
  platform::FileTime back;
  ASSERT_TRUE(platform::ops.get_file_time(s, &back));
  EXPECT_EQ(back.seconds, 1000000000);
  // 123456789 ns is 1234567 whole steps of 100 ns; the last 89 ns are cut off, not rounded.
  EXPECT_EQ(back.nanoseconds, 123456700) << "Windows keeps 100 ns steps";
  platform::ops.close(s);
  struct _stat64 st;
  ASSERT_EQ(::_stat64(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000) << "the same instant as the C run-time sees it";
}

// --- the command interpreter ---------------------------------------------------------

TEST(WinCommand, BatchFileRunsInCmd) {
  TempTree t(true);
  const char* comspec = std::getenv("COMSPEC");
  ASSERT_NE(comspec, nullptr);
  // There is no space before the first >, as echo would write it into the file and "moved" would
  // no longer match. The names carry no folder, so the tree must be the current directory. The
  // last line has no line end and must still run.
  write_file(t.at("x.bat"), std::string("\r\n@echo off\r\necho moved>out.txt\r\ncopy out.txt "
                                        "copy.txt>kolva.11b\r\ndel out.txt\r\ndel kolva.11b"));
  EXPECT_EQ(platform::ops.run_command("x.bat"), 0);
  EXPECT_EQ(read_text(t.at("copy.txt")), "moved\r\n");
  EXPECT_FALSE(file_exists(t.at("out.txt")));
  EXPECT_FALSE(file_exists(t.at("kolva.11b")));
  // cls is built into cmd.exe and has no program file, so only the interpreter can run it.
  EXPECT_EQ(platform::ops.run_command("cls"), 0);
  EXPECT_EQ(platform::ops.run_command("exit 3"), 3);
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before GoogleTest starts, because the first byte on the child's standard output is
  // taken as its answer.
  if (argc >= 2 && std::strcmp(argv[1], "--hold") == 0) return hold(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
