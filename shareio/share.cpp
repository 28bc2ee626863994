// Share-aware file access. Every platform call goes through platform::ops so
// that tests can count locks and pauses without waiting.
#include "shareio/share.h"

#include <cstdarg>
#include <cstring>

#include "platform/platform.h"

namespace shareio {

std::uint16_t share_installed = 0;

namespace {

// Tries the lock until it is taken or `attempts` failures are spent, each
// failure counted off and followed by a pause.
bool lock_counting(std::FILE* stream, std::uint32_t offset, std::uint32_t length, int& attempts,
                   unsigned pause_ms) {
  while (attempts > 0) {
    if (platform::ops.lock_range(stream, offset, length)) return true;
    --attempts;
    platform::ops.pause_ms(pause_ms);
  }
  return false;
}

bool lock_with_retry(std::FILE* stream, std::uint32_t offset, std::uint32_t length) {
  return lock_retry(stream, offset, length, retry_attempts, retry_pause_ms);
}

bool lock_from_budget(std::FILE* stream, std::uint32_t offset, std::uint32_t length,
                      LockBudget& budget) {
  if (lock_counting(stream, offset, length, budget.failures_left, retry_pause_ms)) return true;
  budget.timed_out = true;
  return false;
}

// A whole-file lock: from 0 for the length the handle reports now. An empty
// file takes none. `length` receives what was locked, 0 for nothing.
bool lock_whole(std::FILE* stream, std::uint32_t* length) {
  *length = 0;
  if (share_installed == 0) return true;
  std::int64_t len = platform::ops.file_length(stream);
  if (len <= 0) return true;
  *length = len > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(len);
  if (lock_with_retry(stream, 0, *length)) return true;
  *length = 0;
  return false;
}

void release_whole(std::FILE* stream, std::uint32_t length) {
  if (share_installed != 0 && length != 0) platform::ops.release_range(stream, 0, length);
}

std::uint32_t stream_position(std::FILE* stream) {
  std::int64_t at = platform::tell(stream);
  return at < 0 ? 0 : static_cast<std::uint32_t>(at);
}

}  // namespace

bool lock_retry(std::FILE* stream, std::uint32_t offset, std::uint32_t length, int attempts,
                unsigned pause_ms) {
  return lock_counting(stream, offset, length, attempts, pause_ms);
}

int detect_share() {
  share_installed = platform::ops.share_check() ? 1 : 0;
  return share_installed;
}

std::FILE* open_retry(const char* name, const char* mode, std::uint16_t share, int* error) {
  int code = 0;
  for (int attempt = 1; attempt <= retry_attempts; ++attempt) {
    code = 0;
    std::FILE* stream = platform::ops.open(name, mode, share, &code);
    if (stream != nullptr) return stream;
    if (error != nullptr) *error = code;
    if (code == platform::error_not_found) return nullptr;
    platform::ops.pause_ms(retry_pause_ms);
  }
  return nullptr;
}

std::uint16_t write_locked(const void* buffer, std::uint16_t size, std::uint16_t count,
                           std::FILE* stream, LockBudget& budget) {
  std::uint32_t offset = stream_position(stream);
  std::uint32_t length = std::uint32_t{size} * count;
  bool locking = share_installed != 0 && length != 0;
  if (locking && !lock_from_budget(stream, offset, length, budget)) return 0;
  std::size_t n = platform::ops.write(buffer, size, count, stream);
  // Another node must never read the range while our bytes sit in a buffer.
  if (length != 0 && platform::ops.flush(stream) != 0) n = 0;
  if (locking) platform::ops.release_range(stream, offset, length);
  return static_cast<std::uint16_t>(n);
}

std::uint16_t read_locked(void* buffer, std::uint16_t size, std::uint16_t count,
                          std::FILE* stream, LockBudget& budget) {
  std::uint32_t offset = stream_position(stream);
  std::uint32_t length = std::uint32_t{size} * count;
  bool locking = share_installed != 0 && length != 0;
  if (locking && !lock_from_budget(stream, offset, length, budget)) return 0;
  std::size_t n = platform::ops.read(buffer, size, count, stream);
  if (locking) platform::ops.release_range(stream, offset, length);
  return static_cast<std::uint16_t>(n);
}

std::uint16_t write_locked(const void* buffer, std::uint16_t size, std::uint16_t count,
                           std::FILE* stream) {
  LockBudget budget;
  return write_locked(buffer, size, count, stream, budget);
}

std::uint16_t read_locked(void* buffer, std::uint16_t size, std::uint16_t count,
                          std::FILE* stream) {
  LockBudget budget;
  return read_locked(buffer, size, count, stream, budget);
}

int getc_locked(std::FILE* stream) {
  std::uint32_t length;
  if (!lock_whole(stream, &length)) return -1;
  int c = std::fgetc(stream);
  release_whole(stream, length);
  return c == EOF ? -1 : c;
}

int putc_locked(std::int16_t c, std::FILE* stream) {
  std::uint32_t length;
  if (!lock_whole(stream, &length)) return -1;
  unsigned char byte = static_cast<unsigned char>(c);
  int result = platform::ops.write(&byte, 1, 1, stream) == 1 ? byte : -1;
  if (platform::ops.flush(stream) != 0) result = -1;
  release_whole(stream, length);
  return result;
}

char* gets_locked(char* buffer, std::int16_t size, std::FILE* stream) {
  std::uint32_t length;
  if (!lock_whole(stream, &length)) return nullptr;
  char* result = size > 0 ? std::fgets(buffer, size, stream) : nullptr;
  release_whole(stream, length);
  return result;
}

int puts_locked(const char* text, std::FILE* stream) {
  std::uint32_t length;
  if (!lock_whole(stream, &length)) return -1;
  std::size_t n = std::strlen(text);
  int result = 0;
  if (n > 0) {
    result = platform::ops.write(text, 1, n, stream) == n
                 ? static_cast<unsigned char>(text[n - 1])
                 : -1;
  }
  if (platform::ops.flush(stream) != 0) result = -1;
  release_whole(stream, length);
  return result;
}

int printf_locked(std::FILE* stream, const char* format, ...) {
  std::uint32_t length;
  if (!lock_whole(stream, &length)) return -1;
  va_list args;
  va_start(args, format);
  int result = std::vfprintf(stream, format, args);
  va_end(args);
  if (platform::ops.flush(stream) != 0) result = -1;
  release_whole(stream, length);
  return result < 0 ? -1 : result;
}

char* read_string_locked(char* buffer, std::uint16_t max_length, std::FILE* stream) {
  buffer[0] = '\0';
  std::uint32_t length;
  if (!lock_whole(stream, &length)) return buffer;
  std::size_t used = 0;
  while (used < max_length) {
    int c = std::fgetc(stream);
    if (c == EOF) break;  // the end of the file ends the string too
    buffer[used] = static_cast<char>(c);
    if (c == 0) break;
    buffer[++used] = '\0';
  }
  release_whole(stream, length);
  return buffer;
}

char* join_path(char* destination, const char* directory, const char* name) {
  std::size_t n = std::strlen(directory);
  std::memmove(destination, directory, n);
  if (n == 0 || directory[n - 1] != '\\') destination[n++] = '\\';
  std::strcpy(destination + n, name);
  return destination;
}

}  // namespace shareio
