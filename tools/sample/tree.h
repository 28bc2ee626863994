// A TriBBS tree described in a few plain structs and written byte by byte.
//
// This is a second, independent writer of the BBS formats: it builds every
// record from its documented offsets with bbsdata/le.h and its own CRC-32, and
// never calls the importer's record code, so that what the importer writes
// can be checked against it. Bytes the importer does not interpret are
// filled with a pattern (with bytes of 0x80 and above) that must survive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sample {

using Bytes = std::vector<std::uint8_t>;

struct User {
  std::string name;                      // in USERS.IDX
  std::string alias;                     // in ALIAS.IDX, when not empty
  std::uint32_t messages_posted = 0;
  std::vector<std::uint16_t> personal;   // per conference; missing ones are 0
};

struct Message {
  std::string date_time;  // MM/DD/YY HH:MM
  std::string from;
  std::string to;
  std::string subject;
  std::vector<std::string> lines;  // stored plain, each followed by a NUL
};

struct Conference {
  std::uint16_t header_word = 0;
  std::int32_t highest = 0;  // highest_message_number; the messages end there
  std::vector<Message> messages;
};

struct Bbs {
  std::string main_directory = "C:\\TRIBBS";  // as SYSDAT2.DAT names it
  std::uint16_t system_message_count = 0;
  bool alias_enabled = false;
  std::vector<Conference> conferences;
  int file_areas = 0;
  std::vector<User> users;
};

// The one sample BBS, laid out by kolva-sample and by the tests, benchmarks
// and fuzz targets: C:\TRIBBS with two conferences, the first holding three
// messages numbered up to 41, the second empty; three users with aliases, the
// alias index enabled, three file areas. Counters stand just before their
// wrap (the system message count at 65534, one user's messages posted at
// 0xFFFFFFFF and a personal count at 65535), so a posting shows it raises
// them at their full widths.
Bbs standard_bbs();

// The byte of a non-interpreted position: file `salt`, offset `at`.
std::uint8_t filler(unsigned salt, std::size_t at);
// CRC-32 (reflected 0xEDB88320), computed bit by bit.
std::uint32_t crc32(std::string_view bytes);

Bytes sysdat1_image(const Bbs& bbs);
Bytes sysdat2_image(const Bbs& bbs);
Bytes node_image();
Bytes mconf_image(const Bbs& bbs);
Bytes farea_image(const Bbs& bbs);
Bytes users_image(const Bbs& bbs);
// USERS.IDX (aliases false) or ALIAS.IDX (true), sorted by CRC.
Bytes index_image(const Bbs& bbs, bool aliases);
Bytes sup_image(const Bbs& bbs);
std::size_t sup_record_size(const Bbs& bbs);
// The three files of conference n (from 1).
Bytes ptr_image(const Bbs& bbs, int n);
Bytes idx_image(const Bbs& bbs, int n);
Bytes txt_image(const Bbs& bbs, int n);
// One 239-byte header with the importer's constant fields, for comparisons.
Bytes ptr_record(const std::string& date_time, const std::string& from, const std::string& to,
                 const std::string& subject, std::uint16_t header_word,
                 std::uint32_t text_offset, std::int32_t number);
Bytes idx_record(std::uint32_t from_crc, std::uint32_t to_crc, std::int32_t number);
// A plain text entry: length, 0, the lines each with a NUL.
Bytes plain_entry(const std::vector<std::string>& lines);

// Writes the BBS under `bbs_host` (SYSDAT1.DAT and MWORK\...) and SYSDAT2.DAT
// and NODE.DAT into `home_host`. Directories are created.
void write_bbs(const std::string& bbs_host, const std::string& home_host, const Bbs& bbs);

void write_bytes(const std::string& path, const Bytes& bytes);
Bytes read_bytes(const std::string& path);

}  // namespace sample
