// The user directory and its counters: the name hash, the user indexes
// USERS.IDX and ALIAS.IDX loaded into memory, USERS.SUP records, and the
// crediting of a posted message to its sender and recipient.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace bbsdata {

// CRC-32 (reflected, 0xEDB88320, initial and final 0xFFFFFFFF) of a
// NUL-terminated name, without case folding; "" gives 0.
std::uint32_t name_crc32(const char* name);
std::uint32_t block_crc32(const std::uint8_t* bytes, std::uint16_t count);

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

struct UserTables {
  std::uint16_t conference_count = 0;
  std::uint16_t file_area_count = 0;
  std::uint16_t user_count = 0;
  std::uint32_t sup_record_size = 0;  // 10 x conferences + 2 x file areas
  std::uint16_t alias_index_enabled = 0;
  // A table is present while it is not empty.
  std::vector<std::uint8_t> sup_conference_part;
  std::vector<std::uint8_t> sup_area_part;
  std::vector<std::uint8_t> users_index;
  std::vector<std::uint8_t> alias_index;
  std::FILE* users_sup_file = nullptr;
  bool exit_handler_installed = false;
};

extern UserTables users;
// Forgets tables and counts (tests; closes nothing, keeps the exit handler flag).
void reset_users();

void open_user_tables();
void close_user_tables();
void open_users_sup();
void read_user_sup(std::uint16_t n);
void write_user_sup(std::uint16_t n);

// Binary search of one index table of users.user_count entries. Returns the
// user number, or -1 when the key is missing or the entry's number names no
// record of USERS.DAT.
std::int32_t search_user_index(const std::vector<std::uint8_t>& table, std::uint32_t key);
// users_index first, then alias_index when it is loaded.
std::int32_t find_user(std::uint32_t key);

void credit_message(std::uint32_t from_crc, std::uint32_t to_crc, std::uint16_t conference_number);
void adjust_personal_count(std::uint32_t key, std::uint16_t conference_number, std::int16_t delta);

}  // namespace bbsdata
