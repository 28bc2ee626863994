// Streams on Windows with DOS behaviour: sharing modes, text conventions and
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
#include <vector>

#include "platform/platform.h"
#include "platform/win/win.h"

namespace platform {
namespace {

struct Entry {
  std::FILE* stream;
  int fd;        // the file itself
  bool own_fd;   // fd lies beneath a translated copy and is closed apart
  bool held = false;  // survives close_all_streams
};

std::vector<Entry>& registry() {
  static std::vector<Entry> entries;
  return entries;
}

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
    case 0:
      break;  // the run-time failed before asking Windows
    default:
      return error_access_denied;
  }
  switch (err) {
    case ENOENT:
      return error_not_found;
    case EMFILE:
    case ENFILE:
      return error_too_many_open;
    default:
      return error_access_denied;
  }
}

struct Mode {
  int flags = 0;
  bool text = true;
  bool writes = false;
  bool ok = false;
};

Mode parse_mode(const char* mode) {
  Mode m;
  if (mode == nullptr || *mode == '\0') return m;
  bool plus = std::strchr(mode, '+') != nullptr;
  m.text = std::strchr(mode, 'b') == nullptr;
  switch (mode[0]) {
    case 'r':
      m.flags = plus ? _O_RDWR : _O_RDONLY;
      break;
    case 'w':
      m.flags = (plus ? _O_RDWR : _O_WRONLY) | _O_CREAT;
      m.flags |= std::strchr(mode, 'x') != nullptr ? _O_EXCL : _O_TRUNC;
      break;
    case 'a':
      m.flags = (plus ? _O_RDWR : _O_WRONLY) | _O_CREAT | _O_APPEND;
      break;
    default:
      return m;
  }
  m.writes = mode[0] != 'r' || plus;
  m.ok = true;
  return m;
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

void close_entry(const Entry& e, int* result) {
  if (std::fclose(e.stream) != 0) *result = -1;
  if (e.own_fd && ::_close(e.fd) != 0) *result = -1;
}

}  // namespace

namespace win {

std::FILE* open(const char* name, const char* mode, int share, int* error) {
  auto fail = [error](int code) -> std::FILE* {
    if (error != nullptr) *error = code;
    return nullptr;
  };
  Mode m = parse_mode(mode);
  if (!m.ok) return fail(error_access_denied);
  bool translate = m.text && !m.writes;
  int flags = m.flags | _O_NOINHERIT | (m.text && !translate ? _O_TEXT : _O_BINARY);
  int shflag = share == share_mode_deny_write ? _SH_DENYWR : _SH_DENYNO;
  std::string path = host_path(name);
  errno = 0;
  _doserrno = 0;
  int fd = ::_sopen(path.c_str(), flags, shflag, _S_IREAD | _S_IWRITE);
  if (fd < 0) return fail(dos_error(_doserrno, errno));

  std::FILE* stream = nullptr;
  if (translate) {
    stream = translated_copy(fd);
  } else {
    std::string cmode;
    cmode += mode[0];
    if (std::strchr(mode, '+') != nullptr) cmode += '+';
    cmode += m.text ? 't' : 'b';
    stream = ::_fdopen(fd, cmode.c_str());
  }
  if (stream == nullptr) {
    int e = errno;
    ::_close(fd);
    return fail(dos_error(0, e));
  }
  registry().push_back(Entry{stream, fd, translate, false});
  return stream;
}

int close(std::FILE* stream) {
  auto& entries = registry();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->stream == stream) {
      Entry e = *it;
      entries.erase(it);
      int result = 0;
      close_entry(e, &result);
      return result;
    }
  }
  return std::fclose(stream);
}

int stream_fd(std::FILE* stream) {
  for (const Entry& e : registry())
    if (e.stream == stream) return e.fd;
  return stream == nullptr ? -1 : ::_fileno(stream);
}

void* stream_handle(std::FILE* stream) {
  int fd = stream_fd(stream);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace win

void close_all_streams() {
  auto& entries = registry();
  std::vector<Entry> held;
  while (!entries.empty()) {
    Entry e = entries.back();
    entries.pop_back();
    int ignored = 0;
    if (e.held)
      held.push_back(e);
    else
      close_entry(e, &ignored);
  }
  entries = held;
}

int open_stream_count() {
  int n = 0;
  for (const Entry& e : registry()) n += e.held ? 0 : 1;
  return n;
}

void hold_stream(std::FILE* stream) {
  for (Entry& e : registry())
    if (e.stream == stream) e.held = true;
}

std::int64_t tell(std::FILE* stream) { return ::_ftelli64(stream); }

bool seek(std::FILE* stream, std::int64_t offset) {
  return ::_fseeki64(stream, offset, SEEK_SET) == 0;
}

}  // namespace platform
