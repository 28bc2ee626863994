// The file copy that keeps the time stamp, put in place under a temporary
// name. Every open, lock and transfer goes through the share-aware
// operations and platform::ops; nothing is reported to anyone.
#include "shareio/copy.h"

#include <array>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "shareio/share.h"

namespace shareio {
namespace {

using CopyBuffer = std::array<std::uint8_t, copy_chunk_size>;

// One chunk: a locked read of `size` bytes, then a locked write of them.
bool move_chunk(CopyBuffer& buffer, std::uint16_t size, platform::File& from,
                platform::File& to) {
  return read_locked(buffer.data(), size, 1, from) == 1 &&
         write_locked(buffer.data(), size, 1, to) == 1;
}

// The count is 64-bit: a length of 2 GiB or more must not turn negative and
// send a wrong-sized chunk through the buffer.
bool move_all(CopyBuffer& buffer, std::int64_t remaining, platform::File& from,
              platform::File& to) {
  while (remaining >= copy_chunk_size) {
    if (!move_chunk(buffer, copy_chunk_size, from, to)) return false;
    remaining -= copy_chunk_size;
  }
  if (remaining == 0) return true;
  return move_chunk(buffer, static_cast<std::uint16_t>(remaining), from, to);
}

std::string directory_of(const std::string& host) {
  std::string dir = std::filesystem::path(host).parent_path().string();
  return dir.empty() ? std::string(".") : dir;
}

// Every byte of `from` into `to`, flushed, then `to` gets the time (a time
// that will not stick costs the copy nothing) and is forced onto the disk.
// Nothing is written to `to` after the time.
bool copy_whole(const platform::FileStatus& opened, platform::File& from, platform::File& to) {
  std::unique_ptr<CopyBuffer> buffer(new (std::nothrow) CopyBuffer);
  if (!buffer || !move_all(*buffer, opened.size, from, to) || platform::ops.flush(to) != 0)
    return false;
  platform::ops.set_file_time(to, opened.written);
  return platform::ops.sync(to) == 0;
}

}  // namespace

CopyResult copy_file_keep_time(const char* source, const char* destination,
                               platform::FileStatus* copied, const platform::FileStatus* expected) {
  std::string source_host = platform::host_path(source);
  platform::FileStatus before;
  if (platform::ops.status(source_host.c_str(), false, &before) != 0) return CopyResult::no_source;
  if (before.kind != platform::FileKind::regular) return CopyResult::not_regular;
  platform::File from = open_retry(source, "rbn", platform::share_mode_deny_write);
  if (!from) return CopyResult::no_source;
  // What was opened must be what was looked at: a link put there in between
  // would have been followed.
  platform::FileStatus opened;
  if (platform::ops.file_status(from, &opened) != 0 || !platform::same_file(opened, before) ||
      opened.kind != platform::FileKind::regular)
    return CopyResult::not_regular;
  if (expected != nullptr && !platform::same_file_unchanged(opened, *expected))
    return CopyResult::changed;
  std::string temporary = std::string(destination) + copy_suffix;
  platform::ops.remove(temporary.c_str());  // left by a copy cut short, if at all
  platform::File to = platform::ops.open(temporary.c_str(), "wbx", platform::share_mode_deny_write, nullptr);
  if (!to) return CopyResult::no_destination;
  // Run as root, the copy belongs to whoever owns its directory, as the
  // door's file belonged to the door.
  std::string destination_dir = directory_of(platform::host_path(destination));
  if (platform::ops.take_after(to, destination_dir.c_str(), platform::Likeness::owner_as_root) != 0) {
    to.close();
    platform::ops.remove(temporary.c_str());
    return CopyResult::no_destination;
  }
  CopyResult result = copy_whole(opened, from, to) ? CopyResult::copied : CopyResult::failed;
  // The door may have written to it meanwhile: then the copy is of no one
  // state of the file.
  platform::FileStatus after;
  if (result == CopyResult::copied && (platform::ops.file_status(from, &after) != 0 ||
                                       !platform::same_file_unchanged(after, opened)))
    result = CopyResult::changed;
  if (to.close() != 0 && result == CopyResult::copied) result = CopyResult::failed;
  from.close();
  std::string temporary_host = platform::host_path(temporary.c_str());
  std::string destination_host = platform::host_path(destination);
  if (result == CopyResult::copied &&
      platform::ops.rename(temporary_host.c_str(), destination_host.c_str()) != 0)
    result = CopyResult::failed;
  if (result != CopyResult::copied) {
    platform::ops.remove(temporary.c_str());
    return result;
  }
  if (platform::ops.sync_directory(directory_of(destination_host).c_str()) != 0)
    return CopyResult::failed;
  *copied = opened;
  return CopyResult::copied;
}

}  // namespace shareio
