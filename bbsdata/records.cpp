// The fields of the BBS records, read and written at their offsets through
// the little-endian accessors.
#include "bbsdata/records.h"

#include <cstring>

#include "bbsdata/le.h"

namespace bbsdata {

// Picks single fields out of raw record images and puts them back, and turns whole PTR and IDX
// records into field structs and back again. The setters touch only their field's bytes, so a
// record read from disk, changed and written keeps the rest; UserTables::credit_message relies on
// this inside RecordFile::update. The encoders start from a zeroed image instead and fill it from
// the struct alone.
std::uint16_t system_message_count(const SysDat1Record& r) {
  return le::load16(&r.image[SysDat1Record::system_message_count]);
}
void set_system_message_count(SysDat1Record& r, std::uint16_t v) {
  le::store16(&r.image[SysDat1Record::system_message_count], v);
}
std::uint16_t alias_index_enabled(const SysDat1Record& r) {
  return le::load16(&r.image[SysDat1Record::alias_index_enabled]);
}
std::string main_directory(const SysDat2Record& r) {
  // The field spans the whole record, so a record without a NUL gives all 256 bytes as text.
  return get_text(&r.image[SysDat2Record::main_directory], SysDat2Record::size);
}
std::uint16_t header_word(const MconfRecord& r) {
  return le::load16(&r.image[MconfRecord::header_word]);
}
std::int32_t highest_message_number(const MconfRecord& r) {
  // The cast keeps the bit pattern: stored bytes FF FF FF FF come back as -1, and the setter
  // writes them again unchanged.
  return static_cast<std::int32_t>(le::load32(&r.image[MconfRecord::highest_message_number]));
}
void set_highest_message_number(MconfRecord& r, std::int32_t v) {
  le::store32(&r.image[MconfRecord::highest_message_number], static_cast<std::uint32_t>(v));
}
std::uint32_t messages_posted(const UserRecord& r) {
  return le::load32(&r.image[UserRecord::messages_posted]);
}
void set_messages_posted(UserRecord& r, std::uint32_t v) {
  le::store32(&r.image[UserRecord::messages_posted], v);
}

// The width is tested before the byte is read, so a field without a NUL is never read past its
// end.
std::string get_text(const std::uint8_t* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

void set_text(std::uint8_t* field, std::size_t width, std::string_view text) {
  // Needs a width of at least 1, as width - 1 would wrap on zero. With width 31, a text of 31
  // characters fails the test and is cut to 30.
  std::size_t n = text.size() < width ? text.size() : width - 1;
  std::memcpy(field, text.data(), n);
  // At least one byte is left to clear here, so the stored text always ends in a NUL and no
  // remains of a longer old text stay behind it.
  std::memset(field + n, 0, width - n);
}

// Bytes after a text's NUL are dropped, so decoding and encoding again need not give the same
// image. A 41-byte subject without a NUL decodes whole but encodes as 40 characters.
PtrFields decode_ptr(const PtrRecord& r) {
  const std::uint8_t* p = r.image.data();
  PtrFields f;
  f.date_time = get_text(p + PtrRecord::date_time, PtrRecord::date_time_width);
  f.from_name = get_text(p + PtrRecord::from_name, PtrRecord::from_name_width);
  f.to_name = get_text(p + PtrRecord::to_name, PtrRecord::to_name_width);
  f.subject = get_text(p + PtrRecord::subject, PtrRecord::subject_width);
  f.header_word = le::load16(p + PtrRecord::header_word);
  f.aux_word_1 = le::load16(p + PtrRecord::aux_word_1);
  f.aux_word_2 = le::load16(p + PtrRecord::aux_word_2);
  // The length comes from the array in PtrFields: 124 + 22 = 146, where text_offset begins.
  // Resizing that array alone would overlap the next field or leave a gap.
  std::memcpy(f.aux_block.data(), p + PtrRecord::aux_block, f.aux_block.size());
  f.text_offset = le::load32(p + PtrRecord::text_offset);
  f.message_number = static_cast<std::int32_t>(le::load32(p + PtrRecord::message_number));
  f.aux_long = le::load32(p + PtrRecord::aux_long);
  f.aux_byte = p[PtrRecord::aux_byte];
  std::memcpy(f.tail_block.data(), p + PtrRecord::tail_block, f.tail_block.size());
  return f;
}

// The fields cover all 239 bytes without gaps, so nothing in the result is left unset.
PtrRecord encode_ptr(const PtrFields& f) {
  PtrRecord r;
  std::uint8_t* p = r.image.data();
  set_text(p + PtrRecord::date_time, PtrRecord::date_time_width, f.date_time);
  set_text(p + PtrRecord::from_name, PtrRecord::from_name_width, f.from_name);
  set_text(p + PtrRecord::to_name, PtrRecord::to_name_width, f.to_name);
  set_text(p + PtrRecord::subject, PtrRecord::subject_width, f.subject);
  le::store16(p + PtrRecord::header_word, f.header_word);
  le::store16(p + PtrRecord::aux_word_1, f.aux_word_1);
  le::store16(p + PtrRecord::aux_word_2, f.aux_word_2);
  std::memcpy(p + PtrRecord::aux_block, f.aux_block.data(), f.aux_block.size());
  le::store32(p + PtrRecord::text_offset, f.text_offset);
  le::store32(p + PtrRecord::message_number, static_cast<std::uint32_t>(f.message_number));
  le::store32(p + PtrRecord::aux_long, f.aux_long);
  p[PtrRecord::aux_byte] = f.aux_byte;
  std::memcpy(p + PtrRecord::tail_block, f.tail_block.data(), f.tail_block.size());
  return r;
}

// Four 4-byte fields fill the 16 bytes exactly, so encode_idx restores the same image.
IdxFields decode_idx(const IdxRecord& r) {
  const std::uint8_t* p = r.image.data();
  IdxFields f;
  f.from_crc = le::load32(p + IdxRecord::from_crc);
  f.to_crc = le::load32(p + IdxRecord::to_crc);
  f.message_number = static_cast<std::int32_t>(le::load32(p + IdxRecord::message_number));
  f.aux_long = le::load32(p + IdxRecord::aux_long);
  return f;
}

IdxRecord encode_idx(const IdxFields& f) {
  IdxRecord r;
  std::uint8_t* p = r.image.data();
  le::store32(p + IdxRecord::from_crc, f.from_crc);
  le::store32(p + IdxRecord::to_crc, f.to_crc);
  le::store32(p + IdxRecord::message_number, static_cast<std::uint32_t>(f.message_number));
  le::store32(p + IdxRecord::aux_long, f.aux_long);
  return r;
}

}  // namespace bbsdata
