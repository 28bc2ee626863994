// Copies one file to another through the share-aware operations and gives the
// copy the source's time of last writing, at the host's full precision.
//
// Both files are held deny-write for the whole copy, and every chunk moves
// under its own byte-range lock in each file. Never prints, never calls
// error_hook, never ends the process.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace bbsdata {

constexpr std::uint16_t copy_chunk_size = 61440;  // 60 x 1024, the one copy buffer

// Copies `source` to `destination` (created, or emptied when it exists) in
// chunks of 61440 bytes. The destination gets the source's time only after
// its last byte is written and flushed. A missing source leaves the
// destination untouched; a chunk that cannot be moved leaves a partial
// destination without the source's time. Reports nothing; both files are
// closed on every path.
void copy_file_keep_time(const char* source, const char* destination);

enum class CopyResult {
  copied,
  no_source,       // nothing there, or it cannot be opened
  not_regular,     // a link, a directory, a device: never copied
  changed,         // the source was written to while it was copied
  no_destination,  // the temporary file cannot be created
  failed,          // a read, write, sync or the rename failed
};

// The copy a collection of message files can rely on. `source` must be a
// regular file, not a link; the copy is written under `temporary` (in the
// destination's directory; a file left there by a copy cut short is removed
// first), given the source's time, forced onto the disk and only then
// renamed onto `destination`, whose directory is synced. So `destination`
// never names a partial copy, and a link standing there is replaced, never
// followed. Paths are DOS paths. On `copied`, *copied holds the source's
// status as it was copied. On any other result the temporary is gone and the
// destination is as it was, except after `failed` in the directory's sync,
// when the copy stands in place but may not survive a power loss.
CopyResult copy_file_into_place(const char* source, const char* destination,
                                const char* temporary, platform::FileStatus* copied);

}  // namespace bbsdata
