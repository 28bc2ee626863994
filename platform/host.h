// Inside the platform layer: what an open File holds, the modes of `open`
// as both hosts read them, and the primitives each host provides. The
// table of operations is assembled from these in platform/ops.cpp; the
// operations every host does alike live in platform/streams.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

struct Handle {
  std::FILE* stream = nullptr;  // the buffer over the file
  int fd = -1;                  // the file itself, as the C library numbers it
  bool own_fd = false;          // fd is closed apart: a translated copy lies between (Windows)
  bool read_only = false;
  std::string name;             // as given to open
  // What the stream did last: C streams want a seek or a flush between a
  // read and a write, which the layer makes itself.
  enum class Last { none, read, write } last = Last::none;
};

// A mode of `Ops::open`, taken apart.
struct Mode {
  bool ok = false;
  char kind = 'r';         // 'r' open, 'w' create or empty, 'a' append
  bool plus = false;       // read and write
  bool text = true;        // no 'b': DOS text conventions
  bool exclusive = false;  // "x": a new file only
  bool no_link = false;    // "n": never through a link (POSIX; Windows opens it all the same)
  bool writes() const { return kind != 'r' || plus; }
};
Mode parse_mode(const char* mode);

// A File over a freshly opened stream.
File make_file(std::FILE* stream, int fd, bool own_fd, bool read_only, const char* name);

// `call` on the host path of `dos_path` (POSIX). When it fails (a negative
// result) with ENOENT on a path the active PathCache gave, a directory the
// cache read may have been replaced since: the cache is cleared and `call`
// made once more on the path looked up afresh. Returns call's result, errno
// as the last call left it.
int on_host_path(const char* dos_path, const std::function<int(const std::string&)>& call);

// The listing behind Ops::list_directory, for both hosts.
bool list_entries(const char* host_dir, std::vector<std::string>* names);
// Ops::remove_many, for both hosts.
void remove_many(const std::vector<std::string>& host_paths, std::vector<int>* results);

// The operations on a File that both hosts share (platform/streams.cpp).
namespace streams {
// host::open, the stream unbuffered for a "u" in the mode.
File open(const char* name, const char* mode, int share, int* error);
int close(File& file);
std::size_t read(void* buffer, std::size_t size, std::size_t count, File& file);
std::size_t write(const void* buffer, std::size_t size, std::size_t count, File& file);
int read_byte(File& file);
int flush(File& file);
int sync(File& file);
std::int64_t tell(File& file);
bool seek(File& file, std::int64_t offset, Origin origin);
bool lock_range(File& file, std::uint32_t offset, std::uint32_t length);
bool release_range(File& file, std::uint32_t offset, std::uint32_t length);
std::int64_t file_length(File& file);
bool get_file_time(File& file, FileTime* time);
bool set_file_time(File& file, const FileTime& time);
int take_after(File& file, const char* like, Likeness likeness);
int file_status(File& file, FileStatus* status);
}  // namespace streams

// What each host provides (platform/posix/, platform/win/).
namespace host {

File open(const char* name, const char* mode, int share, int* error);
// Closes the descriptor beneath a translated copy.
int close_descriptor(int fd);
// Forces the descriptor's file onto the disk.
int sync_descriptor(int fd);
std::int64_t tell(std::FILE* stream);
bool seek(std::FILE* stream, std::int64_t offset, Origin origin);
bool lock_range(const Handle& h, std::uint32_t offset, std::uint32_t length);
bool release_range(const Handle& h, std::uint32_t offset, std::uint32_t length);
std::int64_t file_length(const Handle& h);
bool get_file_time(const Handle& h, FileTime* time);
bool set_file_time(const Handle& h, const FileTime& time);
int take_after(const Handle& h, const char* like, Likeness likeness);
int file_status(const Handle& h, FileStatus* status);
void pause_ms(unsigned milliseconds);
bool share_check();
int remove(const char* name);
// Deletes the file at a host path, as it stands: 0 or -1, nothing noted.
// Called from several threads at once.
int remove_path(const char* host_path);
LocalTime local_time();
int run_command(const char* command);
int status(const char* host_path, bool follow_link, FileStatus* status);
int rename(const char* host_from, const char* host_to);
int rename_new(const char* host_from, const char* host_to);
bool lock_directory(const char* host_dir, std::uint32_t slot, DirectoryLock* lock);
void unlock_directory(DirectoryLock& lock);
int sync_directory(const char* host_dir);
std::int64_t free_space(const char* host_dir);
bool may_change(const char* host_dir);
int lock_host_wide(const char* host_dir, HostLock* lock);
void unlock_host_wide(HostLock& lock);
bool may_read(const char* host_path);
bool wait_for_stop(unsigned milliseconds);
bool stop_requested();
// The words of the operating system for an error code of its own (errno,
// or on Windows a Windows error).
std::string error_text(long code, bool windows_code);

}  // namespace host

// What last_failure_reason tells: noted where the layer meets a failure,
// forgotten when an open succeeds (platform/failure.cpp).
void note_errno(int err);
void note_windows_error(unsigned long error);
void note_reason(const char* text);
void forget_failure();
}  // namespace platform
