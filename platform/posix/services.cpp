// The services of POSIX (Linux) that need no state of their own: lengths,
// times, statuses, pauses, deleting, renaming, free space, the clock.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform {
namespace {

void fill_status(const struct stat& st, FileStatus* status) {
  status->kind = S_ISREG(st.st_mode)   ? FileKind::regular
                 : S_ISDIR(st.st_mode) ? FileKind::directory
                 : S_ISLNK(st.st_mode) ? FileKind::link
                                       : FileKind::other;
  status->size = static_cast<std::int64_t>(st.st_size);
  status->written.seconds = st.st_mtim.tv_sec;
  status->written.nanoseconds = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
  status->volume = static_cast<std::uint64_t>(st.st_dev);
  status->index = static_cast<std::uint64_t>(st.st_ino);
}

int status_error(int err) { return err == ENOENT || err == ENOTDIR ? error_not_found : error_access_denied; }

}  // namespace

namespace host {

std::int64_t file_length(const Handle& h) {
  struct stat st;
  if (::fstat(h.fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

// A stop request (once they are caught) cuts the pause short: nanosleep is
// never restarted after a signal, and every retry loop then runs out at once.
void pause_ms(unsigned milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  if (stop_requested()) return;
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    if (stop_requested()) return;
  }
}

// Byte-range locking is there when the kernel keeps open-file-description
// locks: asked of the current directory with F_OFD_GETLK, which a kernel
// without them refuses, and which writes nothing anywhere (a probe file
// would need a writable directory, and a read-only /tmp would turn every
// lock off). What the kernel can do does not change while the process runs,
// so the answer is found once.
bool share_check() {
  static const bool known = [] {
    bool locks = false;
    for (const char* dir : {".", "/"}) {
      int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue;
      struct flock fl;
      std::memset(&fl, 0, sizeof fl);
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = 1;
      locks = ::fcntl(fd, F_OFD_GETLK, &fl) == 0;
      if (!locks) note_errno(errno);
      ::close(fd);
      break;
    }
    return locks;
  }();
  return known;
}

int remove(const char* name) {
  if (on_host_path(name, [](const std::string& path) { return ::unlink(path.c_str()); }) == 0)
    return 0;
  note_errno(errno);
  return -1;
}

int remove_path(const char* host_path) { return ::unlink(host_path) == 0 ? 0 : -1; }

bool get_file_time(const Handle& h, FileTime* time) {
  struct stat st;
  if (::fstat(h.fd, &st) != 0) return false;
  time->seconds = st.st_mtim.tv_sec;
  time->nanoseconds = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
  return true;
}

bool set_file_time(const Handle& h, const FileTime& time) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the time of last access stays
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = time.nanoseconds;
  return ::futimens(h.fd, times) == 0;
}

// Owner and group go first: a change of them may clear the set-id bits,
// which the permission bits then set as they are to be.
int take_after(const Handle& h, const char* like, Likeness likeness) {
  struct stat model;
  struct stat mine;
  if (::stat(like, &model) != 0 || ::fstat(h.fd, &mine) != 0) {
    int e = errno;
    note_errno(e);
    return status_error(e);
  }
  bool root = ::geteuid() == 0;
  bool bbs = likeness == Likeness::group_and_mode;
  uid_t owner = root && model.st_uid != mine.st_uid ? model.st_uid : static_cast<uid_t>(-1);
  gid_t group = (root || bbs) && model.st_gid != mine.st_gid ? model.st_gid : static_cast<gid_t>(-1);
  if ((owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) &&
      ::fchown(h.fd, owner, group) != 0) {
    note_errno(errno);
    return error_access_denied;
  }
  if (!bbs) return 0;
  mode_t bits = model.st_mode & 0777;
  if (S_ISDIR(model.st_mode)) bits &= 0666;
  if (::fchmod(h.fd, bits) != 0) {
    note_errno(errno);
    return error_access_denied;
  }
  return 0;
}

int status(const char* host, bool follow_link, FileStatus* status) {
  struct stat st;
  int r = follow_link ? ::stat(host, &st) : ::lstat(host, &st);
  if (r != 0) return status_error(errno);
  fill_status(st, status);
  return 0;
}

int file_status(const Handle& h, FileStatus* status) {
  struct stat st;
  if (::fstat(h.fd, &st) != 0) return error_access_denied;
  fill_status(st, status);
  return 0;
}

int rename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : -1; }

// A file system without RENAME_NOREPLACE gets the same through a second
// name: link() fails when the name is taken.
int rename_new(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from, to) != 0) return -1;
  return ::unlink(from) == 0 ? 0 : -1;
}

// A directory cannot be opened for writing, so it takes no exclusive
// fcntl lock: each holder marks the slot's byte with a shared
// open-file-description lock and backs out when another open has marked it
// too. Two that race may both back out, never both hold it.
bool lock_directory(const char* host_dir, std::uint32_t slot, DirectoryLock* lock) {
  int fd = ::open(host_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(slot);
  fl.l_len = 1;
  bool marked = ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;  // a probe: any lock of another open conflicts with it
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(slot);
  fl.l_len = 1;
  bool alone = marked && ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
  if (!alone) {
    ::close(fd);
    return false;
  }
  *lock = DirectoryLock();
  lock->handle = fd;
  lock->slot = slot;
  return true;
}

void unlock_directory(DirectoryLock& lock) {
  if (lock.handle >= 0) ::close(static_cast<int>(lock.handle));  // the mark goes with it
  lock.handle = -1;
}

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
  return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

// Asked with the effective user, as may_change is.
bool may_read(const char* host) {
  if (::faccessat(AT_FDCWD, host, R_OK, AT_EACCESS) == 0) return true;
  note_errno(errno);
  return false;
}

// Asked with the effective user, the one kolva's files are made and deleted
// as (a sticky directory still keeps out files of others; the check after
// the collection finds those).
bool may_change(const char* host_dir) {
  return ::faccessat(AT_FDCWD, host_dir, W_OK | X_OK, AT_EACCESS) == 0;
}

LocalTime local_time() {
  std::time_t now = std::time(nullptr);
  std::tm tm;
  ::localtime_r(&now, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

std::string error_text(long code, bool) {
  std::array<char, 256> buffer{};
  // The GNU strerror_r: the text may be its own, not the buffer.
  return ::strerror_r(static_cast<int>(code), buffer.data(), buffer.size());
}

}  // namespace host

bool is_journal(std::FILE* stream) {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr || stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char tail = 0;
  if (std::sscanf(named, "%llu:%llu%c", &device, &inode, &tail) != 2) return false;
  int fd = ::fileno(stream);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

// POSIX programs take only --help and -h: "/?" is a path here.
const char* native_help_switch() { return nullptr; }

}  // namespace platform
