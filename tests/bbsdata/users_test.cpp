// The user directory on real temporary trees: the name hash, the tables and
// their loading, USERS.SUP layout and transfers, lookups, the counters with
// their wraps, the refused numbers, and a whole posting compared byte for byte
// with images the test builds itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "bbsdata/conference.h"
#include "bbsdata/files.h"
#include "bbsdata/users.h"
#include "platform/platform.h"
#include "shareio/share.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

// Allocations of exactly this many bytes fail while it is nonzero, so that a
// table that cannot be had is reached without exhausting the machine.
static std::size_t refused_allocation = 0;

// Kept out of line: inlined, g++ would pair each new with a bare free().
__attribute__((noinline)) void* operator new(std::size_t n) {
  // The match is on the exact size, so a test can refuse one table by its byte count while
  // requests of other sizes still go through. Zero switches the refusal off, which also keeps a
  // zero-byte request from matching.
  if (refused_allocation != 0 && n == refused_allocation) throw std::bad_alloc();
  // malloc(0) may return null, which would be taken here for exhausted memory, so a zero-byte
  // request asks for one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Both forms of delete must free what the replaced operator new got from malloc. The sized form
// needs its own replacement because the compiler may call it directly.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using testsupport::Bytes;
using testsupport::patterned;
using testsupport::Range;
using testsupport::fake;
using testsupport::read_file;
using testsupport::write_file;

// Stores the low byte first and does not check the range: b must already reach at + 1. The tests
// use it to patch single fields in images that are otherwise fixed.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v), b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
  // Each byte is widened before the shift. Promoted to plain int instead, a top byte of 0x80 or
  // more shifted by 24 would reach the sign bit.
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// CRC-32 bit by bit, without a table: an independent reference.
std::uint32_t reference_crc(const Bytes& bytes) {
  // Starting from all ones and complementing at the end makes the empty input give 0, the same
  // value the NameHash test expects of name_crc32.
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) != 0 ? 0xEDB88320u : 0);
  }
  return ~c;
}

struct Entry {
  std::uint32_t crc;
  std::uint16_t user;
};

// An index file: the entries sorted by hash, as the BBS keeps them, filled up
// to `length` entries with ones that name no user.
Bytes index_bytes(std::vector<Entry> entries, std::size_t length = 0) {
  while (entries.size() < length) entries.push_back({0xFFFFFFFFu, 0});
  // Filler entries carry the highest possible hash, so they sort behind the named ones and leave
  // the file ordered. Entries with equal hashes come out in no fixed order.
  std::sort(entries.begin(), entries.end(), [](Entry a, Entry b) { return a.crc < b.crc; });
  // Six bytes an entry: the hash in four, then the user number in two, both low byte first.
  Bytes b(entries.size() * 6);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    put32(b, i * 6, entries[i].crc);
    put16(b, i * 6 + 4, entries[i].user);
  }
  return b;
}

std::uint32_t crc(const char* name) { return bbsdata::name_crc32(name); }

class Users : public ::testing::Test {
 protected:
  testsupport::TempTree tree;
  testsupport::FakeGuard fake_guard;
  // Must stay declared after tree: members are built in order of declaration, and this initializer
  // calls tree.path().
  bbsdata::Base base{tree.path()};

  void SetUp() override { testsupport::make_dir(tree.at("MWORK")); }
  // Runs even when a test stops early, so a refusal left switched on cannot fail allocations in
  // the tests that follow.
  void TearDown() override { refused_allocation = 0; }
  std::string mwork(const std::string& name) const { return tree.at("MWORK/" + name); }

  // SYSDAT1.DAT, MCONF.DAT, FAREA.DAT, USERS.DAT and USERS.SUP with patterned
  // bytes; sup_users records in USERS.SUP (-1: as many as users; -2: no file).
  void lay_out(int conferences, int areas, int user_count, bool alias, int sup_users = -1) {
    Bytes sysdat1 = patterned(256, 1);
    // Overwrites the pattern at byte 157, so that the alias setting is decided by the argument and
    // not by whatever the pattern put there.
    put16(sysdat1, 157, alias ? 1 : 0);
    write_file(tree.at("SYSDAT1.DAT"), sysdat1);
    write_file(mwork("MCONF.DAT"), patterned(256 * conferences, 2));
    write_file(mwork("FAREA.DAT"), patterned(1280 * areas, 3));
    write_file(mwork("USERS.DAT"), patterned(256 * user_count, 4));
    // Any other negative value, such as -2, falls through and writes nothing. It does not remove a
    // USERS.SUP left by an earlier call in the same test.
    if (sup_users == -1) sup_users = user_count;
    if (sup_users >= 0)
      write_file(mwork("USERS.SUP"), patterned((10 * conferences + 2 * areas) * sup_users, 5));
  }
  // Sets one user's 16-bit count for one conference in USERS.SUP, not the number of users. User
  // and conference count from 1, and conferences and areas must be those given to lay_out, or the
  // offset lands elsewhere. With 3 conferences, no areas, user 2 and conference 1 it is 1 * 30 + 0
  // * 10 + 8 = 38.
  void set_user_count(std::size_t user, std::size_t conferences, std::size_t areas,
                      std::size_t conference, std::uint16_t value) {
    Bytes sup = read_file(mwork("USERS.SUP"));
    put16(sup, (user - 1) * (10 * conferences + 2 * areas) + (conference - 1) * 10 + 8, value);
    write_file(mwork("USERS.SUP"), sup);
  }
  // Compares just the end of each recorded name, since the fake records full paths with
  // backslashes. The size test comes first because the unsigned subtraction would wrap for a name
  // shorter than the suffix.
  bool opened(const std::string& suffix) const {
    return std::any_of(fake.opened.begin(), fake.opened.end(), [&](const std::string& n) {
      return n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
  }
};

TEST(NameHash, CheckValuesAndAgreementWithABitwiseReference) {
  EXPECT_EQ(bbsdata::name_crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(bbsdata::name_crc32("abc"), 0x352441C2u);
  EXPECT_EQ(bbsdata::name_crc32(""), 0u);
  // Letter case is not folded by the hash, so two spellings of a name are two different keys to
  // find_user.
  EXPECT_NE(bbsdata::name_crc32("Smith"), bbsdata::name_crc32("SMITH"));
  auto hash = [](const Bytes& b) {
    // Pointer and length are passed together because a view built from the pointer alone would end
    // at the first NUL.
    return bbsdata::name_crc32(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  };

  // Every byte value, NUL and bytes >= 0x80 included, against the reference.
  unsigned seed = std::random_device{}();
  // The seed differs from run to run and is printed with a mismatch; putting it here as a constant
  // replays the failing blocks. Lengths run from 0 to 599, so an empty block can occur.
  std::mt19937 random(seed);
  for (int round = 0; round < 50; ++round) {
    Bytes block(random() % 600);
    for (auto& b : block) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(hash(block), reference_crc(block)) << "seed " << seed << " round " << round;
  }
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(hash(all), reference_crc(all));
}

// credit_message takes the sender's hash, the recipient's hash and the conference. The sender is
// unknown here, so USERS.DAT has no counter to raise and the recorded locks are those of the
// USERS.SUP update alone.
TEST_F(Users, SupCountIsRaisedUnderOneLockOnItsWholeRecord) {
  lay_out(5, 2, 4, false);
  write_file(mwork("USERS.IDX"), index_bytes({{crc("Dee Four"), 4}}, 4));
  Bytes before = read_file(mwork("USERS.SUP"));
  bbsdata::UserTables tables = base.open_user_tables();
  EXPECT_EQ(tables.conference_count(), 5);
  EXPECT_EQ(tables.file_area_count(), 2);
  // 5 conferences of 10 bytes and 2 areas of 2 bytes make 54.
  EXPECT_EQ(tables.sup_record_size(), 54u);
  fake.locks.clear();
  fake.releases.clear();
  tables.credit_message(crc("Nobody"), crc("Dee Four"), 3);

  // Record 4 starts at byte 162; conference 3's count is at byte 190.
  Bytes want = before;
  // Three records of 54 bytes precede user 4, two slots of 10 precede conference 3, and the count
  // sits 8 bytes into its slot: 162 + 20 + 8 = 190.
  put16(want, 190, static_cast<std::uint16_t>(get16(before, 190) + 1));
  EXPECT_EQ(read_file(mwork("USERS.SUP")), want);
  // One lock on exactly the record, held from the read to the write.
  EXPECT_EQ(fake.locks, (std::vector<Range>{{162, 54}}));
  EXPECT_EQ(fake.releases, (std::vector<Range>{{162, 54}}));
  // A record read alone still moves in its two pieces.
  fake.locks.clear();
  tables.read_user_sup(4);
  // The conference part is 50 bytes at 162; the area part follows at 212 with 2 * 2 = 4 bytes.
  EXPECT_EQ(fake.locks, (std::vector<Range>{{162, 50}, {212, 4}}));
}

TEST_F(Users, WithoutFileAreasARecordIsItsConferencePartAlone) {
  lay_out(3, 0, 2, false);
  write_file(mwork("USERS.IDX"), index_bytes({{crc("Al"), 1}, {crc("Bo"), 2}}));
  set_user_count(2, 3, 0, 1, 10);  // record 2 at byte 30, its first slot's count at 38
  Bytes before = read_file(mwork("USERS.SUP"));
  bbsdata::UserTables tables = base.open_user_tables();
  EXPECT_TRUE(tables.read_user_sup(2).area_part.empty());
  fake.locks.clear();
  tables.credit_message(crc("Nobody"), crc("Bo"), 1);
  Bytes want = before;
  put16(want, 38, 11);
  EXPECT_EQ(read_file(mwork("USERS.SUP")), want);
  // A single range of 30 bytes: the absent area part must not add an empty range to the lock.
  EXPECT_EQ(fake.locks, (std::vector<Range>{{30, 30}}));
}

TEST_F(Users, AliasIndexIsSearchedSecondAndOnlyWhenEnabled) {
  struct Case {
    bool alias;
    const char* name;
    std::int32_t want;
  };
  // Ann stands in both indexes, as user 1 in USERS.IDX and user 3 in ALIAS.IDX. Getting 1 with
  // aliases on is what proves the order of the search; Bob is known to the alias index alone, and
  // Cy to neither.
  const Case cases[] = {
      {false, "Ann", 1}, {false, "Bob", -1}, {false, "Cy", -1},
      {true, "Ann", 1},  {true, "Bob", 2},   {true, "Cy", -1},
  };
  for (const Case& c : cases) {
    lay_out(1, 1, 3, c.alias);
    write_file(mwork("USERS.IDX"), index_bytes({{crc("Ann"), 1}, {crc("Dan"), 3}}, 3));
    write_file(mwork("ALIAS.IDX"), index_bytes({{crc("Bob"), 2}, {crc("Ann"), 3}}, 3));
    // Cleared for each case, or an ALIAS.IDX opened in an earlier case would still be in the list.
    fake.opened.clear();
    bbsdata::UserTables tables = base.open_user_tables();
    EXPECT_EQ(tables.find_user(crc(c.name)), c.want) << c.name << " alias " << c.alias;
    EXPECT_EQ(opened("ALIAS.IDX"), c.alias);
  }
}

TEST_F(Users, IndexLengthAgainstTheNumberOfUsers) {
  // More entries than users: the ones past user_count are never loaded.
  lay_out(1, 0, 2, false);
  Bytes idx = index_bytes({{0x10, 1}, {0x20, 2}});
  Bytes extra = index_bytes({{0xFFFFFFF0u, 1}});
  idx.insert(idx.end(), extra.begin(), extra.end());
  write_file(mwork("USERS.IDX"), idx);
  {
    bbsdata::UserTables tables = base.open_user_tables();
    EXPECT_EQ(tables.user_count(), 2);
    EXPECT_EQ(tables.find_user(0x20), 2);
    // The surplus entry names user 1, who exists, and its hash keeps the file sorted. So -1 can
    // come only from the entry not being loaded, not from a refused number or a broken order.
    EXPECT_EQ(tables.find_user(0xFFFFFFF0u), -1);
  }

  struct Case {
    bool alias;
    bool write_users_idx;
    const char* text;
  };
  const Case cases[] = {
      {false, true, "Disk read error: USERS.IDX"},   // one entry for two users
      {false, false, "Disk read error: USERS.IDX"},  // missing: created empty
      {true, true, "Disk read error: ALIAS.IDX"},    // alias file missing
  };
  for (const Case& c : cases) {
    // lay_out does not touch the index files, so those of the previous case have to go before the
    // next one decides what exists.
    std::remove(mwork("USERS.IDX").c_str());
    std::remove(mwork("ALIAS.IDX").c_str());
    lay_out(1, 0, 2, c.alias);
    // The alias case gets a complete USERS.IDX, so that loading passes it and the error comes from
    // ALIAS.IDX.
    if (c.write_users_idx)
      write_file(mwork("USERS.IDX"), c.alias ? index_bytes({{1, 1}, {2, 2}}) : index_bytes({{1, 1}}));
    try {
      base.open_user_tables();
      ADD_FAILURE() << "no report, expected " << c.text;
    } catch (const kolva::Error& e) {
      EXPECT_EQ(e.text(), c.text);
    }
    // An index that was missing exists after the failure: opening it created it empty, and the
    // error raised by the short read does not remove it.
    EXPECT_TRUE(testsupport::file_exists(mwork(c.alias ? "ALIAS.IDX" : "USERS.IDX")));
  }
}

// Aliases are switched on here, so the check on ALIAS.IDX shows that having no users outweighs the
// setting. USERS.SUP is treated differently from the indexes: it is created, but stays empty.
TEST_F(Users, WithNoUsersNoIndexIsTouchedAndNothingIsCredited) {
  lay_out(2, 1, 0, true, -2);  // no USERS.SUP either
  bbsdata::UserTables tables = base.open_user_tables();
  EXPECT_EQ(tables.user_count(), 0);
  EXPECT_FALSE(opened("USERS.IDX") || opened("ALIAS.IDX"));
  EXPECT_FALSE(testsupport::file_exists(mwork("USERS.IDX")));
  EXPECT_FALSE(testsupport::file_exists(mwork("ALIAS.IDX")));
  EXPECT_EQ(tables.find_user(crc("")), -1);
  tables.credit_message(0, 0, 1);
  EXPECT_TRUE(testsupport::file_exists(mwork("USERS.SUP")));
  EXPECT_TRUE(read_file(mwork("USERS.SUP")).empty());
  EXPECT_TRUE(read_file(mwork("USERS.DAT")).empty());
}

TEST_F(Users, CountersWrapAtTheirWidth) {
  lay_out(2, 1, 2, false);
  write_file(mwork("USERS.IDX"), index_bytes({{crc("Max"), 2}}, 2));
  Bytes users_dat = read_file(mwork("USERS.DAT"));
  // User 2's record starts at 256, and the 32-bit counter of messages sent lies 181 bytes into it.
  put32(users_dat, 256 + 181, 0xFFFFFFFFu);
  write_file(mwork("USERS.DAT"), users_dat);
  set_user_count(2, 2, 1, 2, 65535);
  Bytes sup = read_file(mwork("USERS.SUP"));
  bbsdata::UserTables tables = base.open_user_tables();
  tables.credit_message(crc("Max"), crc("Max"), 2);  // one user, both counters
  EXPECT_EQ(get32(read_file(mwork("USERS.DAT")), 256 + 181), 0u);
  // Records are 2 * 10 + 2 = 22 bytes, so user 2 starts at 22 and conference 2's count lies 10 + 8
  // = 18 further on. Comparing the whole file also shows that the wrap from 65535 to 0 carries
  // nothing into the neighbouring bytes.
  put16(sup, 22 + 18, 0);
  EXPECT_EQ(read_file(mwork("USERS.SUP")), sup);
  // A second credit to the same tables must count on from the wrapped zeros to 1.
  tables.credit_message(crc("Max"), crc("Max"), 2);
  EXPECT_EQ(get32(read_file(mwork("USERS.DAT")), 256 + 181), 1u);
  EXPECT_EQ(get16(read_file(mwork("USERS.SUP")), 22 + 18), 1);
}

TEST_F(Users, NumbersNamingNoRecordAreNotFoundAndChangeNothing) {
  struct Case {
    std::uint16_t number;
    int sup_users;
  };
  // Three users in USERS.DAT; the last case has a USERS.SUP of two records.
  const Case cases[] = {{0, -1}, {4, -1}, {65535, -1}, {3, 2}};
  for (const Case& c : cases) {
    lay_out(2, 2, 3, false, c.sup_users);
    write_file(mwork("USERS.IDX"), index_bytes({{crc("Ghost"), c.number}}, 3));
    Bytes users_dat = read_file(mwork("USERS.DAT"));
    Bytes sup = read_file(mwork("USERS.SUP"));
    bbsdata::UserTables tables = base.open_user_tables();
    fake.locks.clear();
    // In the last case Ghost is a valid sender, whose USERS.DAT counter would rightly rise. Hash
    // 0, which is not in the index, takes the sender's place so that both files can be expected
    // unchanged.
    tables.credit_message(c.sup_users == -1 ? crc("Ghost") : 0, crc("Ghost"), 1);
    tables.credit_message(0, crc("Ghost"), 2);
    EXPECT_EQ(read_file(mwork("USERS.DAT")), users_dat) << c.number;
    EXPECT_EQ(read_file(mwork("USERS.SUP")), sup) << c.number;
    // The numbers are refused before a record is locked, not after a failed read.
    EXPECT_TRUE(fake.locks.empty()) << c.number;
  }
}

TEST_F(Users, ConferenceOutsideTheConferencePartIsReported) {
  lay_out(3, 2, 1, false);
  write_file(mwork("USERS.IDX"), index_bytes({{crc("Ida"), 1}}));
  Bytes users_dat = read_file(mwork("USERS.DAT"));
  Bytes sup = read_file(mwork("USERS.SUP"));
  bbsdata::UserTables tables = base.open_user_tables();
  // Conference 4 would start at byte 30 of the record, where the area part begins, so the limit is
  // the number of conferences and not the length of the record.
  for (std::uint16_t number : {std::uint16_t{0}, std::uint16_t{4}, std::uint16_t{65535}}) {
    std::string text = "Conference number out of range: " + std::to_string(number);
    try {
      tables.credit_message(crc("Ida"), crc("Ida"), number);
      ADD_FAILURE() << "credit_message took conference " << number;
    } catch (const kolva::Error& e) {
      EXPECT_EQ(e.text(), text);
    }
  }
  // Ida is a valid sender, so an unchanged USERS.DAT shows that the conference is checked before
  // the sender's counter is raised.
  EXPECT_EQ(read_file(mwork("USERS.DAT")), users_dat);
  EXPECT_EQ(read_file(mwork("USERS.SUP")), sup);
}

TEST_F(Users, TablesWiderThanSixteenBitsAreSizedInFull) {
  // 6554 conferences: a conference part of 65540 bytes, past what 16 bits hold.
  lay_out(6554, 1, 2, false);
  write_file(mwork("USERS.IDX"), index_bytes({{crc("Wide"), 2}}, 2));
  Bytes sup = read_file(mwork("USERS.SUP"));
  bbsdata::UserTables tables = base.open_user_tables();
  // Cut to 16 bits, 65542 would become 6 and the conference part of 65540 would become 4.
  EXPECT_EQ(tables.sup_record_size(), 65542u);
  EXPECT_EQ(tables.read_user_sup(2).conference_part.size(), 65540u);
  tables.credit_message(0, crc("Wide"), 6554);
  // The last conference of the second record: 65542 + 65530 + 8 = 131080, so the offset within the
  // file needs more than 16 bits as well.
  std::size_t at = 65542 + 6553 * 10 + 8;
  put16(sup, at, static_cast<std::uint16_t>(get16(sup, at) + 1));
  EXPECT_EQ(read_file(mwork("USERS.SUP")), sup);
}

TEST_F(Users, TableThatCannotBeHadIsReported) {
  lay_out(1, 1, 1000, true);
  write_file(mwork("USERS.IDX"), Bytes(6000, 0));
  // 1000 users at 6 bytes an entry give a table of 6000 bytes. It is set after the index file is
  // written, because the buffer written there has the same size and would be refused too.
  refused_allocation = 6000;
  try {
    base.open_user_tables();
    ADD_FAILURE() << "no report";
  } catch (const kolva::Error& e) {
    EXPECT_EQ(e.text(), "Not enough memory!");
  }
  refused_allocation = 0;
  // Whatever the tables had opened was closed on the way out.
  for (const char* name : {"USERS.DAT", "USERS.IDX"})
    EXPECT_TRUE(platform::ops.open(mwork(name).c_str(), "rb", platform::share_mode_deny_write,
                                   nullptr))
        << name;
}

TEST_F(Users, SupTransferRetriesByReopeningAndCloseReleasesEverything) {
  lay_out(2, 1, 1, false);
  write_file(mwork("USERS.IDX"), index_bytes({{crc("Rae"), 1}}));
  set_user_count(1, 2, 1, 2, 41);
  Bytes sup = read_file(mwork("USERS.SUP"));
  // Asks to open the file with other writers denied, which succeeds once no handle for writing is
  // left on it. The checks below use it both ways: false while the tables live, true after they
  // are gone.
  auto closed_for_writing = [&](const char* name) {
    return static_cast<bool>(platform::ops.open(mwork(name).c_str(), "rb",
                                                platform::share_mode_deny_write, nullptr));
  };
  {
    bbsdata::UserTables tables = base.open_user_tables();
    fake.opened.clear();
    fake.read_failures = 1;  // the first attempt's first piece
    tables.credit_message(crc("Nobody"), crc("Rae"), 2);
    // The count goes from 41 to 42: the failed attempt must not be counted as well, which would
    // give 43.
    put16(sup, 18, 42);
    EXPECT_EQ(read_file(mwork("USERS.SUP")), sup);
    // The list was cleared after the tables were opened, so this one entry is the reopening for
    // the retry.
    EXPECT_EQ(fake.opened, (std::vector<std::string>{tree.path() + "\\MWORK\\USERS.SUP"}));
    EXPECT_FALSE(closed_for_writing("USERS.SUP"));
    EXPECT_FALSE(closed_for_writing("USERS.DAT"));
  }
  EXPECT_TRUE(closed_for_writing("USERS.SUP"));
  EXPECT_TRUE(closed_for_writing("USERS.DAT"));

  // The next load sees the files as they are now.
  write_file(mwork("USERS.IDX"), index_bytes({{crc("Sam"), 1}}));
  // The new tables read the index again, so Rae is gone and Sam has her number; nothing is carried
  // over from the earlier tables.
  bbsdata::UserTables again = base.open_user_tables();
  EXPECT_EQ(again.find_user(crc("Rae")), -1);
  EXPECT_EQ(again.find_user(crc("Sam")), 1);
}

// A posting as the run makes it, against images built here from the layouts.
TEST_F(Users, PostingChangesExactlyTheBytesOfTheMessage) {
  lay_out(5, 2, 3, true);
  write_file(mwork("USERS.IDX"), index_bytes({{crc("Sysop Sam"), 1}, {crc("Ann Smith"), 2}}, 3));
  write_file(mwork("ALIAS.IDX"), index_bytes({{crc("Bob Jones"), 3}, {crc("Sam"), 1}}, 3));
  // Two 239-byte PTR records and two 16-byte IDX records already exist, so the posting becomes
  // record 3. The 301 bytes of text make 301 the offset of the new entry.
  const Bytes old_ptr = patterned(2 * 239, 6), old_idx = patterned(2 * 16, 7);
  const Bytes old_txt = patterned(301, 8);
  write_file(mwork("M0003.PTR"), old_ptr);
  write_file(mwork("M0003.IDX"), old_idx);
  write_file(mwork("M0003.TXT"), old_txt);
  const Bytes old_users = read_file(mwork("USERS.DAT")), old_sup = read_file(mwork("USERS.SUP"));
  const Bytes old_mconf = read_file(mwork("MCONF.DAT"));

  bbsdata::UserTables tables = base.open_user_tables();
  bbsdata::KeptFile txt = base.open_txt(3);
  // The length 5 in four bytes, low byte first, then five bytes of text. The NULs and the 0xC4
  // among them would expose code that treats the text as a C string.
  std::uint8_t entry[] = {5, 0, 0, 0, 'H', 'i', 0, 0xC4, 0};
  bbsdata::Piece piece{entry, sizeof entry, 1};
  // The text goes first because the PTR record needs the offset that append returns.
  std::uint32_t text_offset = txt.append(1, &piece, 1, [](std::uint32_t) {});
  bbsdata::PtrFile ptr = base.open_ptr(3);
  bbsdata::IdxFile idx = base.open_idx(3);
  // Record numbers count from 1, so one past the count is the place for a new record.
  auto n = static_cast<std::uint16_t>(ptr.count() + 1);
  bbsdata::PtrFields f;
  f.date_time = "12/31/99 23:59";
  f.from_name = "Sysop Sam";
  f.to_name = "Bob Jones";
  f.subject = "Your move";
  f.header_word = 0xBEEF;
  f.text_offset = text_offset;
  f.message_number = 77;
  f.aux_byte = 0x9A;
  ptr.write(n, bbsdata::encode_ptr(f));
  idx.write(n, bbsdata::encode_idx({crc("Sysop Sam"), crc("Bob Jones"), 77, 0x80818283}));
  tables.credit_message(crc("Sysop Sam"), crc("Bob Jones"), 3);

  // The record starts as zeros and the names are copied without a terminator, so the unused rest
  // of each field is expected to be zero.
  Bytes ptr_want = old_ptr, record(239, 0);
  std::memcpy(&record[0], "12/31/99 23:59", 14);
  std::memcpy(&record[15], "Sysop Sam", 9);
  std::memcpy(&record[46], "Bob Jones", 9);
  std::memcpy(&record[77], "Your move", 9);
  put16(record, 118, 0xBEEF);
  put32(record, 146, 301);
  put32(record, 150, 77);
  record[158] = 0x9A;
  ptr_want.insert(ptr_want.end(), record.begin(), record.end());
  Bytes idx_want = old_idx, idx_record(16);
  // The hashes come from the bitwise reference, not from name_crc32, so an error in the production
  // hash cannot appear on both sides and cancel out.
  put32(idx_record, 0, reference_crc(Bytes{'S', 'y', 's', 'o', 'p', ' ', 'S', 'a', 'm'}));
  put32(idx_record, 4, reference_crc(Bytes{'B', 'o', 'b', ' ', 'J', 'o', 'n', 'e', 's'}));
  put32(idx_record, 8, 77);
  put32(idx_record, 12, 0x80818283);
  idx_want.insert(idx_want.end(), idx_record.begin(), idx_record.end());
  Bytes txt_want = old_txt;
  txt_want.insert(txt_want.end(), std::begin(entry), std::end(entry));
  Bytes users_want = old_users;
  put32(users_want, 181, get32(old_users, 181) + 1);  // user 1 sent it
  Bytes sup_want = old_sup;
  // 108 + 20 + 8 = 136. Bob Jones is listed in ALIAS.IDX alone, so this count rises only if the
  // alias search works.
  std::size_t slot = 2 * 54 + 2 * 10 + 8;  // user 3, conference 3
  put16(sup_want, slot, static_cast<std::uint16_t>(get16(old_sup, slot) + 1));

  // Whole files are compared, so a change to an older record or a stray byte at the end fails as
  // surely as a wrong field in the new one.
  EXPECT_EQ(read_file(mwork("M0003.PTR")), ptr_want);
  EXPECT_EQ(read_file(mwork("M0003.IDX")), idx_want);
  EXPECT_EQ(read_file(mwork("M0003.TXT")), txt_want);
  EXPECT_EQ(read_file(mwork("USERS.DAT")), users_want);
  EXPECT_EQ(read_file(mwork("USERS.SUP")), sup_want);
  EXPECT_EQ(read_file(mwork("MCONF.DAT")), old_mconf);
}

}  // namespace
