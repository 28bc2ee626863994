// The user directory and its counters: the name hash, the user indexes
// USERS.IDX and ALIAS.IDX loaded into memory, USERS.SUP records, and the
// crediting of a posted message to its sender and recipient.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bbsdata/files.h"

namespace bbsdata {

// CRC-32 (reflected, 0xEDB88320, initial and final 0xFFFFFFFF) of a name's
// bytes, without case folding; "" gives 0.
std::uint32_t name_crc32(std::string_view name);

// One record of USERS.SUP: a 10-byte slot per conference (SupSlot), then 2
// bytes per file area, moved as two pieces.
struct SupRecord {
  std::vector<std::uint8_t> conference_part;
  std::vector<std::uint8_t> area_part;
};

// The tables of one posting, loaded by Base::open_user_tables: the numbers of
// conferences, file areas and users as the files' lengths give them, the
// user indexes in memory, USERS.DAT and USERS.SUP kept open. A table that
// cannot be had in memory is raised as "Not enough memory!".
class UserTables {
 public:
  UserTables(const Base& base, std::uint16_t conference_count, std::uint16_t file_area_count,
             bool alias_index_enabled);

  std::uint16_t conference_count() const { return conference_count_; }
  std::uint16_t file_area_count() const { return file_area_count_; }
  std::uint16_t user_count() const { return user_count_; }
  // 10 x conferences + 2 x file areas.
  std::uint32_t sup_record_size() const {
    return 10u * conference_count_ + 2u * file_area_count_;
  }
  bool alias_index_enabled() const { return alias_index_enabled_; }

  // The user a name hash leads to: USERS.IDX first, then ALIAS.IDX when it
  // is enabled. -1 when the key is missing or the entry's number names no
  // record of USERS.DAT.
  std::int32_t find_user(std::uint32_t key) const;

  SupRecord read_user_sup(std::uint16_t n);
  void write_user_sup(std::uint16_t n, SupRecord record);

  // Raises the sender's messages_posted and the recipient's personal count
  // for the conference by one (both wrap at their widths), each read,
  // raised and written under one lock on its whole record; a user who is not
  // found is left alone, and so is a recipient whose record lies beyond
  // USERS.SUP. A conference outside the conference part is raised as
  // "Conference number out of range: N".
  void credit_message(std::uint32_t from_crc, std::uint32_t to_crc,
                      std::uint16_t conference_number);

  // Forces what was written to USERS.DAT and USERS.SUP onto the disk.
  void sync();

 private:
  std::int32_t find_sup_user(std::uint32_t key);

  std::uint16_t conference_count_;
  std::uint16_t file_area_count_;
  bool alias_index_enabled_;
  UsersFile users_;
  std::uint16_t user_count_;
  std::vector<std::uint8_t> users_index_;  // user_count_ entries, or none
  std::vector<std::uint8_t> alias_index_;
  KeptFile users_sup_;
};

}  // namespace bbsdata
