// The host-wide lock of a directory on Windows. A directory takes no
// byte-range lock, and any file made in it would stand in the door's way,
// so the lock is a name that only one process of the host may hold at a
// time: the first and only
// instance of a named pipe, named after the directory's volume serial number
// and file index, the same however the directory is spelt. Pipe names are
// one for the whole machine, across sessions and users; Windows gives the
// name up when the handle is closed, and when the process ends however it
// ends. Nothing is ever read from the pipe: it stands for its name only.
#include <windows.h>

#include <cstdio>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform::host {

int lock_host_wide(const char* host_dir, HostLock* lock) {
  FileStatus st;
  if (int e = status(host_dir, true, &st); e != 0) return e;
  if (st.kind != FileKind::directory) return error_not_found;
  char name[80];
  std::snprintf(name, sizeof name, "\\\\.\\pipe\\kolva-directory-%08llx-%016llx",
                static_cast<unsigned long long>(st.volume),
                static_cast<unsigned long long>(st.index));
  HANDLE h = ::CreateNamedPipeA(name, PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 0, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    note_windows_error(e);
    // The name is taken: the pipe of another holder stands.
    return e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY ? error_sharing_violation
                                                            : error_access_denied;
  }
  *lock = HostLock(reinterpret_cast<std::intptr_t>(h));
  return 0;
}

void unlock_host_wide(HostLock& lock) {
  if (lock) ::CloseHandle(reinterpret_cast<HANDLE>(lock.release()));
}

}  // namespace platform::host
