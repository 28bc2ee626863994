// POSIX calls for the Windows build of the tests; see posix_compat.h.
#include "posix_compat.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" {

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
  unsigned seed = ::GetTickCount() ^ (::GetCurrentProcessId() << 16);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    for (std::size_t i = n - 6; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      pattern[i] = letters[(seed >> 16) % (sizeof letters - 1)];
    }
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
