// The journal's file: its image, its reading back, and its one open file in
// the home directory, rewritten in place.
#include "run/journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "bbsdata/le.h"
#include "platform/error.h"
#include "run/text.h"

namespace run {
namespace {

namespace le = bbsdata::le;

// The first eight bytes of the file. Journal::clear overwrites just these with zeros, so the
// length here and that of its zero block must stay the same.
constexpr std::array<std::uint8_t, 8> mark = {'K', 'O', 'L', 'V', 'A', 'J', 'N', 'L'};
// The check lies right behind the 40 header bytes it covers, so it is not part of its own sum.
constexpr std::size_t check_at = 40;

// Low half first, the order store64 writes.
std::uint64_t load64(const std::uint8_t* p) {
  return std::uint64_t{le::load32(p)} | std::uint64_t{le::load32(p + 4)} << 32;
}
void store64(std::uint8_t* p, std::uint64_t v) {
  le::store32(p, static_cast<std::uint32_t>(v));
  le::store32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// The header's hash seeds the records' hash, and the low 32 bits of the result are kept. The
// caller must first know that the image holds this many records, since they are read here without
// a bound.
std::uint32_t check_of(const std::uint8_t* image, std::size_t records) {
  std::uint64_t h = hash_bytes(image, check_at);
  h = hash_bytes(image + journal_header_size, records * journal_record_size, h);
  return static_cast<std::uint32_t>(h);
}


[[noreturn]] void fail_write() {
  kolva::fail_about(kolva::about(journal_name), "Unable to write: %s", journal_name);
}

// Trying r+b first leaves an existing journal's content in place; w+b, which empties a file, comes
// only after that fails and with create set. The returned file may be unopened, so callers test
// it.
platform::File open_journal(bool create) {
  int error = 0;
  platform::File f = platform::ops.open(journal_name, "r+b", platform::share_mode_deny_write, &error);
  if (f || !create) return f;
  f = platform::ops.open(journal_name, "w+b", platform::share_mode_deny_write, &error);
  // Made by root, it must stay writable by the home directory's owner, whose
  // later runs rewrite it.
  if (f && platform::ops.take_after(f, ".", platform::Likeness::owner_as_root) != 0) {
    // Closed first, because Windows may refuse to remove an open file.
    f.close();
    platform::ops.remove(journal_name);
    fail_write();
  }
  return f;
}

}  // namespace

// Hashes the path as spelled, so another spelling of the same directory counts as a different one.
std::uint64_t directory_hash(const std::string& directory) {
  return hash_bytes(directory.data(), directory.size());
}

// Passing one result as the next seed chains blocks, but the outcome depends on where the blocks
// are divided. The values are stored in the journal: change the arithmetic and journals already on
// disk read as torn.
std::uint64_t hash_bytes(const void* data, std::size_t length, std::uint64_t seed) {
  // Eight bytes a step: a message of megabytes is hashed in a moment.
  const auto* p = static_cast<const std::uint8_t*>(data);
  // The length goes in because the tail is padded with zeros: the one byte 41 and the two bytes 41
  // 00 would otherwise hash alike.
  std::uint64_t h = seed ^ (length * 0x9E3779B97F4A7C15ull);
  auto mix = [&h](std::uint64_t v) {
    h ^= v;
    h *= 0x100000001B3ull;
    h ^= h >> 29;
  };
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) mix(load64(p + i));
  // The last 0 to 7 bytes, first byte lowest. Of 10 bytes, one step takes 0 to 7 and the tail is
  // p[8] | p[9] << 8.
  std::uint64_t tail = 0;
  for (std::size_t k = 0; i + k < length; ++k) tail |= std::uint64_t{p[i + k]} << (8 * k);
  mix(tail ^ 0xFF);
  // Brings high bits down into the low ones, which are the part check_of keeps.
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

std::optional<std::uint64_t> content_hash(platform::File& file) {
  if (!platform::ops.seek(file, 0, platform::Origin::start)) return std::nullopt;
  // Block by block as the body's reading hashes it.
  std::uint64_t h = hash_seed;
  try {
    MessageText text(file);
    text.hash_into(&h);
    // Taking each window whole moves the reading on to the end of the text.
    for (std::string_view w = text.window(); !w.empty(); w = text.window()) text.take(w.size());
  } catch (const kolva::Error&) {
    return std::nullopt;
  }
  return h;
}

// The image has the same size for any number of records, so rewriting the file in place leaves
// nothing of a longer batch behind. Records beyond the capacity are dropped.
std::vector<std::uint8_t> journal_image(const JournalBatch& batch, const std::string& home,
                                        const std::string& bbs_directory) {
  std::vector<std::uint8_t> image(journal_file_size, 0);
  std::size_t records = std::min(batch.records.size(), journal_capacity);
  std::copy(mark.begin(), mark.end(), image.begin());
  le::store16(&image[8], journal_version);
  le::store16(&image[10], static_cast<std::uint16_t>(records));
  le::store16(&image[12], batch.conference);
  le::store32(&image[16], static_cast<std::uint32_t>(batch.highest_before));
  store64(&image[24], directory_hash(home));
  store64(&image[32], directory_hash(bbs_directory));
  for (std::size_t r = 0; r < records; ++r) {
    const JournalRecord& j = batch.records[r];
    std::uint8_t* p = &image[journal_header_size + r * journal_record_size];
    // A longer name is cut, leaving a zero byte at the end of its field.
    std::memcpy(p, j.name.data(), std::min(j.name.size(), journal_name_width - 1));
    store64(p + 16, static_cast<std::uint64_t>(j.size));
    store64(p + 24, static_cast<std::uint64_t>(j.written.seconds));
    le::store32(p + 32, static_cast<std::uint32_t>(j.written.nanoseconds));
    le::store32(p + 36, j.to_crc);
    store64(p + 40, j.content_hash);
    store64(p + 48, j.stored_hash);
  }
  // Stored last, once the bytes it covers are final.
  le::store32(&image[check_at], check_of(image.data(), records));
  return image;
}

// Yields a batch, a reason for ignoring the journal, or neither when it is empty or cleared.
JournalFound parse_journal(const std::uint8_t* image, std::size_t length, const std::string& home) {
  JournalFound found;
  if (length < journal_header_size) {
    if (length > 0) found.ignored = "it is torn";
    return found;
  }
  // Must precede the mark's comparison, or a cleared journal would be reported as foreign.
  if (std::all_of(image, image + mark.size(), [](std::uint8_t b) { return b == 0; })) return found;
  if (!std::equal(mark.begin(), mark.end(), image)) {
    found.ignored = "it is not a journal of kolva's";
    return found;
  }
  if (le::load16(image + 8) != journal_version) {
    found.ignored = "it is of another version (" + std::to_string(le::load16(image + 8)) + ")";
    return found;
  }
  std::size_t records = le::load16(image + 10);
  // The bounds are tested before check_of runs, which would otherwise read past the image on a
  // damaged count.
  if (records > journal_capacity || journal_header_size + records * journal_record_size > length ||
      le::load32(image + check_at) != check_of(image, records)) {
    found.ignored = "it is torn";
    return found;
  }
  if (load64(image + 24) != directory_hash(home)) {
    found.ignored = "it was written in another home directory";
    return found;
  }
  JournalBatch batch;
  // Handed on without being compared here, unlike the home directory's hash.
  batch.bbs_hash = load64(image + 32);
  batch.conference = le::load16(image + 12);
  batch.highest_before = static_cast<std::int32_t>(le::load32(image + 16));
  for (std::size_t r = 0; r < records; ++r) {
    const std::uint8_t* p = image + journal_header_size + r * journal_record_size;
    JournalRecord j;
    const char* name = reinterpret_cast<const char*>(p);
    j.name.assign(name, strnlen(name, journal_name_width));
    j.size = static_cast<std::int64_t>(load64(p + 16));
    j.written.seconds = static_cast<std::int64_t>(load64(p + 24));
    j.written.nanoseconds = static_cast<std::int32_t>(le::load32(p + 32));
    j.to_crc = le::load32(p + 36);
    j.content_hash = load64(p + 40);
    j.stored_hash = load64(p + 48);
    batch.records.push_back(std::move(j));
  }
  found.batch = std::move(batch);
  return found;
}

JournalFound Journal::read() const {
  if (!enabled_) return {};
  platform::File f = open_journal(false);
  if (!f) return {};
  std::vector<std::uint8_t> image(journal_file_size, 0);
  std::size_t n = platform::ops.read(image.data(), 1, image.size(), f);
  return parse_journal(image.data(), n, home_);
}

// Returns only after the image is flushed, synced and closed; a failure on the way raises an
// error.
void Journal::write(const JournalBatch& batch) const {
  if (!enabled_) return;
  platform::File f = open_journal(true);
  if (!f) fail_write();
  std::vector<std::uint8_t> image = journal_image(batch, home_, bbs_);
  if (!platform::ops.seek(f, 0, platform::Origin::start) ||
      platform::ops.write(image.data(), 1, image.size(), f) != image.size() ||
      platform::ops.flush(f) != 0 || platform::ops.sync(f) != 0)
    fail_write();
  if (f.close() != 0) fail_write();
}

void Journal::clear() const {
  if (!enabled_) return;
  platform::File f = open_journal(false);
  if (!f) return;
  std::array<std::uint8_t, 8> empty{};
  // Left as it is when this fails: its files are gone, so it settles nothing.
  if (platform::ops.seek(f, 0, platform::Origin::start))
    platform::ops.write(empty.data(), 1, empty.size(), f);
  f.close();
}

}  // namespace run
