// Conference message files: the header file M%04d.PTR (239-byte records), the
// index file M%04d.IDX (16-byte records) and the text file M%04d.TXT (text
// entries found through their headers), in MWORK under the BBS directory.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace bbsdata {

struct PtrRecord {
  static constexpr std::size_t size = 239;
  static constexpr std::size_t date_time = 0;          // text, 15
  static constexpr std::size_t from_name = 15;         // text, 31
  static constexpr std::size_t to_name = 46;           // text, 31
  static constexpr std::size_t subject = 77;           // text, 41
  static constexpr std::size_t header_word = 118;      // u16
  static constexpr std::size_t aux_word_1 = 120;       // u16
  static constexpr std::size_t aux_word_2 = 122;       // u16
  static constexpr std::size_t aux_block = 124;        // 22 bytes
  static constexpr std::size_t text_offset = 146;      // u32
  static constexpr std::size_t message_number = 150;   // i32
  static constexpr std::size_t aux_long = 154;         // u32
  static constexpr std::size_t aux_byte = 158;         // u8
  static constexpr std::size_t tail_block = 159;       // 80 bytes
  std::array<std::uint8_t, size> image{};
};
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
void encode_ptr(const PtrFields& f, PtrRecord& r);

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
void encode_idx(const IdxFields& f, IdxRecord& r);

// The 4-byte head of a text entry; the text follows it.
struct TxtEntry {
  static constexpr std::size_t head_size = 4;
  static constexpr std::size_t stored_length = 0;  // u16
  static constexpr std::size_t compressed = 2;     // u16: 1 compressed, 0 plain
  // TriBBS takes stored_length as a signed 16-bit number: it reads no longer text.
  static constexpr std::uint16_t readable_length = 32767;
};

struct ConferenceState {
  PtrRecord ptr_record;
  IdxRecord idx_record;
  std::FILE* ptr_file = nullptr;
  std::FILE* idx_file = nullptr;
  std::FILE* txt_file = nullptr;
  std::uint16_t ptr_conference = 0;  // for the reopen of a retried transfer
  std::uint16_t idx_conference = 0;
};

extern ConferenceState conference;
void reset_conference();

// "%s\MWORK\M%04d.<ext>" for a conference.
std::string conference_path(std::uint16_t conference_number, const char* extension);

void open_ptr(std::uint16_t conference_number);
void read_ptr(std::uint16_t n);
void write_ptr(std::uint16_t n);
std::uint16_t count_ptr();
void open_idx(std::uint16_t conference_number);
void read_idx(std::uint16_t n);
void write_idx(std::uint16_t n);
std::uint16_t count_idx();
void open_txt(std::uint16_t conference_number);

// The IDX record carrying exactly `message_number`, or -1 (signed comparison).
// Wider than 16 bits so that record 32768 is not mistaken for a negative.
std::int32_t find_idx_exact(std::int32_t message_number);
// The first IDX record whose number is at least `message_number`, or -1.
std::int32_t find_idx_from(std::int32_t message_number);

}  // namespace bbsdata
