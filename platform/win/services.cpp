// The services of Windows that need no state of their own: lengths, times,
// statuses, pauses, deleting, renaming, free space, the clock.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "platform/platform.h"
#include "platform/win/win.h"

namespace platform {
namespace {

// FILETIME counts 100 ns ticks from 1601-01-01; FileTime counts from 1970.
constexpr std::int64_t ticks_per_second = 10000000;
constexpr std::int64_t seconds_1601_to_1970 = 11644473600LL;

FileTime file_time_of(const FILETIME& written) {
  std::int64_t ticks = (static_cast<std::int64_t>(written.dwHighDateTime) << 32) |
                       written.dwLowDateTime;
  FileTime t;
  t.seconds = ticks / ticks_per_second - seconds_1601_to_1970;
  t.nanoseconds = static_cast<std::int32_t>(ticks % ticks_per_second * 100);
  return t;
}

void fill_status(const BY_HANDLE_FILE_INFORMATION& info, FileStatus* status) {
  DWORD a = info.dwFileAttributes;
  status->kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileKind::link
                 : (a & FILE_ATTRIBUTE_DIRECTORY) != 0   ? FileKind::directory
                 : (a & FILE_ATTRIBUTE_DEVICE) != 0      ? FileKind::other
                                                         : FileKind::regular;
  status->size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  status->written = file_time_of(info.ftLastWriteTime);
  status->volume = info.dwVolumeSerialNumber;
  status->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

int status_error(DWORD e) {
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME
             ? error_not_found
             : error_access_denied;
}

}  // namespace

namespace host {

using win::handle_of;

std::int64_t file_length(const Handle& file) {
  HANDLE h = handle_of(file);
  LARGE_INTEGER size;
  if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &size)) return -1;
  return size.QuadPart;
}

void pause_ms(unsigned milliseconds) { ::Sleep(milliseconds); }

// Windows always enforces byte-range locks: SHARE is, so to speak, loaded.
bool share_check() { return true; }

// Windows refuses to delete a read-only file: kolva deletes only files it
// posted, copies it made, and door files its interpreter copied whole, so it
// clears the attribute first, as "del /f" does.
int remove(const char* name) {
  std::string path = host_path(name);
  if (std::remove(path.c_str()) == 0) return 0;
  int e = errno;
  DWORD a = ::GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_READONLY) == 0) {
    note_errno(e);
    return -1;
  }
  if (!::SetFileAttributesA(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY)) {
    note_windows_error(::GetLastError());
    return -1;
  }
  if (std::remove(path.c_str()) == 0) return 0;
  note_errno(errno);
  ::SetFileAttributesA(path.c_str(), a);
  return -1;
}

// A read-only file stays: `remove`, tried on it alone, clears the attribute.
int remove_path(const char* host_path) { return ::DeleteFileA(host_path) ? 0 : -1; }

bool get_file_time(const Handle& file, FileTime* time) {
  HANDLE h = handle_of(file);
  FILETIME written;
  if (h == INVALID_HANDLE_VALUE || !::GetFileTime(h, nullptr, nullptr, &written)) return false;
  *time = file_time_of(written);
  return true;
}

// Windows keeps 100 ns; finer parts are dropped.
bool set_file_time(const Handle& file, const FileTime& time) {
  HANDLE h = handle_of(file);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::int64_t ticks =
      (time.seconds + seconds_1601_to_1970) * ticks_per_second + time.nanoseconds / 100;
  if (ticks < 0) return false;
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
  written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ::SetFileTime(h, nullptr, nullptr, &written) != 0;
}

// A new file inherits its directory's permissions from Windows itself;
// there is no owner or group of the POSIX kind to hand on.
int take_after(const Handle&, const char*, Likeness) { return 0; }

// A handle that only asks for attributes opens whatever sharing others hold;
// backup semantics let it open a directory too.
int status(const char* host, bool follow_link, FileStatus* status) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = ::CreateFileA(host, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return status_error(::GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  DWORD e = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) return status_error(e);
  fill_status(info, status);
  return 0;
}

int file_status(const Handle& file, FileStatus* status) {
  HANDLE h = handle_of(file);
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h, &info))
    return error_access_denied;
  fill_status(info, status);
  return 0;
}

int rename(const char* from, const char* to) {
  return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ? 0 : -1;
}

int rename_new(const char* from, const char* to) {
  return ::MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) != 0 ? 0 : -1;
}

// Windows refuses to replace a file that a program holds open without
// FILE_SHARE_DELETE, as every open of this layer holds it: an editor cannot
// rename a new kolva.cfg over the one whose bytes are locked, so those locks
// already stay with the name. Nothing to take here.
bool lock_directory(const char*, std::uint32_t slot, DirectoryLock* lock) {
  *lock = DirectoryLock();
  lock->handle = 0;
  lock->slot = slot;
  return true;
}

void unlock_directory(DirectoryLock& lock) { lock.handle = -1; }

// NTFS writes its directory changes through its own log; a directory
// handle cannot be flushed without administrator rights.
int sync_directory(const char*) { return 0; }

std::int64_t free_space(const char* host_dir) {
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExA(host_dir, &available, nullptr, nullptr)) return -1;
  return static_cast<std::int64_t>(available.QuadPart);
}

// Whether Windows lets kolva delete a file in a directory is a matter of its
// access lists, which nothing short of trying answers; the check after the
// collection ("Door file not deleted") finds a door that refuses it.
bool may_change(const char* host_dir) {
  DWORD a = ::GetFileAttributesA(host_dir);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Only opening tells what the access lists allow; a file another program
// holds open is readable all the same.
bool may_read(const char* host) {
  HANDLE h = ::CreateFileA(host, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return true;
  }
  DWORD error = ::GetLastError();
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  note_windows_error(error);
  return false;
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

// Windows' own words for its error, without the line end it puts after them.
std::string error_text(long code, bool windows_code) {
  if (!windows_code) return std::strerror(static_cast<int>(code));
  char text[512];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                             text, sizeof text, nullptr);
  if (n == 0)
    n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string out(text, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' ||
                          out.back() == '.'))
    out.pop_back();
  return out.empty() ? "Windows error " + std::to_string(code) : out;
}

}  // namespace host

// Windows has no journal reading a program's standard streams.
bool is_journal(std::FILE*) { return false; }

// Windows console programs answer "/?" with their help, as DOS ones did.
const char* native_help_switch() { return "/?"; }

}  // namespace platform
