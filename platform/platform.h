// The platform layer: the only code that knows the operating system.
//
// It gives the rest of kolva the services a DOS program took from DOS and its
// run-time library: buffered streams opened with a DOS sharing mode, DOS text
// conventions, exclusive byte-range locks, the file-sharing check, pauses,
// file lengths and times, deleting, the clock and the command interpreter.
//
// Every call that a test must steer goes through the table `ops`, one
// process-wide instance that starts as `real_ops()`; tests replace single
// entries and call `reset_ops()` afterwards. Nothing here prints or exits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Error codes after a failed open, numbered as DOS numbers them.
constexpr int error_not_found = 2;          // the file or a directory on its path
constexpr int error_too_many_open = 4;
constexpr int error_access_denied = 5;
constexpr int error_sharing_violation = 32;

// DOS sharing modes, passed unchanged to `Ops::open`.
constexpr int share_mode_deny_write = 32;
constexpr int share_mode_deny_none = 64;

// Time of last writing of a file, at the host's full precision.
struct FileTime {
  std::int64_t seconds = 0;      // since the Unix epoch
  std::int32_t nanoseconds = 0;  // 0 to 999,999,999
};

struct LocalTime {
  int year = 0;    // e.g. 2024
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 59
};

struct Ops {
  // Opens a stream. `name` is a DOS path (see `host_path`); `mode` is one of
  // "r", "rt", "w", "w+", "rb", "wb", "r+b", "w+b"; `share` is a DOS sharing
  // mode or 0 for none. On failure returns nullptr and stores a DOS error code
  // in *error when error is not null.
  std::FILE* (*open)(const char* name, const char* mode, int share, int* error);
  // Closes a stream opened by `open`; returns 0 on success.
  int (*close)(std::FILE* stream);
  std::size_t (*read)(void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
  std::size_t (*write)(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream);
  int (*flush)(std::FILE* stream);
  // Forces what was written to the stream onto the disk; 0 on success.
  int (*sync)(std::FILE* stream);
  // Exclusive byte-range lock on the file beneath the stream: fails at once when
  // any byte of the range is locked through another open; may reach past the end.
  bool (*lock_range)(std::FILE* stream, std::uint32_t offset, std::uint32_t length);
  bool (*release_range)(std::FILE* stream, std::uint32_t offset, std::uint32_t length);
  // Length in bytes of the open file as stored on disk; -1 on error.
  std::int64_t (*file_length)(std::FILE* stream);
  void (*pause_ms)(unsigned milliseconds);
  // True where byte-range locking works (the DOS SHARE installation check).
  bool (*share_check)();
  // Deletes a file given by DOS path; 0 on success.
  int (*remove)(const char* name);
  bool (*get_file_time)(std::FILE* stream, FileTime* time);
  bool (*set_file_time)(std::FILE* stream, const FileTime& time);
  LocalTime (*local_time)();
  // Runs one command through the command interpreter and waits for it.
  // Returns its exit status, or -1 when no interpreter could be started.
  int (*run_command)(const char* command);
};

extern Ops ops;

// The table of the real operating-system functions.
Ops real_ops();
// Puts `ops` back to `real_ops()`.
void reset_ops();

// Maps a DOS path to a host path. Backslash and slash both separate. Each
// component is matched ASCII-case-insensitively against what exists; a
// component that exists in no case is taken as given. A drive prefix "X:"
// maps to the directory named by the environment variable DOS_DRIVE_X, or to
// the root directory when that is not set. On Windows the file system matches
// case itself, and a drive whose DOS_DRIVE_X is not set is the real drive.
std::string host_path(const char* dos_path);

// Closes every stream opened through `open` that is still open, apart from
// held ones.
void close_all_streams();
// Number of streams opened through `open`, not held, and not yet closed.
int open_stream_count();
// The names of the entries of a directory given by DOS path (without "." and
// ".."), in no particular order; none when it cannot be read.
std::vector<std::string> list_directory(const char* dos_dir);

// The host's own switch that asks a console program for its help ("/?" on
// Windows), taken beside --help; nullptr where the host has none.
const char* native_help_switch();

// Keeps a stream open through close_all_streams, for a lock that must last
// the whole run; `close` still closes it.
void hold_stream(std::FILE* stream);

// The position of a stream, -1 on failure, and a move to a position from the
// start; 64 bits on every host, where the C library's long is 32 bits on
// Windows.
std::int64_t tell(std::FILE* stream);
bool seek(std::FILE* stream, std::int64_t offset);

}  // namespace platform
