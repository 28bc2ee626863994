// The file copy that keeps the time stamp, and the same copy put in place
// under a temporary name. Every open, lock and transfer goes through shareio
// and platform::ops; nothing is reported to anyone.
#include "bbsdata/copy.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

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

// Every byte of `from` into `to`, flushed; then `to` gets `from`'s time.
// Nothing is written to `to` after the time. False when a chunk failed.
bool copy_stream(CopyBuffer& buffer, std::int64_t length, std::FILE* from, std::FILE* to,
                 const platform::FileTime* time) {
  bool copied = length >= 0 && move_all(buffer, length, from, to) && platform::ops.flush(to) == 0;
  if (copied && time != nullptr) platform::ops.set_file_time(to, *time);
  return copied;
}

std::string directory_of(const std::string& host) {
  std::string dir = std::filesystem::path(host).parent_path().string();
  return dir.empty() ? std::string(".") : dir;
}

}  // namespace

void copy_file_keep_time(const char* source, const char* destination) {
  std::unique_ptr<CopyBuffer> buffer(new (std::nothrow) CopyBuffer);
  if (!buffer) return;
  std::FILE* from = shareio::open_retry(source, "rb", shareio::share_deny_write);
  if (from == nullptr) return;
  platform::FileTime time;
  bool have_time = platform::ops.get_file_time(from, &time);
  // "wb" empties the file only once the sharing check has let the open through.
  std::FILE* to = shareio::open_retry(destination, "wb", shareio::share_deny_write);
  if (to == nullptr) {
    platform::ops.close(from);
    return;
  }
  // Only a complete copy carries the source's time.
  copy_stream(*buffer, platform::ops.file_length(from), from, to, have_time ? &time : nullptr);
  platform::ops.close(to);
  platform::ops.close(from);
}

CopyResult copy_file_into_place(const char* source, const char* destination,
                                const char* temporary, platform::FileStatus* copied) {
  std::string source_host = platform::host_path(source);
  platform::FileStatus before;
  int error = platform::ops.status(source_host.c_str(), false, &before);
  if (error != 0) return CopyResult::no_source;
  if (before.kind != platform::FileKind::regular) return CopyResult::not_regular;
  std::unique_ptr<CopyBuffer> buffer(new (std::nothrow) CopyBuffer);
  if (!buffer) return CopyResult::failed;
  std::FILE* from = shareio::open_retry(source, "rb", shareio::share_deny_write);
  if (from == nullptr) return CopyResult::no_source;
  // What was opened must be what was looked at: a link put there in between
  // would have been followed.
  platform::FileStatus opened;
  if (platform::ops.stream_status(from, &opened) != 0 || !platform::same_file(opened, before) ||
      opened.kind != platform::FileKind::regular) {
    platform::ops.close(from);
    return CopyResult::not_regular;
  }
  platform::FileTime time = opened.written;
  platform::ops.remove(temporary);  // left by a copy cut short, if at all
  std::FILE* to = platform::ops.open(temporary, "wbx", shareio::share_deny_write, nullptr);
  if (to == nullptr) {
    platform::ops.close(from);
    return CopyResult::no_destination;
  }
  CopyResult result = CopyResult::copied;
  if (!copy_stream(*buffer, opened.size, from, to, &time) || platform::ops.sync(to) != 0)
    result = CopyResult::failed;
  // The door may have written to it meanwhile: then the copy is of no one
  // state of the file.
  platform::FileStatus after;
  if (result == CopyResult::copied &&
      (platform::ops.stream_status(from, &after) != 0 ||
       !platform::same_file_unchanged(after, opened)))
    result = CopyResult::changed;
  if (platform::ops.close(to) != 0 && result == CopyResult::copied) result = CopyResult::failed;
  platform::ops.close(from);
  std::string temporary_host = platform::host_path(temporary);
  std::string destination_host = platform::host_path(destination);
  if (result == CopyResult::copied &&
      platform::ops.rename(temporary_host.c_str(), destination_host.c_str()) != 0)
    result = CopyResult::failed;
  if (result != CopyResult::copied) {
    platform::ops.remove(temporary);
    return result;
  }
  if (platform::ops.sync_directory(directory_of(destination_host).c_str()) != 0)
    return CopyResult::failed;
  *copied = opened;
  return CopyResult::copied;
}

}  // namespace bbsdata
