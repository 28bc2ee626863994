// Files on POSIX with DOS behaviour: sharing modes, text conventions and
// byte-range locks. POSIX here means Linux with glibc: open-file-description
// locks and fopencookie are both Linux's own.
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
//
// DOSBox-X (with SHARE) marks a DOS open's sharing mode
// with a classic process-associated lock on byte 2^32 of the host file: a
// shared lock for deny-write (or a read-only deny-all), an exclusive one for
// deny-read and deny-all. Before it grants a DOS open it looks at that byte:
// any lock there refuses an open for writing, an exclusive one an open for
// reading. An open here honours those marks the same way, told from our own
// (open-file-description locks, reported with no process) by their process,
// and an open for writing holds a shared lock on that byte itself, which
// DOSBox-X refuses its deny-write, deny-all and writing opens on, and which
// our own opens see as ours and pass over.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform {
namespace {

constexpr off_t writer_sentinel = off_t{1} << 40;
constexpr off_t deny_write_sentinel = writer_sentinel + 1;
// Where DOSBox-X keeps a DOS open's sharing mode.
constexpr off_t dos_share_marker = off_t{1} << 32;

int dos_error(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return error_not_found;
    case EMFILE:
    case ENFILE:
      return error_too_many_open;
    case EACCES:
    case EPERM:
      return error_access_denied;
    case EROFS:
      return error_write_protected;
    default:
      return error_general_failure;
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

// The strongest lock a process-associated lock (a DOS program's, through
// its emulator) holds on the byte, read from the kernel's list of locks:
// F_WRLCK, F_RDLCK or F_UNLCK. Asked only when another open's shared lock
// may hide one, since one query shows only one of the locks on a byte.
// `*one_pass` tells whether the kernel made the whole list in one go.
short classic_lock_in_list_once(const struct stat& st, off_t offset, bool* one_pass) {
  *one_pass = false;
  int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return F_UNLCK;
  std::string list;
  std::size_t first = 0;
  for (int reads = 0;; ++reads) {
    char chunk[65536];
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    list.append(chunk, static_cast<std::size_t>(got));
    if (reads == 0) first = static_cast<std::size_t>(got);
  }
  ::close(fd);
  // The kernel makes at most a page of lines in one read, and a read that
  // stops short of a page by more than a line's length (under 130 bytes,
  // the longest numbers in it) ran to the list's end: that reading was made
  // in one go.
  static const long page = ::sysconf(_SC_PAGESIZE);
  *one_pass = list.size() == first && page > 0 && first + 160 < static_cast<std::size_t>(page);
  short found = F_UNLCK;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(at, end - at);
    at = end + 1;
    char kind[16], advice[16], type[16];
    long pid = 0;
    unsigned maj = 0, min = 0;
    unsigned long long inode = 0;
    char start[32], last[32];
    // "1: POSIX  ADVISORY  READ 1234 08:01:5678 4294967296 4294967296";
    // a waiting lock's line has "->" after the number and is passed over.
    if (std::sscanf(line.c_str(), "%*[^:]: %15s %15s %15s %ld %x:%x:%llu %31s %31s", kind, advice,
                    type, &pid, &maj, &min, &inode, start, last) != 9)
      continue;
    if (std::strcmp(kind, "POSIX") != 0 || pid == ::getpid()) continue;
    if (maj != major(st.st_dev) || min != minor(st.st_dev) || inode != st.st_ino) continue;
    long long from = std::strtoll(start, nullptr, 10);
    long long to = std::strcmp(last, "EOF") == 0 ? -1 : std::strtoll(last, nullptr, 10);
    if (from > offset || (to != -1 && to < offset)) continue;
    if (std::strcmp(type, "WRITE") == 0) found = F_WRLCK;
    else if (found == F_UNLCK) found = F_RDLCK;
  }
  return found;
}

// The kernel hands a longer list out a page at a time and lets go of it
// between pages, so a lock removed elsewhere meanwhile shifts the rest and a
// line can be passed over. What is passed over in one reading is seen in the
// next; a list made in one go passes nothing over.
short classic_lock_in_list(const struct stat& st, off_t offset) {
  for (int reading = 0; reading < 8; ++reading) {
    bool one_pass = false;
    short found = classic_lock_in_list_once(st, offset, &one_pass);
    if (found != F_UNLCK || one_pass) return found;
  }
  return F_UNLCK;
}

// The sharing mark a DOS program holds on the file through its emulator:
// F_WRLCK, F_RDLCK or F_UNLCK.
// One probe tells all but one case: an exclusive lock on the byte is the
// only lock there (whoever holds it: ours are never exclusive), so it is the
// one shown; a shared one shown is a DOS program's when it has a process.
short dos_share_mark(int fd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;  // meets any mark
  fl.l_whence = SEEK_SET;
  fl.l_start = dos_share_marker;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return F_UNLCK;
  if (fl.l_type == F_WRLCK || fl.l_pid > 0) return fl.l_type;
  // One of our own marks was shown; a DOS program's may lie beside it.
  struct stat st;
  if (::fstat(fd, &st) != 0) return F_UNLCK;
  return classic_lock_in_list(st, dos_share_marker);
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
  for (;;) {
    ssize_t got = ::read(c->fd, out, size);
    if (got <= 0) return got;
    size_t n = static_cast<size_t>(got);
    if (const void* z = std::memchr(out, 0x1A, n)) {
      n = static_cast<size_t>(static_cast<const char*>(z) - out);
      c->ended = true;
    }
    // The carriage returns go; what lies between them moves up in blocks.
    char* cr = static_cast<char*>(std::memchr(out, '\r', n));
    if (cr != nullptr) {
      char* to = cr;
      const char* from = cr + 1;
      const char* end = out + n;
      while (from < end) {
        const char* next = static_cast<const char*>(std::memchr(from, '\r', static_cast<size_t>(end - from)));
        const char* stop = next != nullptr ? next : end;
        std::memmove(to, from, static_cast<size_t>(stop - from));
        to += stop - from;
        from = stop + (next != nullptr ? 1 : 0);
      }
      n = static_cast<size_t>(to - out);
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

int open_flags(const Mode& m) {
  int access = (m.plus ? O_RDWR : m.kind == 'r' ? O_RDONLY : O_WRONLY) | (m.no_link ? O_NOFOLLOW : 0);
  switch (m.kind) {
    case 'w':
      // "x": a new file only; O_EXCL also refuses a link standing there.
      // Emptying waits for the sharing check (see open).
      return access | O_CREAT | (m.exclusive ? O_EXCL : 0);
    case 'a':
      return access | O_CREAT | O_APPEND;
    default:
      return access;
  }
}

}  // namespace

namespace host {

File open(const char* name, const char* mode, int share, int* error) {
  forget_failure();
  auto fail = [error](int code) {
    if (error != nullptr) *error = code;
    return File();
  };
  // The reason goes with the code, for the text shown above.
  auto fail_errno = [&fail](int err) {
    note_errno(err);
    return fail(dos_error(err));
  };
  Mode m = parse_mode(mode);
  if (!m.ok) return fail(error_access_denied);
  int flags = open_flags(m);
  // The sharing marks are shared locks, which POSIX refuses on a write-only
  // descriptor: a write-only mode is opened for reading too where it can be.
  // O_NONBLOCK: a FIFO standing under a DOS name must not hold the open for
  // ever; it is refused below like every file that is not a regular one.
  auto open_path = [flags](const std::string& path) {
    int fd = -1;
    if ((flags & O_ACCMODE) == O_WRONLY) {
      fd = ::open(path.c_str(), (flags & ~O_ACCMODE) | O_RDWR | O_CLOEXEC | O_NONBLOCK, 0666);
      if (fd < 0 && errno != EACCES && errno != EPERM) return fd;
    }
    return fd >= 0 ? fd : ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  };
  int fd = on_host_path(name, open_path);
  if (fd < 0) return fail_errno(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    note_reason("not a regular file");
    return fail(error_access_denied);
  }
  // Of the flags F_SETFL sets, only O_APPEND was asked for: O_NONBLOCK goes.
  ::fcntl(fd, F_SETFL, flags & O_APPEND);

  bool deny_write = share == share_mode_deny_write;
  bool marks = true;
  if (m.writes()) marks = set_lock(fd, F_RDLCK, writer_sentinel, 1);
  // Our writing shown where a DOS program's emulator looks.
  if (marks && m.writes()) marks = set_lock(fd, F_RDLCK, dos_share_marker, 1);
  if (marks && deny_write) marks = set_lock(fd, F_RDLCK, deny_write_sentinel, 1);
  bool conflict = (m.writes() && marked_by_other(fd, deny_write_sentinel)) ||
                  (deny_write && marked_by_other(fd, writer_sentinel));
  // Where OFD locks are missing the marks cannot be kept; open all the same.
  if (marks && conflict) {
    ::close(fd);
    note_reason("sharing violation: another program has it open and keeps others from writing");
    return fail(error_sharing_violation);
  }
  // A DOS program's sharing mode, as its emulator would judge ours; looked
  // at once our own mark is there, so that a DOS open and ours that race
  // do not both pass unseen.
  short dos_mark = dos_share_mark(fd);
  if (dos_mark == F_WRLCK || (dos_mark == F_RDLCK && m.writes())) {
    ::close(fd);
    note_reason(dos_mark == F_WRLCK
                    ? "sharing violation: a DOS program has it open and keeps others out"
                    : "sharing violation: a DOS program has it open and keeps others from writing");
    return fail(error_sharing_violation);
  }

  // Emptying waits for the sharing check: a deny-write holder's file survives.
  if (m.kind == 'w' && !m.exclusive && ::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return fail_errno(e);
  }

  std::string cmode(1, m.kind);
  if (m.plus) cmode += '+';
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
    return fail_errno(e);
  }
  return make_file(stream, fd, false, !m.writes(), name);
}

int close_descriptor(int fd) { return ::close(fd); }

int sync_descriptor(int fd) { return ::fsync(fd); }

std::int64_t tell(std::FILE* stream) { return ::ftello(stream); }

bool seek(std::FILE* stream, std::int64_t offset, Origin origin) {
  return ::fseeko(stream, static_cast<off_t>(offset), origin == Origin::end ? SEEK_END : SEEK_SET) ==
         0;
}

bool lock_range(const Handle& h, std::uint32_t offset, std::uint32_t length) {
  // POSIX refuses an exclusive lock through a read-only descriptor; a shared
  // one still keeps out every exclusive locker, which is all a reader needs.
  return set_lock(h.fd, h.read_only ? F_RDLCK : F_WRLCK, offset, length);
}

bool release_range(const Handle& h, std::uint32_t offset, std::uint32_t length) {
  return set_lock(h.fd, F_UNLCK, offset, length);
}

}  // namespace host
}  // namespace platform
