// The host-wide lock of a directory on POSIX: flock on the directory itself. It belongs to
// the directory's inode, so every path to it (links, drive maps, bind
// mounts) meets the same lock, and it needs no more than the right to read
// the directory, whoever owns it. The kernel gives it up when the process
// ends, however it ends. Nothing is created in the directory.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform::host {

int lock_host_wide(const char* host_dir, HostLock* lock) {
  int fd = ::open(host_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    note_errno(e);
    return e == ENOENT || e == ENOTDIR ? error_not_found : error_access_denied;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    note_errno(e);
    return e == EWOULDBLOCK ? error_sharing_violation : error_access_denied;
  }
  *lock = HostLock(fd);
  return 0;
}

// Closing the descriptor gives the lock up.
void unlock_host_wide(HostLock& lock) {
  if (lock) ::close(static_cast<int>(lock.release()));
}

}  // namespace platform::host
