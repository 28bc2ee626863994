// Copies one file to another through the share-aware operations and gives the
// copy the source's time of last writing, at the host's full precision. The
// copy is put in place whole: written under a temporary name, forced onto
// the disk, and only then given its name.
//
// The source is held deny-write for the whole copy, and every chunk moves
// under its own byte-range lock in each file. Never prints, raises nothing,
// never ends the process.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace shareio {

constexpr std::uint16_t copy_chunk_size = 61440;  // 60 x 1024, the one copy buffer

enum class CopyResult {
  copied,
  no_source,       // nothing there, or it cannot be opened
  not_regular,     // a link, a directory, a device: never copied
  changed,         // the source was written to while it was copied
  no_destination,  // the temporary file cannot be created
  failed,          // a read, write, sync or the rename failed
};

// The temporary name of a copy on its way to `destination`.
constexpr const char* copy_suffix = ".copying";

// Copies `source` (a regular file, not a link) in chunks of 61440 bytes to
// `destination`. The copy is written under destination + ".copying" (a file
// left there by a copy cut short is removed first), given the source's time
// after its last byte, forced onto the disk and only then renamed onto
// `destination`, whose directory is synced. So `destination` never names a
// partial copy, and a link standing there is replaced, never followed. Paths
// are DOS paths. On `copied`, *copied holds the source's status as it was
// copied. On any other result the temporary is gone and the destination is
// as it was, except after `failed` in the directory's sync, when the copy
// stands in place but may not survive a power loss. Both files are closed on
// every path.
// With `expected`, the source is copied only while it is still that file
// (volume and index) with that size and time: else `changed`, nothing
// written.
CopyResult copy_file_keep_time(const char* source, const char* destination,
                               platform::FileStatus* copied,
                               const platform::FileStatus* expected = nullptr);

}  // namespace shareio
