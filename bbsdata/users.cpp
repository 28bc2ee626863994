// The user directory and its counters: the name hash over a constant table,
// the counts and tables loaded per message, USERS.SUP records moved in two
// locked pieces, lookups by name hash, and the crediting of a posted message.
// Reports fatal conditions through error_hook only; never prints.
#include "bbsdata/users.h"

#include <array>
#include <cstdlib>
#include <new>

#include "bbsdata/conference.h"
#include "bbsdata/files.h"
#include "bbsdata/le.h"
#include "platform/platform.h"
#include "shareio/share.h"

namespace bbsdata {

UserTables users;

// --- name hash -----------------------------------------------------------------

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int step = 0; step < 8; ++step) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  return table;
}

// Built by the compiler; the program carries it as constant data.
constexpr std::array<std::uint32_t, 256> crc_table = make_crc_table();
static_assert(crc_table[1] == 0x77073096u && crc_table[255] == 0x2D02EF8Du);

constexpr std::uint32_t crc_step(std::uint32_t value, std::uint8_t byte) {
  return crc_table[(value ^ byte) & 0xFF] ^ (value >> 8);
}

}  // namespace

std::uint32_t name_crc32(const char* name) {
  std::uint32_t value = 0xFFFFFFFFu;
  for (const char* p = name; *p != '\0'; ++p) value = crc_step(value, static_cast<std::uint8_t>(*p));
  return value ^ 0xFFFFFFFFu;
}

std::uint32_t block_crc32(const std::uint8_t* bytes, std::uint16_t count) {
  std::uint32_t value = 0xFFFFFFFFu;
  for (std::uint16_t i = 0; i < count; ++i) value = crc_step(value, bytes[i]);
  return value ^ 0xFFFFFFFFu;
}

// --- tables --------------------------------------------------------------------

void reset_users() {
  bool installed = users.exit_handler_installed;
  users = UserTables{};
  users.exit_handler_installed = installed;
}

namespace {

constexpr const char* sup_name = "USERS.SUP";

// Sizes are taken in size_t: the 16-bit products of old would wrap and leave
// a table shorter than the records read into it.
void obtain(std::vector<std::uint8_t>& table, std::size_t items, std::size_t item_size) {
  try {
    table.assign(items * item_size, 0);
  } catch (const std::bad_alloc&) {
    error_hook("Not enough memory!");
  }
}

void release_tables() {
  std::vector<std::uint8_t>().swap(users.sup_conference_part);
  std::vector<std::uint8_t>().swap(users.sup_area_part);
  std::vector<std::uint8_t>().swap(users.users_index);
  std::vector<std::uint8_t>().swap(users.alias_index);
}

// Reads the first user_count entries of an index file with one locked read.
void load_index(const char* file, std::vector<std::uint8_t>& table) {
  std::FILE* stream = nullptr;
  open_kept(&stream, bbs_path(std::string("MWORK\\") + file), file);
  if (stream == nullptr) return;
  shareio::LockBudget budget;
  std::uint16_t got =
      shareio::read_locked(table.data(), UserIndexEntry::size, users.user_count, stream, budget);
  platform::ops.close(stream);
  if (got < users.user_count)
    error_hook(budget.timed_out ? locked_format : "Disk read error: %s", file);
}

void count_conferences_and_areas() {
  open_mconf();
  users.conference_count = count_mconf();
  if (files.mconf_file != nullptr) platform::ops.close(files.mconf_file);
  files.mconf_file = nullptr;
  open_farea();
  users.file_area_count = count_farea();
  if (files.farea_file != nullptr) platform::ops.close(files.farea_file);
  files.farea_file = nullptr;
  users.sup_record_size = 10u * users.conference_count + 2u * users.file_area_count;
}

void load_indexes() {
  users.user_count = count_users();
  if (users.user_count == 0) return;  // no index file is touched
  obtain(users.users_index, users.user_count, UserIndexEntry::size);
  if (users.alias_index_enabled != 0)
    obtain(users.alias_index, users.user_count, UserIndexEntry::size);
  load_index("USERS.IDX", users.users_index);
  if (users.alias_index_enabled != 0) load_index("ALIAS.IDX", users.alias_index);
}

void run_close_user_tables() { close_user_tables(); }

}  // namespace

void open_user_tables() {
  release_tables();
  shareio::detect_share();
  read_sysdat1();
  users.alias_index_enabled = alias_index_enabled(files.sysdat1_record);
  count_conferences_and_areas();
  if (users.conference_count > 0)
    obtain(users.sup_conference_part, users.conference_count, SupSlot::size);
  if (users.file_area_count > 0) obtain(users.sup_area_part, users.file_area_count, 2);
  open_users();
  load_indexes();
  open_users_sup();
  if (!users.exit_handler_installed) {
    std::atexit(run_close_user_tables);
    users.exit_handler_installed = true;
  }
}

void close_user_tables() {
  platform::close_all_streams();
  // Every stream is gone; forget the handles so that none is closed twice.
  files.mconf_file = nullptr;
  files.farea_file = nullptr;
  files.users_file = nullptr;
  conference.ptr_file = nullptr;
  conference.idx_file = nullptr;
  conference.txt_file = nullptr;
  users.users_sup_file = nullptr;
  release_tables();
}

// --- USERS.SUP -------------------------------------------------------------------

void open_users_sup() {
  open_kept(&users.users_sup_file, bbs_path("MWORK\\USERS.SUP"), sup_name);
}

namespace {

void reopen_users_sup() { open_users_sup(); }

// The conference part and the file-area part back to back, each under its own
// lock; a part with no items is skipped.
void sup_io(std::uint16_t n, Direction direction) {
  // Computed wide: 32768 records of a large record would pass 32 bits.
  std::uint64_t offset = (std::uint64_t{n} - 1) * users.sup_record_size;
  if (n == 0 || n > 32768 || offset > 0xFFFFFFFFu) {
    error_hook(direction == Direction::read ? "Disk read error: %s" : "Disk write error: %s",
               sup_name);
    return;
  }
  std::array<Piece, 2> pieces{};
  int count = 0;
  if (users.conference_count > 0)
    pieces[count++] = Piece{users.sup_conference_part.data(), SupSlot::size, users.conference_count};
  if (users.file_area_count > 0)
    pieces[count++] = Piece{users.sup_area_part.data(), 2, users.file_area_count};
  transfer_pieces(&users.users_sup_file, reopen_users_sup, sup_name,
                  static_cast<std::uint32_t>(offset), pieces.data(), count, direction);
}

}  // namespace

void read_user_sup(std::uint16_t n) { sup_io(n, Direction::read); }
void write_user_sup(std::uint16_t n) { sup_io(n, Direction::write); }

// --- lookups and counters ----------------------------------------------------------

std::int32_t search_user_index(const std::vector<std::uint8_t>& table, std::uint32_t key) {
  std::int32_t entries = users.user_count;
  if (static_cast<std::size_t>(entries) > table.size() / UserIndexEntry::size)
    entries = static_cast<std::int32_t>(table.size() / UserIndexEntry::size);
  std::int32_t lo = 1;
  std::int32_t hi = entries;
  while (lo <= hi) {
    std::int32_t mid = (lo + hi) / 2;
    const std::uint8_t* entry = table.data() + (mid - 1) * UserIndexEntry::size;
    std::uint32_t crc = le::load32(entry + UserIndexEntry::name_crc);
    if (crc <= key) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
    if (crc == key) {
      std::int32_t number = le::load16(entry + UserIndexEntry::user_number);
      // A number naming no record of USERS.DAT could never be transferred.
      bool usable = number >= 1 && number <= users.user_count && number <= 32768;
      return usable ? number : -1;
    }
  }
  return -1;
}

std::int32_t find_user(std::uint32_t key) {
  std::int32_t number = search_user_index(users.users_index, key);
  if (number != -1) return number;
  if (users.alias_index_enabled != 0 && !users.alias_index.empty())
    return search_user_index(users.alias_index, key);
  return -1;
}

namespace {

// A conference outside the conference part would move the slot into the
// file-area part or beyond the record.
bool conference_in_range(std::uint16_t conference_number) {
  if (conference_number >= 1 && conference_number <= users.conference_count) return true;
  error_hook("Conference number out of range: %u", unsigned{conference_number});
  return false;
}

// A user whose whole record lies inside USERS.SUP; other users are not found.
std::int32_t find_sup_user(std::uint32_t key) {
  std::int32_t number = find_user(key);
  if (number == -1 || users.sup_record_size == 0 || users.users_sup_file == nullptr) return -1;
  std::int64_t length = platform::ops.file_length(users.users_sup_file);
  if (length < 0 || number > length / users.sup_record_size) return -1;
  return number;
}

std::uint8_t* personal_count_field(std::uint16_t conference_number) {
  return users.sup_conference_part.data() + (conference_number - 1u) * SupSlot::size +
         SupSlot::personal_count;
}

}  // namespace

void credit_message(std::uint32_t from_crc, std::uint32_t to_crc,
                    std::uint16_t conference_number) {
  if (!conference_in_range(conference_number)) return;
  std::int32_t sender = find_user(from_crc);
  if (sender != -1) {
    auto n = static_cast<std::uint16_t>(sender);
    read_user(n);
    set_messages_posted(files.user_record, messages_posted(files.user_record) + 1u);
    write_user(n);
  }
  std::int32_t recipient = find_sup_user(to_crc);
  if (recipient != -1) {
    auto n = static_cast<std::uint16_t>(recipient);
    read_user_sup(n);
    std::uint8_t* field = personal_count_field(conference_number);
    le::store16(field, static_cast<std::uint16_t>(le::load16(field) + 1u));
    write_user_sup(n);
  }
}

void adjust_personal_count(std::uint32_t key, std::uint16_t conference_number,
                           std::int16_t delta) {
  if (!conference_in_range(conference_number)) return;
  std::int32_t user = find_sup_user(key);
  if (user == -1) return;
  auto n = static_cast<std::uint16_t>(user);
  read_user_sup(n);
  std::uint8_t* field = personal_count_field(conference_number);
  // The stored count is taken as signed: 32768 and above count as negative.
  std::int32_t sum = static_cast<std::int16_t>(le::load16(field)) + std::int32_t{delta};
  le::store16(field, static_cast<std::uint16_t>(sum < 0 ? 0 : sum));
  write_user_sup(n);
}

}  // namespace bbsdata
