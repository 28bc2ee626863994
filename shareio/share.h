// Share-aware file access: opens with a sharing mode and retries, and block
// and stream transfers each under one exclusive byte-range lock.
//
// Never prints, never ends the process, allocates nothing: a timeout comes
// back as the failure value of the operation it wraps. Without file-sharing
// support (`share_installed` 0) the same operations run without locks.
#pragma once

#include <cstdint>
#include <cstdio>

namespace shareio {

constexpr std::uint16_t share_deny_none = 64;
constexpr std::uint16_t share_deny_write = 32;

// Opens and locks are tried this often, with this pause after every failure.
constexpr int retry_attempts = 60;
constexpr unsigned retry_pause_ms = 1000;

// 1 once `detect_share` found byte-range locking, else 0.
extern std::uint16_t share_installed;

// Sets `share_installed` from the platform's sharing-support check; returns it.
int detect_share();

// Opens `name` with `mode` and the DOS sharing mode `share`, up to 60 times
// 1000 ms apart. Gives up at once, without a pause, when the file or a
// directory on its path does not exist. Returns the stream or nullptr; when
// `error` is given it receives the DOS error code of the last failed attempt.
std::FILE* open_retry(const char* name, const char* mode, std::uint16_t share,
                      int* error = nullptr);

// Tries to lock the range `attempts` times, pausing `pause_ms` after each
// failure. True once it is locked.
bool lock_retry(std::FILE* stream, std::uint32_t offset, std::uint32_t length, int attempts,
                unsigned pause_ms);

// Locks `size` x `count` bytes at the stream's position (60 tries), transfers
// `count` records, releases. Returns the records moved; 0 after a timeout.
// A write is flushed before its range is released.
std::uint16_t write_locked(const void* buffer, std::uint16_t size, std::uint16_t count,
                           std::FILE* stream);
std::uint16_t read_locked(void* buffer, std::uint16_t size, std::uint16_t count,
                          std::FILE* stream);

// Failed lock attempts allowed to every transfer of one record together,
// however often it is retried, so that a range another program keeps locked
// is waited for about a minute in all. `timed_out` tells a lock that never
// came from a read or write that failed.
struct LockBudget {
  int failures_left = retry_attempts;
  bool timed_out = false;
};

// As above, their failed lock attempts counted off `budget`; 0 at once,
// with nothing tried, when it is spent.
std::uint16_t write_locked(const void* buffer, std::uint16_t size, std::uint16_t count,
                           std::FILE* stream, LockBudget& budget);
std::uint16_t read_locked(void* buffer, std::uint16_t size, std::uint16_t count,
                          std::FILE* stream, LockBudget& budget);

// The whole-file family: each locks the file from 0 for its length taken just
// before, runs one stream operation, releases. Timeout values: -1, -1,
// nullptr, -1, -1.
int getc_locked(std::FILE* stream);
int putc_locked(std::int16_t c, std::FILE* stream);
char* gets_locked(char* buffer, std::int16_t size, std::FILE* stream);
int puts_locked(const char* text, std::FILE* stream);
int printf_locked(std::FILE* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Reads a NUL-terminated string of at most `max_length` characters into
// `buffer` (which holds max_length + 1 bytes) under a whole-file lock. Stops at
// the NUL, at the maximum, or at the end of the file. Returns `buffer`.
char* read_string_locked(char* buffer, std::uint16_t max_length, std::FILE* stream);

// Joins a directory and a name with one backslash. `destination` must hold
// the result; returns it.
char* join_path(char* destination, const char* directory, const char* name);

}  // namespace shareio
