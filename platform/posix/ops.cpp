// The table of real operating-system functions on POSIX, and the small
// services that need no state: lengths, times, pauses, deleting, the clock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace platform {
namespace {

std::size_t read_stream(void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
  return std::fread(buffer, size, count, stream);
}

std::size_t write_stream(const void* buffer, std::size_t size, std::size_t count,
                         std::FILE* stream) {
  return std::fwrite(buffer, size, count, stream);
}

int flush_stream(std::FILE* stream) { return std::fflush(stream); }

int sync_stream(std::FILE* stream) {
  if (std::fflush(stream) != 0) return -1;
  int fd = posix::stream_fd(stream);
  return fd < 0 ? -1 : ::fsync(fd);
}

std::int64_t file_length(std::FILE* stream) {
  int fd = posix::stream_fd(stream);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

void pause_ms(unsigned milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Byte-range locking is there when the kernel keeps open-file-description locks.
bool share_check() {
  static int known = -1;
  if (known < 0) {
    std::FILE* probe = std::tmpfile();
    known = 0;
    if (probe != nullptr) {
      struct flock fl;
      std::memset(&fl, 0, sizeof fl);
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = 1;
      known = ::fcntl(::fileno(probe), F_OFD_SETLK, &fl) == 0 ? 1 : 0;
      std::fclose(probe);
    }
  }
  return known == 1;
}

int remove_file(const char* name) { return ::unlink(host_path(name).c_str()); }

bool get_file_time(std::FILE* stream, FileTime* time) {
  int fd = posix::stream_fd(stream);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  time->seconds = st.st_mtim.tv_sec;
  time->nanoseconds = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
  return true;
}

bool set_file_time(std::FILE* stream, const FileTime& time) {
  int fd = posix::stream_fd(stream);
  if (fd < 0) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the time of last access stays
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = time.nanoseconds;
  return ::futimens(fd, times) == 0;
}

LocalTime local_time() {
  std::time_t now = std::time(nullptr);
  std::tm tm;
  ::localtime_r(&now, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

}  // namespace

Ops real_ops() {
  Ops o;
  o.open = posix::open;
  o.close = posix::close;
  o.read = read_stream;
  o.write = write_stream;
  o.flush = flush_stream;
  o.sync = sync_stream;
  o.lock_range = posix::lock_range;
  o.release_range = posix::release_range;
  o.file_length = file_length;
  o.pause_ms = pause_ms;
  o.share_check = share_check;
  o.remove = remove_file;
  o.get_file_time = get_file_time;
  o.set_file_time = set_file_time;
  o.local_time = local_time;
  o.run_command = posix::run_command;
  return o;
}

Ops ops = real_ops();

void reset_ops() { ops = real_ops(); }

// POSIX programs take only --help and -h: "/?" is a path here.
const char* native_help_switch() { return nullptr; }

}  // namespace platform
