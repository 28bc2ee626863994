// Share-aware file access. Every platform call goes through platform::ops so
// that tests can count locks and pauses without waiting.
#include "shareio/share.h"

namespace shareio {
namespace {

// Tries the lock until it is taken or `attempts` failures are spent, each
// failure counted off and followed by a pause.
bool lock_counting(platform::File& file, std::uint32_t offset, std::uint32_t length,
                   int& attempts, unsigned pause_ms) {
  while (attempts > 0) {
    if (platform::ops.lock_range(file, offset, length)) return true;
    --attempts;
    platform::ops.pause_ms(pause_ms);
  }
  return false;
}

// Where a transfer starts: the file's position, which a lock needs in 32 bits.
bool position_of(platform::File& file, std::uint32_t* offset) {
  std::int64_t at = platform::ops.tell(file);
  if (at < 0) return false;
  *offset = static_cast<std::uint32_t>(at);
  return true;
}

enum class Way { read, write };

std::uint16_t transfer(Way way, void* buffer, std::uint16_t size, std::uint16_t count,
                       platform::File& file, LockBudget& budget) {
  std::uint32_t offset = 0;
  if (!position_of(file, &offset)) return 0;
  std::uint32_t length = std::uint32_t{size} * count;
  RangeLock lock(file, offset, length, budget);
  if (!lock.held()) return 0;
  std::size_t n = way == Way::read ? platform::ops.read(buffer, size, count, file)
                                   : platform::ops.write(buffer, size, count, file);
  // Another node must never read the range while our bytes sit in a buffer.
  if (way == Way::write && length != 0 && platform::ops.flush(file) != 0) n = 0;
  return static_cast<std::uint16_t>(n);
}

}  // namespace

RangeLock::RangeLock(platform::File& file, std::uint32_t offset, std::uint32_t length,
                     LockBudget& budget)
    : file_(file), offset_(offset) {
  if (length == 0 || !platform::ops.share_check()) {
    held_ = true;
    return;
  }
  while (locked_ < length) {
    std::uint32_t piece = length - locked_ < lock_piece_limit ? length - locked_ : lock_piece_limit;
    if (!lock_counting(file_, offset_ + locked_, piece, budget.failures_left, retry_pause_ms)) {
      budget.timed_out = true;
      release();
      return;
    }
    locked_ += piece;
  }
  held_ = true;
}

void RangeLock::release() {
  // Piece by piece, as they were taken.
  for (std::uint32_t done = 0; done < locked_;) {
    std::uint32_t piece = locked_ - done < lock_piece_limit ? locked_ - done : lock_piece_limit;
    platform::ops.release_range(file_, offset_ + done, piece);
    done += piece;
  }
  locked_ = 0;
  held_ = false;
}

bool lock_retry(platform::File& file, std::uint32_t offset, std::uint32_t length, int attempts,
                unsigned pause_ms) {
  return lock_counting(file, offset, length, attempts, pause_ms);
}

bool waits_help(int error) {
  return error != platform::error_not_found && error != platform::error_access_denied &&
         error != platform::error_write_protected;
}

platform::File open_retry(const char* name, const char* mode, int share, int* error) {
  for (int attempt = 1; attempt <= retry_attempts; ++attempt) {
    int code = 0;
    platform::File file = platform::ops.open(name, mode, share, &code);
    if (file) return file;
    if (error != nullptr) *error = code;
    if (!waits_help(code)) break;
    platform::ops.pause_ms(retry_pause_ms);
  }
  return platform::File();
}

std::uint16_t write_locked(const void* buffer, std::uint16_t size, std::uint16_t count,
                           platform::File& file, LockBudget& budget) {
  return transfer(Way::write, const_cast<void*>(buffer), size, count, file, budget);
}

std::uint16_t read_locked(void* buffer, std::uint16_t size, std::uint16_t count,
                          platform::File& file, LockBudget& budget) {
  return transfer(Way::read, buffer, size, count, file, budget);
}

std::uint16_t write_locked(const void* buffer, std::uint16_t size, std::uint16_t count,
                           platform::File& file) {
  LockBudget budget;
  return write_locked(buffer, size, count, file, budget);
}

std::uint16_t read_locked(void* buffer, std::uint16_t size, std::uint16_t count,
                          platform::File& file) {
  LockBudget budget;
  return read_locked(buffer, size, count, file, budget);
}

}  // namespace shareio
