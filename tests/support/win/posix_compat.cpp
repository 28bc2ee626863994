// POSIX calls for the Windows build of the tests; see posix_compat.h.
#include "posix_compat.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Gives the tests POSIX file times, environment, temporary directories and pipes on top of Win32
// and the C run-time. Both stat calls take their general fields from the run-time and the three
// times from Win32, then join them in fill. The two calls that set times end in set_times, which
// works on an open handle. Failures return -1 or a null pointer.
constexpr std::int64_t ticks_per_second = 10000000;          // FILETIME: 100 ns
constexpr std::int64_t seconds_1601_to_1970 = 11644473600LL;

// The high half is widened before the shift, or its bits would be lost. 116444736010000005 ticks
// give second 1 and, from the 5 ticks left over, 500 ns.
struct timespec to_timespec(const FILETIME& ft) {
  std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ticks / ticks_per_second - seconds_1601_to_1970);
  ts.tv_nsec = static_cast<long>(ticks % ticks_per_second * 100);
  return ts;
}

// The inverse of to_timespec, except that nanoseconds below a whole tick are cut off: 250 ns is
// stored as 2 ticks and reads back as 200.
FILETIME to_filetime(const struct timespec& ts) {
  std::int64_t ticks = (static_cast<std::int64_t>(ts.tv_sec) + seconds_1601_to_1970) *
                           ticks_per_second + ts.tv_nsec / 100;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

// `times` is in the order access, write, creation; the creation time fills st_ctim. Fields not
// assigned here stay zero.
void fill(const struct _stat64& from, const FILETIME times[3], struct kolva_posix_stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_dev = from.st_dev;
  st->st_ino = from.st_ino;
  st->st_mode = from.st_mode;
  st->st_nlink = from.st_nlink;
  st->st_rdev = from.st_rdev;
  st->st_size = from.st_size;
  st->st_atim = to_timespec(times[0]);
  st->st_mtim = to_timespec(times[1]);
  st->st_ctim = to_timespec(times[2]);
  st->st_atime = st->st_atim.tv_sec;
  st->st_mtime = st->st_mtim.tv_sec;
  st->st_ctime = st->st_ctim.tv_sec;
}

// A null `times` skips the loop, so both times become the one `now` read above it. UTIME_OMIT
// becomes a null pointer, which SetFileTime takes as "leave unchanged".
int set_times(HANDLE h, const struct timespec times[2]) {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  FILETIME chosen[2];
  const FILETIME* use[2] = {&now, &now};
  for (int i = 0; i < 2 && times != nullptr; ++i) {
    if (times[i].tv_nsec == UTIME_OMIT) {
      use[i] = nullptr;
    } else if (times[i].tv_nsec != UTIME_NOW) {
      chosen[i] = to_filetime(times[i]);
      use[i] = &chosen[i];
    }
  }
  if (!::SetFileTime(h, nullptr, use[0], use[1])) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

int kolva_posix_stat(const char* path, struct kolva_posix_stat* st) {
  struct _stat64 s;
  if (::_stat64(path, &s) != 0) return -1;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
    errno = ENOENT;
    return -1;
  }
  FILETIME times[3] = {data.ftLastAccessTime, data.ftLastWriteTime, data.ftCreationTime};
  fill(s, times, st);
  return 0;
}

int kolva_posix_fstat(int fd, struct kolva_posix_stat* st) {
  struct _stat64 s;
  if (::_fstat64(fd, &s) != 0) return -1;
  FILETIME times[3];
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  // GetFileTime hands out creation, access, write, hence the indexes that put them in fill's
  // order.
  if (!::GetFileTime(h, &times[2], &times[0], &times[1])) {
    errno = EBADF;
    return -1;
  }
  fill(s, times, st);
  return 0;
}

int utimensat(int dirfd, const char* path, const struct timespec times[2], int) {
  if (dirfd != AT_FDCWD) {
    errno = EINVAL;
    return -1;
  }
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory could not be opened.
  HANDLE h = ::CreateFileA(path, FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ENOENT;
    return -1;
  }
  int r = set_times(h, times);
  ::CloseHandle(h);
  return r;
}

int futimens(int fd, const struct timespec times[2]) {
  return set_times(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), times);
}

int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return 0;
  return ::_putenv_s(name, value) == 0 ? 0 : -1;
}

// An empty value removes the variable from the environment.
int unsetenv(const char* name) { return ::_putenv_s(name, "") == 0 ? 0 : -1; }

char* mkdtemp(char* pattern) {
  std::size_t n = std::strlen(pattern);
  if (n < 6 || std::strcmp(pattern + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned seed = ::GetTickCount() ^ (::GetCurrentProcessId() << 16);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    for (std::size_t i = n - 6; i < n; ++i) {
      // The generator's state is static, so later calls go on from it instead of repeating names.
      // The letter comes from the upper bits, as the low bits of such a generator repeat quickly.
      seed = seed * 1103515245u + 12345u;
      pattern[i] = letters[(seed >> 16) % (sizeof letters - 1)];
    }
    // Creating the directory is itself the test for a free name; only EEXIST is worth another try.
    if (::_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

int pipe(int fds[2]) { return ::_pipe(fds, 65536, _O_BINARY); }

pid_t fork(void) {
  errno = ENOSYS;
  return -1;
}

pid_t waitpid(pid_t, int* status, int) {
  if (status != nullptr) *status = 0x7f;  // neither exited nor signalled
  errno = ECHILD;
  return -1;
}

}  // extern "C"
