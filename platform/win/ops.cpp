// The table of real operating-system functions on Windows, and the services
// that need no state of their own: locks, lengths, times, pauses, deleting,
// the clock.
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/platform.h"
#include "platform/win/win.h"

namespace platform {
namespace {

// FILETIME counts 100 ns ticks from 1601-01-01; FileTime counts from 1970.
constexpr std::int64_t ticks_per_second = 10000000;
constexpr std::int64_t seconds_1601_to_1970 = 11644473600LL;

HANDLE handle_of(std::FILE* stream) { return static_cast<HANDLE>(win::stream_handle(stream)); }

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
  int fd = win::stream_fd(stream);
  return fd < 0 ? -1 : ::_commit(fd);
}

// Windows refuses reads and writes of bytes that another handle locked, as
// DOS did; a buffered read that reaches into such a range fails whole and is
// retried by the record layer. (Wine keeps the locks but not this refusal.)
bool lock_range(std::FILE* stream, std::uint32_t offset, std::uint32_t length) {
  HANDLE h = handle_of(stream);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  at.Offset = offset;
  return ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0,
                      &at) != 0;
}

bool release_range(std::FILE* stream, std::uint32_t offset, std::uint32_t length) {
  HANDLE h = handle_of(stream);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  at.Offset = offset;
  return ::UnlockFileEx(h, 0, length, 0, &at) != 0;
}

std::int64_t file_length(std::FILE* stream) {
  HANDLE h = handle_of(stream);
  LARGE_INTEGER size;
  if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &size)) return -1;
  return size.QuadPart;
}

void pause_ms(unsigned milliseconds) { ::Sleep(milliseconds); }

// Windows always enforces byte-range locks: SHARE is, so to speak, loaded.
bool share_check() { return true; }

int remove_file(const char* name) { return std::remove(host_path(name).c_str()); }

bool get_file_time(std::FILE* stream, FileTime* time) {
  HANDLE h = handle_of(stream);
  FILETIME written;
  if (h == INVALID_HANDLE_VALUE || !::GetFileTime(h, nullptr, nullptr, &written)) return false;
  std::int64_t ticks = (static_cast<std::int64_t>(written.dwHighDateTime) << 32) |
                       written.dwLowDateTime;
  time->seconds = ticks / ticks_per_second - seconds_1601_to_1970;
  time->nanoseconds = static_cast<std::int32_t>(ticks % ticks_per_second * 100);
  return true;
}

// Windows keeps 100 ns; finer parts are dropped.
bool set_file_time(std::FILE* stream, const FileTime& time) {
  HANDLE h = handle_of(stream);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::int64_t ticks =
      (time.seconds + seconds_1601_to_1970) * ticks_per_second + time.nanoseconds / 100;
  if (ticks < 0) return false;
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ::SetFileTime(h, nullptr, nullptr, &written) != 0;
}

LocalTime local_time() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  LocalTime t;
  t.year = now.wYear;
  t.month = now.wMonth;
  t.day = now.wDay;
  t.hour = now.wHour;
  t.minute = now.wMinute;
  t.second = now.wSecond;
  return t;
}

}  // namespace

Ops real_ops() {
  Ops o;
  o.open = win::open;
  o.close = win::close;
  o.read = read_stream;
  o.write = write_stream;
  o.flush = flush_stream;
  o.sync = sync_stream;
  o.lock_range = lock_range;
  o.release_range = release_range;
  o.file_length = file_length;
  o.pause_ms = pause_ms;
  o.share_check = share_check;
  o.remove = remove_file;
  o.get_file_time = get_file_time;
  o.set_file_time = set_file_time;
  o.local_time = local_time;
  o.run_command = win::run_command;
  return o;
}

Ops ops = real_ops();

void reset_ops() { ops = real_ops(); }

// Windows console programs answer "/?" with their help, as DOS ones did.
const char* native_help_switch() { return "/?"; }

}  // namespace platform
