// Conference message files: the PTR and IDX record layouts, their openers,
// record transfers and counts, the TXT file's opener, and the two searches of
// the IDX file by message number. Text entries are written by the caller;
// nothing here reads or rewrites one. Fatal conditions go to error_hook only.
#include "bbsdata/conference.h"

#include <cstring>

#include "bbsdata/files.h"
#include "bbsdata/le.h"
#include "platform/platform.h"

namespace bbsdata {

ConferenceState conference;

void reset_conference() { conference = ConferenceState{}; }

// --- record layouts ------------------------------------------------------------

PtrFields decode_ptr(const PtrRecord& r) {
  const std::uint8_t* p = r.image.data();
  PtrFields f;
  f.date_time = get_text(p + PtrRecord::date_time, 15);
  f.from_name = get_text(p + PtrRecord::from_name, 31);
  f.to_name = get_text(p + PtrRecord::to_name, 31);
  f.subject = get_text(p + PtrRecord::subject, 41);
  f.header_word = le::load16(p + PtrRecord::header_word);
  f.aux_word_1 = le::load16(p + PtrRecord::aux_word_1);
  f.aux_word_2 = le::load16(p + PtrRecord::aux_word_2);
  std::memcpy(f.aux_block.data(), p + PtrRecord::aux_block, f.aux_block.size());
  f.text_offset = le::load32(p + PtrRecord::text_offset);
  f.message_number = static_cast<std::int32_t>(le::load32(p + PtrRecord::message_number));
  f.aux_long = le::load32(p + PtrRecord::aux_long);
  f.aux_byte = p[PtrRecord::aux_byte];
  std::memcpy(f.tail_block.data(), p + PtrRecord::tail_block, f.tail_block.size());
  return f;
}

void encode_ptr(const PtrFields& f, PtrRecord& r) {
  std::uint8_t* p = r.image.data();
  set_text(p + PtrRecord::date_time, 15, f.date_time);
  set_text(p + PtrRecord::from_name, 31, f.from_name);
  set_text(p + PtrRecord::to_name, 31, f.to_name);
  set_text(p + PtrRecord::subject, 41, f.subject);
  le::store16(p + PtrRecord::header_word, f.header_word);
  le::store16(p + PtrRecord::aux_word_1, f.aux_word_1);
  le::store16(p + PtrRecord::aux_word_2, f.aux_word_2);
  std::memcpy(p + PtrRecord::aux_block, f.aux_block.data(), f.aux_block.size());
  le::store32(p + PtrRecord::text_offset, f.text_offset);
  le::store32(p + PtrRecord::message_number, static_cast<std::uint32_t>(f.message_number));
  le::store32(p + PtrRecord::aux_long, f.aux_long);
  p[PtrRecord::aux_byte] = f.aux_byte;
  std::memcpy(p + PtrRecord::tail_block, f.tail_block.data(), f.tail_block.size());
}

IdxFields decode_idx(const IdxRecord& r) {
  const std::uint8_t* p = r.image.data();
  IdxFields f;
  f.from_crc = le::load32(p + IdxRecord::from_crc);
  f.to_crc = le::load32(p + IdxRecord::to_crc);
  f.message_number = static_cast<std::int32_t>(le::load32(p + IdxRecord::message_number));
  f.aux_long = le::load32(p + IdxRecord::aux_long);
  return f;
}

void encode_idx(const IdxFields& f, IdxRecord& r) {
  std::uint8_t* p = r.image.data();
  le::store32(p + IdxRecord::from_crc, f.from_crc);
  le::store32(p + IdxRecord::to_crc, f.to_crc);
  le::store32(p + IdxRecord::message_number, static_cast<std::uint32_t>(f.message_number));
  le::store32(p + IdxRecord::aux_long, f.aux_long);
}

// --- files -----------------------------------------------------------------------

namespace {

constexpr const char* ptr_name = "Conference PTR file";
constexpr const char* idx_name = "Conference IDX file";

// A retried transfer reopens the file of the conference last opened.
void reopen_ptr() { open_ptr(conference.ptr_conference); }
void reopen_idx() { open_idx(conference.idx_conference); }

void record_io(std::FILE** handle, void (*reopen)(), const char* name, std::uint16_t n,
               std::uint8_t* image, std::uint16_t size, Direction direction) {
  std::uint32_t offset = record_offset(n, size, name, direction);
  if (n == 0 || n > 32768) return;  // reported by record_offset
  Piece piece{image, size, 1};
  transfer_pieces(handle, reopen, name, offset, &piece, 1, direction);
}

std::int32_t idx_number() {
  return static_cast<std::int32_t>(
      le::load32(&conference.idx_record.image[IdxRecord::message_number]));
}

// Records of the IDX file counted from its end position, as the exact search
// has always done; wider than 16 bits is refused rather than wrapped.
std::int32_t idx_count_from_end() {
  std::FILE* stream = conference.idx_file;
  if (stream == nullptr || std::fseek(stream, 0, SEEK_END) != 0) return 0;
  long end = std::ftell(stream);
  if (end <= 0) return 0;
  long count = end / static_cast<long>(IdxRecord::size);
  if (count > 0xFFFF) {
    error_hook("Too many records: %s", idx_name);
    return 0xFFFF;
  }
  return static_cast<std::int32_t>(count);
}

// Bisection over records 1..count; ends early on an equal number. Returns the
// last record probed, and tells through `found` whether it held the key.
std::int32_t bisect_idx(std::int32_t key, std::int32_t count, bool* found) {
  std::int32_t lo = 1;
  std::int32_t hi = count;
  std::int32_t mid = 0;
  *found = false;
  while (hi >= lo) {
    mid = (lo + hi) / 2;
    read_idx(static_cast<std::uint16_t>(mid));
    std::int32_t number = idx_number();
    if (key >= number) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
    if (key == number) {
      *found = true;
      return mid;
    }
  }
  return mid;
}

}  // namespace

std::string conference_path(std::uint16_t conference_number, const char* extension) {
  char name[32];
  std::snprintf(name, sizeof name, "MWORK\\M%04u.%s", unsigned{conference_number}, extension);
  return bbs_path(name);
}

void open_ptr(std::uint16_t conference_number) {
  conference.ptr_conference = conference_number;
  open_kept(&conference.ptr_file, conference_path(conference_number, "PTR"), ptr_name);
}

void read_ptr(std::uint16_t n) {
  record_io(&conference.ptr_file, reopen_ptr, ptr_name, n, conference.ptr_record.image.data(),
            PtrRecord::size, Direction::read);
}

void write_ptr(std::uint16_t n) {
  record_io(&conference.ptr_file, reopen_ptr, ptr_name, n, conference.ptr_record.image.data(),
            PtrRecord::size, Direction::write);
}

std::uint16_t count_ptr() { return count_records(conference.ptr_file, PtrRecord::size, ptr_name); }

void open_idx(std::uint16_t conference_number) {
  conference.idx_conference = conference_number;
  open_kept(&conference.idx_file, conference_path(conference_number, "IDX"), idx_name);
}

void read_idx(std::uint16_t n) {
  record_io(&conference.idx_file, reopen_idx, idx_name, n, conference.idx_record.image.data(),
            IdxRecord::size, Direction::read);
}

void write_idx(std::uint16_t n) {
  record_io(&conference.idx_file, reopen_idx, idx_name, n, conference.idx_record.image.data(),
            IdxRecord::size, Direction::write);
}

std::uint16_t count_idx() { return count_records(conference.idx_file, IdxRecord::size, idx_name); }

void open_txt(std::uint16_t conference_number) {
  open_kept(&conference.txt_file, conference_path(conference_number, "TXT"),
            "Conference TXT file");
}

std::int32_t find_idx_exact(std::int32_t message_number) {
  bool found = false;
  std::int32_t mid = bisect_idx(message_number, idx_count_from_end(), &found);
  return found ? mid : -1;
}

std::int32_t find_idx_from(std::int32_t message_number) {
  std::int32_t count = count_idx();
  if (count == 0) return -1;
  bool found = false;
  std::int32_t m = bisect_idx(message_number, count, &found);
  // The bisection stops beside the place of a missing key; scan forward from there.
  for (std::int32_t r = m; r <= count; ++r) {
    read_idx(static_cast<std::uint16_t>(r));
    if (idx_number() >= message_number) return r;
  }
  return -1;
}

}  // namespace bbsdata
