// Copies one file to another through the share-aware operations and gives the
// copy the source's time of last writing, at the host's full precision.
//
// Both files are held deny-write for the whole copy, and every chunk moves
// under its own byte-range lock in each file. Reports nothing: never prints,
// never calls error_hook, never ends the process.
#pragma once

#include <cstdint>

namespace bbsdata {

constexpr std::uint16_t copy_chunk_size = 61440;  // 60 x 1024, the one copy buffer

// Copies `source` to `destination` (created, or emptied when it exists) in
// chunks of 61440 bytes. The destination gets the source's time only after
// its last byte is written and flushed. A missing source leaves the
// destination untouched; a chunk that cannot be moved leaves a partial
// destination without the source's time. Both files are closed on every path.
void copy_file_keep_time(const char* source, const char* destination);

}  // namespace bbsdata
