// Share-aware file access: opens with a sharing mode and retries, ranges
// locked for as long as an object holds them, and block transfers each under
// one exclusive lock on exactly its bytes.
//
// Never prints, never ends the process, allocates nothing, keeps no state:
// a timeout comes back as the failure value of the operation it wraps.
// Where the platform has no byte-range locking (its sharing check says so)
// the same transfers run without locks.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace shareio {

// Opens and locks are tried this often, with this pause after every failure.
constexpr int retry_attempts = 60;
constexpr unsigned retry_pause_ms = 1000;

// Opens `name` with `mode` and the DOS sharing mode `share` (one of
// platform's share_mode_ constants), up to 60 times 1000 ms apart. Gives up
// at once, without a pause, on what waiting cannot cure (waits_help).
// Returns the file, empty on failure; when `error` is given it receives the
// DOS error code of the last failed attempt.
platform::File open_retry(const char* name, const char* mode, int share, int* error = nullptr);
// Whether an open that failed with this DOS error code may succeed later: a
// sharing violation or a general failure may pass; a missing file or
// directory, a refused permission and a write-protected disk stay.
bool waits_help(int error);

// Tries to lock the range `attempts` times, pausing `pause_ms` after each
// failure. True once it is locked.
bool lock_retry(platform::File& file, std::uint32_t offset, std::uint32_t length, int attempts,
                unsigned pause_ms);

// The longest range one lock covers. DOSBox-X cuts the length of a DOS
// program's lock to 16 bits, so a node's lock and ours meet only where each
// lock is at most this long; a longer range is locked in pieces.
constexpr std::uint32_t lock_piece_limit = 0xFFFF;

// Failed lock attempts allowed to every transfer of one record together,
// however often it is retried, so that a range another program keeps locked
// is waited for about a minute in all. `timed_out` tells a lock that never
// came from a read or write that failed.
struct LockBudget {
  int failures_left = retry_attempts;
  bool timed_out = false;
};

// `length` bytes from `offset` locked for as long as the object lives (or
// until release), in pieces of at most lock_piece_limit bytes, each tried
// until `budget` is spent; `held` tells whether the whole range came. A
// range that did not come whole is released at once. Where the platform has
// no byte-range locking nothing is locked and the range counts as held.
class RangeLock {
 public:
  RangeLock(platform::File& file, std::uint32_t offset, std::uint32_t length, LockBudget& budget);
  ~RangeLock() { release(); }
  RangeLock(const RangeLock&) = delete;
  RangeLock& operator=(const RangeLock&) = delete;
  bool held() const { return held_; }
  void release();

 private:
  platform::File& file_;
  std::uint32_t offset_;
  std::uint32_t locked_ = 0;  // bytes from offset_ locked so far
  bool held_ = false;
};

// Locks `size` x `count` bytes at the file's position, transfers `count`
// records, releases. Returns the records moved: 0 after a timeout, with
// nothing tried once `budget` is spent, and 0 when the position cannot be
// told. A write is flushed before its range is released. Without a budget
// a transfer has the whole 60 tries to itself.
std::uint16_t write_locked(const void* buffer, std::uint16_t size, std::uint16_t count,
                           platform::File& file, LockBudget& budget);
std::uint16_t read_locked(void* buffer, std::uint16_t size, std::uint16_t count,
                          platform::File& file, LockBudget& budget);
std::uint16_t write_locked(const void* buffer, std::uint16_t size, std::uint16_t count,
                           platform::File& file);
std::uint16_t read_locked(void* buffer, std::uint16_t size, std::uint16_t count,
                          platform::File& file);

}  // namespace shareio
