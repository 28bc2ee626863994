// The journal: what a batch is about to post, kept in the home directory
// until the batch's message files are deleted. A run cut short between the
// base's writes and those deletions leaves it behind; the next start reads
// it to tell which waiting files are in the base already, so that none is
// posted twice.
//
// kolva.jnl, our own file, preallocated to a fixed size so that rewriting
// it never changes its length (little-endian throughout):
//   header, 64 bytes: 0 "KOLVAJNL"; 8 u16 version; 10 u16 records;
//     12 u16 conference; 14 u16 zero; 16 i32 the conference's highest
//     number before the batch; 20 u32 zero; 24 u64 hash of the home
//     directory; 32 u64 hash of the BBS directory; 40 u32 the low half of the
//     hash of bytes 0-39 and of every record; the rest zero.
//   records, 64 bytes each: 0 the file's name, NUL-padded (16); 16 i64 its
//     size; 24 i64 seconds and 32 i32 nanoseconds of its last writing;
//     36 u32 the recipient's name hash as the index stores it; 40 u64 hash of
//     the file's content; 48 u64 hash of its text entry as stored (flag and
//     bytes); 56 zero.
// An empty journal has eight zero bytes where the mark stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace run {

constexpr const char* journal_name = "kolva.jnl";
constexpr std::uint16_t journal_version = 1;
constexpr std::size_t journal_header_size = 64;
constexpr std::size_t journal_record_size = 64;
// The most messages a batch holds, and so the journal.
constexpr std::size_t journal_capacity = 100;
constexpr std::size_t journal_file_size = 8192;
static_assert(journal_header_size + journal_capacity * journal_record_size <= journal_file_size);
// The longest file name a record keeps (sdmsg.32767 is 11).
constexpr std::size_t journal_name_width = 16;

// A 64-bit hash of bytes, continued from `seed`; not for secrets, only to
// tell one text from another.
constexpr std::uint64_t hash_seed = 0xcbf29ce484222325ull;
std::uint64_t hash_bytes(const void* data, std::size_t length, std::uint64_t seed = hash_seed);

// The hash of everything an open file holds, read in blocks from its start;
// none when a read fails.
std::optional<std::uint64_t> content_hash(platform::File& file);

// One message of a batch.
struct JournalRecord {
  std::string name;
  std::int64_t size = 0;
  platform::FileTime written;
  std::uint32_t to_crc = 0;
  std::uint64_t content_hash = 0;
  std::uint64_t stored_hash = 0;
};

struct JournalBatch {
  std::uint16_t conference = 0;
  std::int32_t highest_before = 0;
  std::vector<JournalRecord> records;
  // Of a journal read back: the hash of the BBS directory it was written for.
  std::uint64_t bbs_hash = 0;
};

// The hash a journal keeps of a directory's name.
std::uint64_t directory_hash(const std::string& directory);

// What a start finds: nothing, a batch to settle, or a journal it cannot
// use and why ("it is torn", ...), which is then left to be overwritten.
struct JournalFound {
  std::optional<JournalBatch> batch;
  std::string ignored;
};

// The journal of the current directory, written for the BBS in
// `bbs_directory`. `home` tells this home from another (its full path); a
// journal read back is checked against it, its BBS left to the caller.
// Disabled, it writes nothing and finds nothing: the posting is then as
// without a journal.
class Journal {
 public:
  Journal(std::string home, std::string bbs_directory, bool enabled = true)
      : home_(std::move(home)), bbs_(std::move(bbs_directory)), enabled_(enabled) {}

  JournalFound read() const;
  // Written and forced onto the disk before it returns; raised as
  // "Unable to write: kolva.jnl" when it cannot be.
  void write(const JournalBatch& batch) const;
  // Marks it empty. Not forced onto the disk: a journal whose files are all
  // gone settles nothing.
  void clear() const;

 private:
  std::string home_;
  std::string bbs_;
  bool enabled_;
};

// The image a batch is written as, and its reading back: for the journal
// and its tests.
std::vector<std::uint8_t> journal_image(const JournalBatch& batch, const std::string& home,
                                        const std::string& bbs_directory);
JournalFound parse_journal(const std::uint8_t* image, std::size_t length, const std::string& home);

}  // namespace run
