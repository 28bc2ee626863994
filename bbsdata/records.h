// The records of the TriBBS data files, each as its file image with the
// offsets (and the widths of text fields) of the fields this system
// interprets. Fields are read and changed in place through the accessors,
// so every other byte goes back to the file exactly as it came; no record
// is ever cast over file bytes. Integers are little-endian.
//
// The record set is complete for the files this layer knows: NodeRecord,
// DoorsTmpRecord and FareaRecord are moved whole by operations the
// importer itself does not call (it only counts FAREA.DAT), kept so that
// every file of the catalogue can be read and written alike.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace bbsdata {

// --- the system and conference records ---------------------------------------

struct SysDat1Record {
  static constexpr std::size_t size = 256;
  static constexpr std::size_t system_message_count = 99;  // u16
  static constexpr std::size_t alias_index_enabled = 157;  // u16
  std::array<std::uint8_t, size> image{};
};
static_assert(SysDat1Record::alias_index_enabled + 2 <= SysDat1Record::size);

struct SysDat2Record {
  static constexpr std::size_t size = 256;
  static constexpr std::size_t main_directory = 0;  // NUL-terminated text, the whole record wide
  std::array<std::uint8_t, size> image{};
};

struct NodeRecord {
  static constexpr std::size_t size = 256;
  std::array<std::uint8_t, size> image{};
};

struct DoorsTmpRecord {
  static constexpr std::size_t size = 256;
  std::array<std::uint8_t, size> image{};
};

struct MconfRecord {
  static constexpr std::size_t size = 256;
  static constexpr std::size_t header_word = 2;               // u16
  static constexpr std::size_t highest_message_number = 102;  // i32
  std::array<std::uint8_t, size> image{};
};
static_assert(MconfRecord::highest_message_number + 4 <= MconfRecord::size);

struct FareaRecord {
  static constexpr std::size_t size = 1280;
  std::array<std::uint8_t, size> image{};
};

struct UserRecord {
  static constexpr std::size_t size = 256;
  static constexpr std::size_t messages_posted = 181;  // u32
  std::array<std::uint8_t, size> image{};
};
static_assert(UserRecord::messages_posted + 4 <= UserRecord::size);

std::uint16_t system_message_count(const SysDat1Record& r);
void set_system_message_count(SysDat1Record& r, std::uint16_t v);
std::uint16_t alias_index_enabled(const SysDat1Record& r);
std::string main_directory(const SysDat2Record& r);
std::uint16_t header_word(const MconfRecord& r);
std::int32_t highest_message_number(const MconfRecord& r);
void set_highest_message_number(MconfRecord& r, std::int32_t v);
std::uint32_t messages_posted(const UserRecord& r);
void set_messages_posted(UserRecord& r, std::uint32_t v);

// A NUL-terminated text field of `width` bytes: the text up to its NUL (or the
// whole width when none comes), and a store that cuts the text to width - 1
// characters and zero-fills the rest of the field.
std::string get_text(const std::uint8_t* field, std::size_t width);
void set_text(std::uint8_t* field, std::size_t width, std::string_view text);

// --- the conference message files ------------------------------------------------

// A header of M%04d.PTR; record k describes the k-th message of the files.
struct PtrRecord {
  static constexpr std::size_t size = 239;
  static constexpr std::size_t date_time = 0;         // text
  static constexpr std::size_t date_time_width = 15;  // MM/DD/YY HH:MM and the NUL
  static constexpr std::size_t from_name = 15;        // text
  static constexpr std::size_t from_name_width = 31;  // 30 characters and the NUL
  static constexpr std::size_t to_name = 46;          // text
  static constexpr std::size_t to_name_width = 31;
  static constexpr std::size_t subject = 77;          // text
  static constexpr std::size_t subject_width = 41;
  static constexpr std::size_t header_word = 118;     // u16
  static constexpr std::size_t aux_word_1 = 120;      // u16
  static constexpr std::size_t aux_word_2 = 122;      // u16
  static constexpr std::size_t aux_block = 124;       // 22 bytes
  static constexpr std::size_t text_offset = 146;     // u32
  static constexpr std::size_t message_number = 150;  // i32
  static constexpr std::size_t aux_long = 154;        // u32
  static constexpr std::size_t aux_byte = 158;        // u8
  static constexpr std::size_t tail_block = 159;      // 80 bytes
  std::array<std::uint8_t, size> image{};
};
static_assert(PtrRecord::date_time + PtrRecord::date_time_width == PtrRecord::from_name);
static_assert(PtrRecord::from_name + PtrRecord::from_name_width == PtrRecord::to_name);
static_assert(PtrRecord::to_name + PtrRecord::to_name_width == PtrRecord::subject);
static_assert(PtrRecord::subject + PtrRecord::subject_width == PtrRecord::header_word);
static_assert(PtrRecord::tail_block + 80 == PtrRecord::size);

// Every field of a PtrRecord, decoded.
struct PtrFields {
  std::string date_time;  // MM/DD/YY HH:MM
  std::string from_name;
  std::string to_name;
  std::string subject;
  std::uint16_t header_word = 0;
  std::uint16_t aux_word_1 = 0;
  std::uint16_t aux_word_2 = 0;
  std::array<std::uint8_t, 22> aux_block{};
  std::uint32_t text_offset = 0;
  std::int32_t message_number = 0;
  std::uint32_t aux_long = 0;
  std::uint8_t aux_byte = 0;
  std::array<std::uint8_t, 80> tail_block{};
};
PtrFields decode_ptr(const PtrRecord& r);
// Texts are cut to their width less the NUL; the rest of a text field is zero.
PtrRecord encode_ptr(const PtrFields& f);

// A record of M%04d.IDX; record k belongs to the message of PTR record k.
struct IdxRecord {
  static constexpr std::size_t size = 16;
  static constexpr std::size_t from_crc = 0;        // u32
  static constexpr std::size_t to_crc = 4;          // u32
  static constexpr std::size_t message_number = 8;  // i32
  static constexpr std::size_t aux_long = 12;       // u32
  std::array<std::uint8_t, size> image{};
};
static_assert(IdxRecord::aux_long + 4 == IdxRecord::size);

struct IdxFields {
  std::uint32_t from_crc = 0;
  std::uint32_t to_crc = 0;
  std::int32_t message_number = 0;
  std::uint32_t aux_long = 0;
};
IdxFields decode_idx(const IdxRecord& r);
IdxRecord encode_idx(const IdxFields& f);

// The 4-byte head of a text entry of M%04d.TXT; the text follows it.
struct TxtEntry {
  static constexpr std::size_t head_size = 4;
  static constexpr std::size_t stored_length = 0;  // u16
  static constexpr std::size_t compressed = 2;     // u16: 1 compressed, 0 plain
  // TriBBS takes stored_length as a signed 16-bit number: it reads no longer text.
  static constexpr std::uint16_t readable_length = 32767;
};

// --- the user directory ------------------------------------------------------

// An entry of USERS.IDX and ALIAS.IDX, which ascend by name hash.
struct UserIndexEntry {
  static constexpr std::size_t size = 6;
  static constexpr std::size_t name_crc = 0;     // u32
  static constexpr std::size_t user_number = 4;  // u16
};

// The slot of one conference in a USERS.SUP record.
struct SupSlot {
  static constexpr std::size_t size = 10;
  static constexpr std::size_t personal_count = 8;  // u16
};

}  // namespace bbsdata
