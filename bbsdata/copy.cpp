// The file copy that keeps the time stamp. Every open, lock and transfer goes
// through shareio and platform::ops; nothing is reported to anyone.
#include "bbsdata/copy.h"

#include <array>
#include <cstdio>
#include <new>

#include "platform/platform.h"
#include "shareio/share.h"

namespace bbsdata {
namespace {

using CopyBuffer = std::array<std::uint8_t, copy_chunk_size>;

// One chunk: a locked read of `size` bytes, then a locked write of them.
bool move_chunk(CopyBuffer& buffer, std::uint16_t size, std::FILE* from, std::FILE* to) {
  return shareio::read_locked(buffer.data(), size, 1, from) == 1 &&
         shareio::write_locked(buffer.data(), size, 1, to) == 1;
}

// The count is 64-bit: a length of 2 GiB or more must not turn negative and
// send a wrong-sized chunk through the buffer.
bool move_all(CopyBuffer& buffer, std::int64_t remaining, std::FILE* from, std::FILE* to) {
  while (remaining >= copy_chunk_size) {
    if (!move_chunk(buffer, copy_chunk_size, from, to)) return false;
    remaining -= copy_chunk_size;
  }
  if (remaining == 0) return true;
  return move_chunk(buffer, static_cast<std::uint16_t>(remaining), from, to);
}

}  // namespace

void copy_file_keep_time(const char* source, const char* destination) {
  auto* buffer = new (std::nothrow) CopyBuffer;
  if (buffer == nullptr) return;
  std::FILE* from = shareio::open_retry(source, "rb", shareio::share_deny_write);
  if (from == nullptr) {
    delete buffer;
    return;
  }
  platform::FileTime time;
  bool have_time = platform::ops.get_file_time(from, &time);
  // "wb" empties the file only once the sharing check has let the open through.
  std::FILE* to = shareio::open_retry(destination, "wb", shareio::share_deny_write);
  if (to == nullptr) {
    platform::ops.close(from);
    delete buffer;
    return;
  }
  std::int64_t length = platform::ops.file_length(from);
  bool copied = length >= 0 && move_all(*buffer, length, from, to) &&
                platform::ops.flush(to) == 0;
  // Only a complete copy carries the source's time; nothing is written after it.
  if (copied && have_time) platform::ops.set_file_time(to, time);
  platform::ops.close(to);
  platform::ops.close(from);
  delete buffer;
}

}  // namespace bbsdata
