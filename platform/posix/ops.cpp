// The table of real operating-system functions on POSIX, and the small
// services that need no state: lengths, times, pauses, deleting, the clock.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/host.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace platform {
namespace {

std::size_t read_stream(void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
  return std::fread(buffer, size, count, stream);
}

std::size_t write_stream(const void* buffer, std::size_t size, std::size_t count,
                         std::FILE* stream) {
  return std::fwrite(buffer, size, count, stream);
}

int flush_stream(std::FILE* stream) { return std::fflush(stream); }

// Flushes first, because fsync covers only bytes the kernel already has. A failed flush returns -1
// at once, so 0 means both steps succeeded.
int sync_stream(std::FILE* stream) {
  if (std::fflush(stream) != 0) return -1;
  int fd = posix::stream_fd(stream);
  return fd < 0 ? -1 : ::fsync(fd);
}

// The size comes from the kernel, so bytes still in the stream's buffer are not counted until they
// are flushed. The stream's position stays where it was.
std::int64_t file_length(std::FILE* stream) {
  int fd = posix::stream_fd(stream);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

void pause_ms(unsigned milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  // The remainder is below 1000, which keeps tv_nsec under one second as nanosleep requires: 2500
  // ms becomes 2 s and 500000000 ns.
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // When a signal interrupts the sleep, nanosleep stores the time left in ts, so the next turn
  // waits only for the rest.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Byte-range locking is there when the kernel keeps open-file-description locks.
bool share_check() {
  // -1 means not probed yet; afterwards 0 or 1 is kept for the life of the process.
  static int known = -1;
  if (known < 0) {
    std::FILE* probe = std::tmpfile();
    // Set before the probe, so failing to get a temporary file counts as no locking and is not
    // tried again.
    known = 0;
    if (probe != nullptr) {
      struct flock fl;
      // The zeroing also clears l_pid, which must be 0 for F_OFD_SETLK or the call fails with
      // EINVAL.
      std::memset(&fl, 0, sizeof fl);
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = 1;
      known = ::fcntl(::fileno(probe), F_OFD_SETLK, &fl) == 0 ? 1 : 0;
      std::fclose(probe);
    }
  }
  return known == 1;
}

int remove_file(const char* name) { return ::unlink(host_path(name).c_str()); }

bool get_file_time(std::FILE* stream, FileTime* time) {
  int fd = posix::stream_fd(stream);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  time->seconds = st.st_mtim.tv_sec;
  time->nanoseconds = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
  return true;
}

// Buffered bytes written after this call would change the time again, so flush the stream first.
bool set_file_time(std::FILE* stream, const FileTime& time) {
  int fd = posix::stream_fd(stream);
  if (fd < 0) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the time of last access stays
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = time.nanoseconds;
  return ::futimens(fd, times) == 0;
}

void fill_status(const struct stat& st, FileStatus* status) {
  status->kind = S_ISREG(st.st_mode)   ? FileKind::regular
                 : S_ISDIR(st.st_mode) ? FileKind::directory
                 : S_ISLNK(st.st_mode) ? FileKind::link
                                       : FileKind::other;
  status->size = static_cast<std::int64_t>(st.st_size);
  status->written.seconds = st.st_mtim.tv_sec;
  status->written.nanoseconds = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
  // Device and inode together identify a file: two paths with the same pair lead to the same file.
  status->volume = static_cast<std::uint64_t>(st.st_dev);
  status->index = static_cast<std::uint64_t>(st.st_ino);
}

int status_error(int err) { return err == ENOENT || err == ENOTDIR ? error_not_found : error_access_denied; }

int path_status(const char* host, bool follow_link, FileStatus* status) {
  struct stat st;
  // For a dangling link, stat fails with ENOENT and gives error_not_found, while lstat succeeds
  // and reports the link itself.
  int r = follow_link ? ::stat(host, &st) : ::lstat(host, &st);
  if (r != 0) return status_error(errno);
  fill_status(st, status);
  return 0;
}

int stream_status(std::FILE* stream, FileStatus* status) {
  int fd = posix::stream_fd(stream);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return error_access_denied;
  fill_status(st, status);
  return 0;
}

// Both names go to the system as given, without host_path, unlike in remove_file. An existing file
// at `to` is replaced in one step; a move to another file system fails.
int rename_file(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : -1; }

// Syncing a file does not by itself secure its name, so a rename or deletion needs this sync of
// the directory holding it.
int sync_directory(const char* host_dir) {
  int fd = ::open(host_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = ::fsync(fd);
  ::close(fd);
  return r == 0 ? 0 : -1;
}

std::int64_t free_space(const char* host_dir) {
  struct statvfs vfs;
  if (::statvfs(host_dir, &vfs) != 0) return -1;
  // f_bavail counts blocks of f_frsize bytes open to unprivileged users: 1000 blocks of 4096 give
  // 4096000 bytes.
  return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

// Asked with the effective user, the one kolva's files are made and deleted
// as (a sticky directory still keeps out files of others; the check after
// the collection finds those).
bool may_change(const char* host_dir) {
  // Adding or removing a name takes both write and search permission on the directory.
  return ::faccessat(AT_FDCWD, host_dir, W_OK | X_OK, AT_EACCESS) == 0;
}

LocalTime local_time() {
  std::time_t now = std::time(nullptr);
  std::tm tm;
  ::localtime_r(&now, &tm);
  LocalTime t;
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become year 2024, month 1.
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

}  // namespace

Ops real_ops() {
  Ops o;
  o.open = posix::open;
  o.close = posix::close;
  o.read = read_stream;
  o.write = write_stream;
  o.flush = flush_stream;
  o.sync = sync_stream;
  o.lock_range = posix::lock_range;
  o.release_range = posix::release_range;
  o.file_length = file_length;
  o.pause_ms = pause_ms;
  o.share_check = share_check;
  o.remove = remove_file;
  o.get_file_time = get_file_time;
  o.set_file_time = set_file_time;
  o.local_time = local_time;
  o.run_command = posix::run_command;
  o.status = path_status;
  o.stream_status = stream_status;
  o.list_directory = list_entries;
  o.rename = rename_file;
  o.sync_directory = sync_directory;
  o.free_space = free_space;
  o.may_change = may_change;
  return o;
}

// Filled during static initialisation, so static initialisers in other source files must not rely
// on it.
Ops ops = real_ops();

// Replaces the whole table, undoing every entry changed since startup.
void reset_ops() { ops = real_ops(); }

// POSIX programs take only --help and -h: "/?" is a path here.
const char* native_help_switch() { return nullptr; }

}  // namespace platform
