// The few POSIX calls that the tests use, for the Windows build of the tests
// only; force-included into every test source there, so that test files
// written for POSIX compile unchanged. Environment, temporary directories,
// pipes, stat() with st_mtim and utimensat() work as on POSIX, at the 100 ns
// steps of Windows file times. There is no fork(): it fails with ENOSYS, and
// the tests that need a forked child skip themselves on Windows.
#pragma once
#ifdef _WIN32

// localtime_r and gmtime_r come with the thread-safe functions of MinGW.
#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L
#endif

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

// struct stat of the C run-time has no st_mtim: tests get one that has.
#define stat kolva_posix_stat
#define fstat kolva_posix_fstat
#define lstat kolva_posix_stat

#define AT_FDCWD (-100)
#define UTIME_NOW ((1L << 30) - 1L)
#define UTIME_OMIT ((1L << 30) - 2L)

#ifdef __cplusplus
extern "C" {
#endif

struct kolva_posix_stat {
  unsigned st_dev;
  unsigned short st_ino;
  unsigned short st_mode;
  short st_nlink;
  short st_uid;
  short st_gid;
  unsigned st_rdev;
  long long st_size;
  time_t st_atime;
  time_t st_mtime;
  time_t st_ctime;
  struct timespec st_atim;
  struct timespec st_mtim;
  struct timespec st_ctim;
};

int kolva_posix_stat(const char* path, struct kolva_posix_stat* st);
int kolva_posix_fstat(int fd, struct kolva_posix_stat* st);
int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags);
int futimens(int fd, const struct timespec times[2]);

int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
char* mkdtemp(char* pattern);
int pipe(int fds[2]);
pid_t fork(void);
pid_t waitpid(pid_t pid, int* status, int options);

#ifdef __cplusplus
}
#endif

#endif  // _WIN32
