// The few POSIX calls that the tests use, for the Windows build of the tests
// only; force-included into every test source there, so that test files
// written for POSIX compile unchanged. Environment, temporary directories and
// pipes work as on POSIX. There is no fork(): it fails with ENOSYS, and the
// tests that need a forked child skip themselves on Windows.
#pragma once
#ifdef _WIN32

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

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
