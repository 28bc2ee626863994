// Files on Windows with DOS behaviour: sharing modes, text conventions and
// byte-range locks, all three enforced by Windows itself.
//
// Sharing modes go to _sopen unchanged in meaning: deny-write becomes
// _SH_DENYWR, every other mode _SH_DENYNO. Windows checks the sharing of an
// open before it empties a file, so a refused "w" open leaves the file alone.
//
// Locks are LockFileEx locks on the handle beneath the stream. Like DOS locks
// they belong to the open handle, fail at once when taken elsewhere, and
// are mandatory: other handles cannot read or write the locked bytes.
//
// Text written goes through the C run-time's own text mode (LF becomes
// CR LF). Text read does not: the run-time keeps a carriage return that no
// line feed follows, where DOS drops every one. A text stream opened for
// reading therefore reads a translated copy of the file, taken when it is
// opened, in a temporary file deleted on close; the file itself stays open
// beside it with its sharing mode, and positions count the translated text.
// A text stream for update ("w+") stays with the run-time: it reads back
// only what it wrote itself.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "platform/platform.h"
#include "platform/win/win.h"

namespace platform {
namespace {

// Windows error codes are the DOS codes, but a missing directory (3) must
// read as a missing file (2), as callers test only for 2.
int dos_error(unsigned long os_error, int err) {
  switch (os_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return error_not_found;
    case ERROR_TOO_MANY_OPEN_FILES:
      return error_too_many_open;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return error_sharing_violation;
    case ERROR_ACCESS_DENIED:
      return error_access_denied;
    case ERROR_WRITE_PROTECT:
      return error_write_protected;
    case 0:
      break;  // the run-time failed before asking Windows
    default:
      return error_general_failure;
  }
  switch (err) {
    case ENOENT:
      return error_not_found;
    case EMFILE:
    case ENFILE:
      return error_too_many_open;
    case EACCES:
      return error_access_denied;
    case EROFS:
      return error_write_protected;
    default:
      return error_general_failure;
  }
}

int open_flags(const Mode& m) {
  int access = m.plus ? _O_RDWR : m.kind == 'r' ? _O_RDONLY : _O_WRONLY;
  switch (m.kind) {
    case 'w':
      return access | _O_CREAT | (m.exclusive ? _O_EXCL : _O_TRUNC);
    case 'a':
      return access | _O_CREAT | _O_APPEND;
    default:
      return access;
  }
}

// A read-write stream on a new temporary file that Windows deletes on close.
std::FILE* temporary_stream() {
  char dir[MAX_PATH + 1];
  DWORD n = ::GetTempPathA(sizeof dir, dir);
  if (n == 0 || n > MAX_PATH) return nullptr;
  char name[MAX_PATH + 1];
  if (::GetTempFileNameA(dir, "kol", 0, name) == 0) return nullptr;
  HANDLE h = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ::DeleteFileA(name);
    return nullptr;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return nullptr;
  }
  std::FILE* stream = ::_fdopen(fd, "w+b");
  if (stream == nullptr) ::_close(fd);
  return stream;
}

// The text of the file behind fd read with DOS conventions: every carriage
// return dropped, the text over at the first Ctrl-Z. Returned rewound.
std::FILE* translated_copy(int fd) {
  std::FILE* copy = temporary_stream();
  if (copy == nullptr) return nullptr;
  char raw[16384];
  std::string text;
  bool ended = false;
  while (!ended) {
    int got = ::_read(fd, raw, sizeof raw);
    if (got < 0) {
      std::fclose(copy);
      return nullptr;
    }
    if (got == 0) break;
    text.clear();
    for (int i = 0; i < got; ++i) {
      if (raw[i] == 0x1A) {
        ended = true;
        break;
      }
      if (raw[i] != '\r') text.push_back(raw[i]);
    }
    if (std::fwrite(text.data(), 1, text.size(), copy) != text.size()) {
      std::fclose(copy);
      return nullptr;
    }
  }
  if (std::fseek(copy, 0, SEEK_SET) != 0) {
    std::fclose(copy);
    return nullptr;
  }
  return copy;
}

}  // namespace

namespace host {

File open(const char* name, const char* mode, int share, int* error) {
  forget_failure();
  auto fail = [error](int code) {
    if (error != nullptr) *error = code;
    return File();
  };
  Mode m = parse_mode(mode);
  if (!m.ok) return fail(error_access_denied);
  bool translate = m.text && !m.writes();
  int flags = open_flags(m) | _O_NOINHERIT | (m.text && !translate ? _O_TEXT : _O_BINARY);
  int shflag = share == share_mode_deny_write ? _SH_DENYWR : _SH_DENYNO;
  std::string path = host_path(name);
  errno = 0;
  _doserrno = 0;
  int fd = ::_sopen(path.c_str(), flags, shflag, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    // The reason goes with the code, for the text shown above.
    if (_doserrno != 0)
      note_windows_error(_doserrno);
    else
      note_errno(errno);
    return fail(dos_error(_doserrno, errno));
  }

  std::FILE* stream = nullptr;
  if (translate) {
    stream = translated_copy(fd);
  } else {
    std::string cmode(1, m.kind);
    if (m.plus) cmode += '+';
    cmode += m.text ? 't' : 'b';
    stream = ::_fdopen(fd, cmode.c_str());
  }
  if (stream == nullptr) {
    int e = errno;
    ::_close(fd);
    note_errno(e);
    return fail(dos_error(0, e));
  }
  return make_file(stream, fd, translate, !m.writes(), name);
}

int close_descriptor(int fd) { return ::_close(fd); }

int sync_descriptor(int fd) { return ::_commit(fd); }

std::int64_t tell(std::FILE* stream) { return ::_ftelli64(stream); }

bool seek(std::FILE* stream, std::int64_t offset, Origin origin) {
  return ::_fseeki64(stream, offset, origin == Origin::end ? SEEK_END : SEEK_SET) == 0;
}

// Windows refuses reads and writes of bytes that another handle locked, as
// DOS did; a buffered read that reaches into such a range fails whole and is
// retried by the record layer. (Wine keeps the locks but not this refusal.)
bool lock_range(const Handle& h, std::uint32_t offset, std::uint32_t length) {
  HANDLE file = win::handle_of(h);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  at.Offset = offset;
  return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0,
                      &at) != 0;
}

bool release_range(const Handle& h, std::uint32_t offset, std::uint32_t length) {
  HANDLE file = win::handle_of(h);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  at.Offset = offset;
  return ::UnlockFileEx(file, 0, length, 0, &at) != 0;
}

}  // namespace host
}  // namespace platform
