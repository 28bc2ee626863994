// The user directory and its counters: the name hash over a constant table,
// the counts and tables loaded per posting, USERS.SUP records moved in two
// locked pieces, lookups by name hash, and the crediting of a posted message.
// Raises its fixed texts only; never prints.
#include "bbsdata/users.h"

#include <array>
#include <new>
#include <string>

#include "bbsdata/le.h"
#include "platform/platform.h"
#include "shareio/share.h"

namespace bbsdata {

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

}  // namespace

std::uint32_t name_crc32(std::string_view name) {
  std::uint32_t value = 0xFFFFFFFFu;
  for (char c : name) value = crc_table[(value ^ static_cast<std::uint8_t>(c)) & 0xFF] ^ (value >> 8);
  return value ^ 0xFFFFFFFFu;
}

// --- tables --------------------------------------------------------------------

namespace {

constexpr const char* sup_name = "USERS.SUP";

// Sizes are taken in size_t: the 16-bit products of old would wrap and leave
// a table shorter than the records read into it.
std::vector<std::uint8_t> obtain(std::size_t items, std::size_t item_size) {
  try {
    return std::vector<std::uint8_t>(items * item_size, 0);
  } catch (const std::bad_alloc&) {
    kolva::fail("Not enough memory!");
  }
}

// The first `user_count` entries of an index file, read with one locked
// read; the file is opened as a kept-open one (created when missing) and
// closed again. No user, no table and no file touched.
std::vector<std::uint8_t> load_index(const Base& base, const char* file, std::uint16_t user_count) {
  if (user_count == 0) return {};
  std::vector<std::uint8_t> table = obtain(user_count, UserIndexEntry::size);
  KeptFile index(base.path(std::string("MWORK\\") + file), file, base.access(),
                 base.missing(Missing::fail));
  shareio::LockBudget budget;
  std::uint16_t got =
      shareio::read_locked(table.data(), UserIndexEntry::size, user_count, index.file(), budget);
  if (got < user_count) fail_transfer(budget, Direction::read, file);
  return table;
}

// Binary search of one index table. Returns the user number, or -1 when the
// key is missing or the entry's number names no record of USERS.DAT.
std::int32_t search_user_index(const std::vector<std::uint8_t>& table, std::uint16_t user_count,
                               std::uint32_t key) {
  std::int32_t lo = 1;
  std::int32_t hi = static_cast<std::int32_t>(table.size() / UserIndexEntry::size);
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
      bool usable = number >= 1 && number <= user_count && number <= 32768;
      return usable ? number : -1;
    }
  }
  return -1;
}

}  // namespace

UserTables Base::open_user_tables() const {
  bool alias = alias_index_enabled(read_sysdat1()) != 0;
  std::uint16_t conferences = open_mconf().count();
  std::uint16_t areas = open_farea().count();
  return UserTables(*this, conferences, areas, alias);
}

// The members are made in the order of their declaration: USERS.DAT is
// opened and counted, the indexes loaded, and USERS.SUP opened last.
UserTables::UserTables(const Base& base, std::uint16_t conference_count,
                       std::uint16_t file_area_count, bool alias_index_enabled)
    : conference_count_(conference_count),
      file_area_count_(file_area_count),
      alias_index_enabled_(alias_index_enabled),
      users_(base.open_users()),
      user_count_(users_.count()),
      users_index_(load_index(base, "USERS.IDX", user_count_)),
      alias_index_(alias_index_enabled ? load_index(base, "ALIAS.IDX", user_count_)
                                       : std::vector<std::uint8_t>()),
      users_sup_(base.path("MWORK\\USERS.SUP"), sup_name, base.access(),
                 base.missing(Missing::empty)) {}

std::int32_t UserTables::find_user(std::uint32_t key) const {
  std::int32_t number = search_user_index(users_index_, user_count_, key);
  if (number != -1) return number;
  if (alias_index_enabled_) return search_user_index(alias_index_, user_count_, key);
  return -1;
}

// --- USERS.SUP -------------------------------------------------------------------

namespace {

// The record's two parts as pieces; a part with no items is left out.
int sup_pieces(SupRecord& record, std::array<Piece, 2>& pieces) {
  int count = 0;
  auto items = [](const std::vector<std::uint8_t>& part, std::size_t size) {
    return static_cast<std::uint16_t>(part.size() / size);
  };
  if (!record.conference_part.empty())
    pieces[count++] = Piece{record.conference_part.data(), SupSlot::size,
                            items(record.conference_part, SupSlot::size)};
  if (!record.area_part.empty())
    pieces[count++] = Piece{record.area_part.data(), 2, items(record.area_part, 2)};
  return count;
}

// The conference part and the file-area part back to back, each under its own
// lock.
void sup_transfer(KeptFile& file, std::uint16_t n, std::uint32_t record_size, SupRecord& record,
                  Direction direction) {
  std::uint32_t offset = record_offset(n, record_size, sup_name, direction);
  std::array<Piece, 2> pieces{};
  int count = sup_pieces(record, pieces);
  file.transfer(offset, pieces.data(), count, direction);
}

}  // namespace

SupRecord UserTables::read_user_sup(std::uint16_t n) {
  SupRecord record{obtain(conference_count_, SupSlot::size), obtain(file_area_count_, 2)};
  sup_transfer(users_sup_, n, sup_record_size(), record, Direction::read);
  return record;
}

void UserTables::write_user_sup(std::uint16_t n, SupRecord record) {
  record.conference_part.resize(std::size_t{conference_count_} * SupSlot::size);
  record.area_part.resize(std::size_t{file_area_count_} * 2);
  sup_transfer(users_sup_, n, sup_record_size(), record, Direction::write);
}

// --- counters ----------------------------------------------------------------------

// A user whose whole record lies inside USERS.SUP; other users are not found.
std::int32_t UserTables::find_sup_user(std::uint32_t key) {
  std::int32_t number = find_user(key);
  if (number == -1 || sup_record_size() == 0) return -1;
  std::int64_t length = users_sup_.length();
  if (length < 0 || number > length / sup_record_size()) return -1;
  return number;
}

void UserTables::credit_message(std::uint32_t from_crc, std::uint32_t to_crc,
                                std::uint16_t conference_number) {
  // A conference outside the conference part would move the slot into the
  // file-area part or beyond the record.
  if (conference_number < 1 || conference_number > conference_count_)
    kolva::fail("Conference number out of range: %u", unsigned{conference_number});
  std::int32_t sender = find_user(from_crc);
  // Each counter is raised under one lock held from its read to its write:
  // a node's update between the two would otherwise be overwritten.
  if (sender != -1) {
    users_.update(static_cast<std::uint16_t>(sender), [](UserRecord& user) {
      set_messages_posted(user, messages_posted(user) + 1u);
    });
  }
  std::int32_t recipient = find_sup_user(to_crc);
  if (recipient != -1) {
    auto n = static_cast<std::uint16_t>(recipient);
    SupRecord sup{obtain(conference_count_, SupSlot::size), obtain(file_area_count_, 2)};
    std::array<Piece, 2> pieces{};
    int count = sup_pieces(sup, pieces);
    std::uint8_t* field =
        sup.conference_part.data() + (conference_number - 1u) * SupSlot::size + SupSlot::personal_count;
    users_sup_.update(record_offset(n, sup_record_size(), sup_name, Direction::write),
                      pieces.data(), count,
                      [field] { le::store16(field, static_cast<std::uint16_t>(le::load16(field) + 1u)); });
  }
}

void UserTables::sync() {
  users_.sync();
  users_sup_.sync();
}

}  // namespace bbsdata
