// Streams on POSIX with DOS behaviour: sharing modes, text conventions and
// byte-range locks.
//
// Locks are open-file-description locks (F_OFD_SETLK). Classic fcntl locks
// belong to the process: two opens in one process never conflict, and
// closing any descriptor of a file drops all of the process's locks on it.
// DOS locks belong to the open handle, and so do OFD locks.
//
// Sharing modes do not exist on POSIX. Each open marks what it does with
// shared OFD locks on two sentinel bytes far beyond every 32-bit record
// offset: a writer holds the "writer" byte, a deny-write open the
// "deny-write" byte. An open first takes its marks, then looks for a
// conflicting mark of another open, and backs out when it finds one. Two
// conflicting opens that race therefore may both back out, but never both
// succeed; the caller retries. Only opens through this layer see the marks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace platform {
namespace {

constexpr off_t writer_sentinel = off_t{1} << 40;
constexpr off_t deny_write_sentinel = writer_sentinel + 1;

struct Entry {
  std::FILE* stream;
  int fd;
  bool readable_only;
  bool held = false;  // survives close_all_streams
};

std::vector<Entry>& registry() {
  static std::vector<Entry> entries;
  return entries;
}

int dos_error(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return error_not_found;
    case EMFILE:
    case ENFILE:
      return error_too_many_open;
    default:
      return error_access_denied;
  }
}

bool set_lock(int fd, short type, off_t offset, off_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when an open other than fd's holds a lock on the byte.
bool marked_by_other(int fd, off_t offset) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;  // a probe: any lock of another open conflicts with it
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// --- DOS text streams -------------------------------------------------------
// Reading drops every carriage return and ends at a Ctrl-Z; writing turns each
// line feed into CR LF. Positions are raw file offsets, as on DOS.

struct TextCookie {
  int fd;
  bool ended;  // a Ctrl-Z was met: the text is over for good
};

ssize_t text_read(void* cookie, char* out, size_t size) {
  auto* c = static_cast<TextCookie*>(cookie);
  if (c->ended || size == 0) return 0;
  std::vector<char> raw(size);
  for (;;) {
    ssize_t got = ::read(c->fd, raw.data(), size);
    if (got <= 0) return got;
    size_t n = 0;
    for (ssize_t i = 0; i < got; ++i) {
      char ch = raw[static_cast<size_t>(i)];
      if (ch == 0x1A) {
        c->ended = true;
        break;
      }
      if (ch != '\r') out[n++] = ch;
    }
    // A chunk of carriage returns only must not look like the end of the file.
    if (n > 0 || c->ended) return static_cast<ssize_t>(n);
  }
}

ssize_t text_write(void* cookie, const char* in, size_t size) {
  auto* c = static_cast<TextCookie*>(cookie);
  std::string out;
  out.reserve(size + size / 8 + 1);
  for (size_t i = 0; i < size; ++i) {
    if (in[i] == '\n') out.push_back('\r');
    out.push_back(in[i]);
  }
  size_t done = 0;
  while (done < out.size()) {
    ssize_t put = ::write(c->fd, out.data() + done, out.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(put);
  }
  return static_cast<ssize_t>(size);
}

int text_seek(void* cookie, off64_t* offset, int whence) {
  auto* c = static_cast<TextCookie*>(cookie);
  off_t at = ::lseek(c->fd, static_cast<off_t>(*offset), whence);
  if (at < 0) return -1;
  *offset = at;
  c->ended = false;
  return 0;
}

int text_close(void* cookie) {
  auto* c = static_cast<TextCookie*>(cookie);
  int r = ::close(c->fd);
  delete c;
  return r;
}

struct Mode {
  int flags = 0;
  bool truncate = false;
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
      m.flags = plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
      // "x": a new file only; O_EXCL also refuses a link standing there.
      if (std::strchr(mode, 'x') != nullptr)
        m.flags |= O_EXCL;
      else
        m.truncate = true;
      break;
    case 'a':
      m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      return m;
  }
  m.writes = (m.flags & O_ACCMODE) != O_RDONLY;
  m.ok = true;
  return m;
}

}  // namespace

namespace posix {

std::FILE* open(const char* name, const char* mode, int share, int* error) {
  auto fail = [error](int code) -> std::FILE* {
    if (error != nullptr) *error = code;
    return nullptr;
  };
  Mode m = parse_mode(mode);
  if (!m.ok) return fail(error_access_denied);
  std::string path = host_path(name);
  // The sharing marks are shared locks, which POSIX refuses on a write-only
  // descriptor: a write-only mode is opened for reading too where it can be.
  // O_NONBLOCK: a FIFO standing under a DOS name must not hold the open for
  // ever; it is refused below like every file that is not a regular one.
  int fd = -1;
  if ((m.flags & O_ACCMODE) == O_WRONLY) {
    fd = ::open(path.c_str(), (m.flags & ~O_ACCMODE) | O_RDWR | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0 && errno != EACCES && errno != EPERM) return fail(dos_error(errno));
  }
  if (fd < 0) fd = ::open(path.c_str(), m.flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return fail(dos_error(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(error_access_denied);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  bool deny_write = share == share_mode_deny_write;
  bool marks = true;
  if (m.writes) marks = set_lock(fd, F_RDLCK, writer_sentinel, 1);
  if (marks && deny_write) marks = set_lock(fd, F_RDLCK, deny_write_sentinel, 1);
  bool conflict = (m.writes && marked_by_other(fd, deny_write_sentinel)) ||
                  (deny_write && marked_by_other(fd, writer_sentinel));
  // Where OFD locks are missing the marks cannot be kept; open all the same.
  if (marks && conflict) {
    ::close(fd);
    return fail(error_sharing_violation);
  }
  // Emptying waits for the sharing check: a deny-write holder's file survives.
  if (m.truncate && ::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return fail(dos_error(e));
  }

  std::string cmode;
  cmode += mode[0];
  if (std::strchr(mode, '+') != nullptr) cmode += '+';
  std::FILE* stream = nullptr;
  if (m.text) {
    auto* cookie = new TextCookie{fd, false};
    cookie_io_functions_t io{text_read, text_write, text_seek, text_close};
    stream = ::fopencookie(cookie, cmode.c_str(), io);
    if (stream == nullptr) delete cookie;
  } else {
    cmode += 'b';
    stream = ::fdopen(fd, cmode.c_str());
  }
  if (stream == nullptr) {
    int e = errno;
    ::close(fd);
    return fail(dos_error(e));
  }
  registry().push_back(Entry{stream, fd, !m.writes, false});
  return stream;
}

int close(std::FILE* stream) {
  auto& entries = registry();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->stream == stream) {
      entries.erase(it);
      break;
    }
  }
  return std::fclose(stream);
}

bool lock_range(std::FILE* stream, std::uint32_t offset, std::uint32_t length) {
  int fd = stream_fd(stream);
  if (fd < 0) return false;
  // POSIX refuses an exclusive lock through a read-only descriptor; a shared
  // one still keeps out every exclusive locker, which is all a reader needs.
  short type = stream_read_only(stream) ? F_RDLCK : F_WRLCK;
  return set_lock(fd, type, offset, length);
}

bool release_range(std::FILE* stream, std::uint32_t offset, std::uint32_t length) {
  int fd = stream_fd(stream);
  if (fd < 0) return false;
  return set_lock(fd, F_UNLCK, offset, length);
}

int stream_fd(std::FILE* stream) {
  for (const Entry& e : registry())
    if (e.stream == stream) return e.fd;
  return stream == nullptr ? -1 : ::fileno(stream);
}

bool stream_read_only(std::FILE* stream) {
  for (const Entry& e : registry())
    if (e.stream == stream) return e.readable_only;
  int fd = stream == nullptr ? -1 : ::fileno(stream);
  return fd >= 0 && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
}

}  // namespace posix

void close_all_streams() {
  auto& entries = registry();
  std::vector<Entry> held;
  while (!entries.empty()) {
    Entry e = entries.back();
    entries.pop_back();
    if (e.held)
      held.push_back(e);
    else
      std::fclose(e.stream);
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

std::int64_t tell(std::FILE* stream) { return ::ftello(stream); }

bool seek(std::FILE* stream, std::int64_t offset) {
  return ::fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

}  // namespace platform
