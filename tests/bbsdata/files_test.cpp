// The BBS data files: paths, openers, one-record and record-n transfers,
// counts, the bounded retry and the raised texts.
#include "bbsdata/files.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bbsdata/le.h"
#include "platform/platform.h"
#include "shareio/share.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

using namespace testsupport;
using namespace bbsdata;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake();
    make_dir(tree.at("MWORK"));
  }
  void TearDown() override { remove_fake(); }
  // The text `body` raises; "" when it raises nothing.
  template <typename Body>
  static std::string raised(Body body) {
    try {
      body();
    } catch (const kolva::Error& e) {
      EXPECT_EQ(e.status(), 1) << e.text();
      return e.text();
    }
    return "";
  }
  // No open for writing is left on the file: a deny-write open gets in.
  static bool closed_for_writing(const std::string& path) {
    return static_cast<bool>(
        platform::ops.open(path.c_str(), "rb", platform::share_mode_deny_write, nullptr));
  }
  TempTree tree;
  Base base{tree.path()};
};

TEST_F(FilesTest, MissingKeptOpenFileIsCreatedEmpty) {
  MconfFile mconf = base.open_mconf();
  ASSERT_TRUE(mconf.file());
  EXPECT_EQ(mconf.count(), 0);
  EXPECT_TRUE(file_exists(tree.at("MWORK/MCONF.DAT")));
  EXPECT_EQ(read_file(tree.at("MWORK/MCONF.DAT")).size(), 0u);
}

TEST_F(FilesTest, ExistingFileIsFoundInAnyCase) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX case matching: on Windows users.dat and USERS.DAT are one file";
#endif
  write_file(tree.at("MWORK/users.dat"), patterned(512, 1));
  EXPECT_EQ(base.open_users().count(), 2);
  EXPECT_FALSE(file_exists(tree.at("MWORK/USERS.DAT")));
}

TEST_F(FilesTest, MissingMworkIsReported) {
  TempTree bare;
  EXPECT_EQ(raised([&] { Base(bare.path()).open_mconf(); }), "Unable to open: MCONF.DAT");
}

TEST_F(FilesTest, CountsDropPartialRecords) {
  write_file(tree.at("MWORK/USERS.DAT"), patterned(1000, 2));
  write_file(tree.at("MWORK/FAREA.DAT"), patterned(1280 * 2 + 1279, 3));
  EXPECT_EQ(base.open_users().count(), 3);
  EXPECT_EQ(base.open_farea().count(), 2);
}

TEST_F(FilesTest, RecordNReadsItsOwnBytesAndLocksThem) {
  Bytes farea = patterned(1280 * 3, 4);
  write_file(tree.at("MWORK/FAREA.DAT"), farea);
  Bytes mconf = patterned(256 * 2, 5);
  write_file(tree.at("MWORK/MCONF.DAT"), mconf);
  FareaRecord area = base.open_farea().read(2);
  EXPECT_TRUE(std::equal(area.image.begin(), area.image.end(), farea.begin() + 1280));
  MconfRecord conference = base.open_mconf().read(1);
  EXPECT_TRUE(std::equal(conference.image.begin(), conference.image.end(), mconf.begin()));
  EXPECT_EQ(fake.locks, (std::vector<Range>{{1280, 1280}, {0, 256}}));
  EXPECT_EQ(record_offset(32768, 256, "USERS.DAT", Direction::read), 8388352u);
}

TEST_F(FilesTest, ChangedFieldOnlyChangesItsBytes) {
  Bytes before = patterned(256 * 3, 6);
  le::store32(&before[256 + MconfRecord::highest_message_number], 41);
  write_file(tree.at("MWORK/MCONF.DAT"), before);
  {
    MconfFile mconf = base.open_mconf();
    MconfRecord r = mconf.read(2);
    EXPECT_EQ(highest_message_number(r), 41);
    set_highest_message_number(r, 42);
    mconf.write(2, r);
  }
  Bytes expected = before;
  le::store32(&expected[256 + MconfRecord::highest_message_number], 42);
  EXPECT_EQ(read_file(tree.at("MWORK/MCONF.DAT")), expected);
}

TEST_F(FilesTest, WritingCountPlusOneAppendsOneRecord) {
  write_file(tree.at("MWORK/USERS.DAT"), patterned(256 * 2 + 10, 7));
  {
    UsersFile users = base.open_users();
    std::uint16_t n = users.count();
    users.write(static_cast<std::uint16_t>(n + 1), UserRecord{});
  }
  EXPECT_EQ(read_file(tree.at("MWORK/USERS.DAT")).size(), 256u * 3);
}

TEST_F(FilesTest, OneRecordWriteKeepsBytesBeyondTheRecord) {
  Bytes before = patterned(300, 8);
  write_file(tree.at("SYSDAT1.DAT"), before);
  SysDat1Record r = base.read_sysdat1();
  set_system_message_count(r, 65535);
  set_system_message_count(r, static_cast<std::uint16_t>(system_message_count(r) + 1));
  base.write_sysdat1(r);
  Bytes expected = before;
  le::store16(&expected[SysDat1Record::system_message_count], 0);
  EXPECT_EQ(read_file(tree.at("SYSDAT1.DAT")), expected);
  EXPECT_TRUE(closed_for_writing(tree.at("SYSDAT1.DAT"))) << "one-record files are closed again";
}

TEST_F(FilesTest, OneRecordFilesComeFromTheirOwnDirectories) {
  TempTree here(true);
  Bytes s2(256, 0);
  std::string dir = "C:\\TRIBBS";
  std::copy(dir.begin(), dir.end(), s2.begin());
  write_file(here.at("sysdat2.dat"), s2);
  EXPECT_EQ(main_directory(read_sysdat2()), "C:\\TRIBBS");
  make_dir(here.at("DOOR"));
  write_file(here.at("DOOR/DOORS.TMP"), patterned(256, 9));
  DoorsTmpRecord doors = read_doors_tmp("DOOR");
  EXPECT_EQ(fake.opened.back(), "DOOR\\DOORS.TMP");
  EXPECT_EQ(doors.image[0], patterned(256, 9)[0]);
}

TEST_F(FilesTest, TransferThatNeverSucceedsIsBoundedAndReported) {
  write_file(tree.at("MWORK/MCONF.DAT"), patterned(256, 10));
  MconfFile mconf = base.open_mconf();
  int opens_before = fake.open_attempts;
  // Beyond the end: every read comes back short.
  EXPECT_EQ(raised([&] { mconf.read(5); }), "Disk read error: MCONF.DAT");
  EXPECT_EQ(fake.open_attempts - opens_before, transfer_attempts - 1) << "one reopen per retry";

  write_file(tree.at("SYSDAT1.DAT"), patterned(100, 11));  // shorter than a record
  EXPECT_EQ(raised([&] { base.read_sysdat1(); }), "Disk read error: SYSDAT1.DAT");
}

// Lock attempts counted from 1; those `goes_through` lets through go on to the real lock.
void script_locks(bool (*goes_through)(int attempt)) {
  hooks.lock_range = [goes_through](platform::File& stream, std::uint32_t offset,
                                    std::uint32_t length) -> std::optional<bool> {
    ++fake.lock_attempts;
    return goes_through(fake.lock_attempts) && platform::real_ops().lock_range(stream, offset, length);
  };
}

// However a transfer's attempts are made up, a range that another program
// keeps locked is waited for once, 60 failed attempts in all, and then
// named as locked; a read that fails is tried again after a reopen, as often as ever.
TEST_F(FilesTest, ALockedRecordIsWaitedForOnceHoweverTheTransferIsRetried) {
  struct Case {
    const char* name;
    bool (*lock)(int attempt);
    int read_failures;
    const char* report;  // nullptr: the record comes through
    int lock_attempts;
    int pauses;
    int reopens;
  };
  const Case cases[] = {
      {"59 failed locks, then the record", [](int a) { return a >= 60; }, 0, nullptr, 60, 59, 0},
      {"a lock that never comes", [](int) { return false; }, 0,
       "Record locked by another program: MCONF.DAT", 60, 60, 0},
      {"one lock in the middle, its read short, then none",
       [](int a) { return a == 31; }, 1, "Record locked by another program: MCONF.DAT", 61, 60, 1},
      {"a short read, then the record", [](int) { return true; }, 1, nullptr, 2, 0, 1},
      {"short reads only", [](int) { return true; }, 1000, "Disk read error: MCONF.DAT",
       transfer_attempts, 0, transfer_attempts - 1},
  };
  write_file(tree.at("MWORK/MCONF.DAT"), patterned(512, 12));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<MconfFile> mconf(base.open_mconf());
    MconfRecord record;
    fake.lock_attempts = 0;
    fake.pauses = 0;
    fake.read_failures = c.read_failures;
    script_locks(c.lock);
    int opens_before = fake.open_attempts;
    std::string report = raised([&] { record = mconf->read(2); });
    EXPECT_EQ(report, c.report == nullptr ? "" : c.report);
    if (c.report == nullptr) {
      EXPECT_EQ(record.image[0], patterned(512, 12)[256]);
    }
    EXPECT_EQ(fake.lock_attempts, c.lock_attempts);
    EXPECT_EQ(fake.pauses, c.pauses);
    EXPECT_EQ(fake.open_attempts - opens_before, c.reopens);
    mconf.reset();
    EXPECT_TRUE(closed_for_writing(tree.at("MWORK/MCONF.DAT")))
        << "the file is closed whether the transfer came through or not";
  }

  // A one-record file waits the same minute once across its reopenings.
  write_file(tree.at("SYSDAT1.DAT"), patterned(256, 13));
  fake.lock_attempts = 0;
  fake.pauses = 0;
  fake.read_failures = 1;
  script_locks([](int a) { return a == 1; });
  EXPECT_EQ(raised([&] { base.read_sysdat1(); }), "Record locked by another program: SYSDAT1.DAT");
  EXPECT_EQ(fake.lock_attempts, shareio::retry_attempts + 1);
  EXPECT_EQ(fake.pauses, shareio::retry_attempts);
}

TEST_F(FilesTest, RecordNumbersOutsideTheRangeAreRefused) {
  write_file(tree.at("MWORK/USERS.DAT"), patterned(256, 13));
  {
    UsersFile users = base.open_users();
    for (std::uint16_t n : {std::uint16_t{0}, std::uint16_t{32769}, std::uint16_t{65535}})
      EXPECT_EQ(raised([&] { users.write(n, UserRecord{}); }), "Disk write error: USERS.DAT")
          << n;
  }
  EXPECT_EQ(read_file(tree.at("MWORK/USERS.DAT")), patterned(256, 13));
}

// USERS.SUP's records grow with the conferences: the last of 32768 records
// of 131077 bytes would start past 32 bits and wrap onto the file's start;
// of 131076 bytes it starts 3 bytes short of that.
TEST_F(FilesTest, RecordNumbersAndOffsetsThatWouldWrapAreRefused) {
  EXPECT_EQ(record_offset(1, 131077, "USERS.SUP", Direction::read), 0u);
  EXPECT_EQ(record_offset(32768, 131076, "USERS.SUP", Direction::read), 0xFFFFFFFCu);
  EXPECT_EQ(record_offset(32768, 239, "Conference PTR file", Direction::write),
            32767u * 239u);
  struct Case {
    std::uint16_t n;
    std::uint32_t size;
    Direction direction;
    const char* text;
  };
  for (const Case& c : {Case{32768, 131077, Direction::read, "Disk read error: USERS.SUP"},
                        Case{32768, 131077, Direction::write, "Disk write error: USERS.SUP"},
                        Case{0, 16, Direction::read, "Disk read error: USERS.SUP"},
                        Case{32769, 16, Direction::write, "Disk write error: USERS.SUP"}})
    EXPECT_EQ(raised([&] { record_offset(c.n, c.size, "USERS.SUP", c.direction); }),
              c.text)
        << c.n << " x " << c.size;
}

TEST_F(FilesTest, MissingSysdat1RaisesExactlyTheTextWithStatus1) {
  EXPECT_EQ(raised([&] { base.read_sysdat1(); }), "Unable to open: SYSDAT1.DAT");
}

TEST_F(FilesTest, ArgumentsAreNotFormatsAndLongTextsAreCut) {
  EXPECT_EQ(raised([] { kolva::fail("Unable to open: %s", "100%s%d.DAT"); }),
            "Unable to open: 100%s%d.DAT");
  std::string long_name(3000, 'N');
  EXPECT_EQ(raised([&] { kolva::fail("Unable to open: %s", long_name.c_str()); }),
            ("Unable to open: " + long_name).substr(0, 1023));
}

TEST(Fields, TextFieldsCutAndZeroFill) {
  std::array<std::uint8_t, 8> field;
  field.fill(0xEE);
  set_text(field.data(), field.size(), "abc");
  EXPECT_EQ(get_text(field.data(), field.size()), "abc");
  EXPECT_EQ(field[3], 0);
  EXPECT_EQ(field[7], 0);
  set_text(field.data(), field.size(), "abcdefghij");
  EXPECT_EQ(get_text(field.data(), field.size()), "abcdefg");
  EXPECT_EQ(field[7], 0);
  field.fill('x');
  EXPECT_EQ(get_text(field.data(), field.size()), "xxxxxxxx") << "no NUL: the whole width";
}

}  // namespace

namespace {

TEST_F(FilesTest, ReadOnlyModeOpensForReadingCreatesNothingAndRefusesWrites) {
  write_file(tree.at("MWORK/MCONF.DAT"), patterned(256, 14));
  write_file(tree.at("SYSDAT1.DAT"), patterned(256, 15));
  Base looker(tree.path(), Access::read_only);
  {
    MconfFile mconf = looker.open_mconf();
    EXPECT_TRUE(mconf.file().read_only());
    MconfRecord r = mconf.read(1);
    EXPECT_EQ(raised([&] { mconf.write(1, r); }), "Disk write error: MCONF.DAT");
    EXPECT_TRUE(closed_for_writing(tree.at("MWORK/MCONF.DAT")));
  }
  // A missing file must not be created.
  EXPECT_EQ(raised([&] { looker.open_users(); }), "Unable to open: USERS.DAT");
  EXPECT_FALSE(file_exists(tree.at("MWORK/USERS.DAT")));
  SysDat1Record sys = looker.read_sysdat1();
  EXPECT_EQ(raised([&] { looker.write_sysdat1(sys); }), "Disk write error: SYSDAT1.DAT");
  EXPECT_EQ(read_file(tree.at("MWORK/MCONF.DAT")), patterned(256, 14));
  EXPECT_EQ(read_file(tree.at("SYSDAT1.DAT")), patterned(256, 15));
}

}  // namespace

namespace {

// Another node's bytes put into the file through an open of its own.
void poke(const std::string& path, std::uint32_t at, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, at, SEEK_SET);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

// A counter update whose write fails is retried after a reopen, and the
// retry reads the record again under its new lock: another node's raise in
// between is kept, and the counter goes up by one from it. Each attempt
// locks exactly the record from its read to its write.
TEST_F(FilesTest, ARetriedCounterUpdateReadsTheRecordAgainUnderItsNewLock) {
  struct Case {
    const char* name;
    const char* file;
    std::uint32_t record, field;
  };
  const Case cases[] = {{"MCONF.DAT record 2", "MWORK/MCONF.DAT", 256, 256 + 102},
                        {"SYSDAT1.DAT", "SYSDAT1.DAT", 0, 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(tree.at(c.file), patterned(512, 14));
    // Another node's 10000, in the counter's width.
    const Bytes poke_bytes = c.record == 0 ? Bytes{0x10, 0x27} : Bytes{0x10, 0x27, 0, 0};
    int writes_to_fail = 1;
    bool wrote_outside_lock = false;
    fake.locks.clear();
    fake.releases.clear();
    // The first write fails, as a disk may; meanwhile another node raises the
    // counter. Every write must fall inside a lock held at that moment.
    hooks.write = [&](const void*, std::size_t, std::size_t, platform::File&) -> std::optional<std::size_t> {
      if (fake.locks.size() <= fake.releases.size()) wrote_outside_lock = true;
      if (writes_to_fail > 0) {
        --writes_to_fail;
        poke(tree.at(c.file), c.field, poke_bytes);
        return 0;
      }
      return std::nullopt;
    };
    std::uint32_t seen = 0;
    if (c.record == 0) {
      SysDat1Record r = base.update_sysdat1([&](SysDat1Record& s) {
        seen = system_message_count(s);
        set_system_message_count(s, static_cast<std::uint16_t>(seen + 1));
      });
      EXPECT_EQ(system_message_count(r), 10001);
    } else {
      MconfFile mconf = base.open_mconf();
      MconfRecord r = mconf.update(2, [&](MconfRecord& m) {
        seen = static_cast<std::uint32_t>(highest_message_number(m));
        set_highest_message_number(m, highest_message_number(m) + 1);
      });
      EXPECT_EQ(highest_message_number(r), 10001);
    }
    hooks.write = nullptr;
    EXPECT_EQ(seen, 10000u) << "the retry read the record afresh";
    Bytes want = patterned(512, 14);
    want[c.field] = 0x11;
    want[c.field + 1] = 0x27;
    if (c.record != 0) want[c.field + 2] = want[c.field + 3] = 0;
    EXPECT_EQ(read_file(tree.at(c.file)), want) << "only the counter moved";
    const Range record{c.record, 256};
    EXPECT_EQ(fake.locks, (std::vector<Range>{record, record}));
    EXPECT_EQ(fake.releases, (std::vector<Range>{record, record}));
    EXPECT_FALSE(wrote_outside_lock);
  }
}

// An append takes the end again once its lock is granted: when another
// writer made the file longer meanwhile, the lock moves to the new end and
// neither writer's bytes are overwritten.
TEST_F(FilesTest, AnAppendTakesTheEndAgainWhenTheFileGrewBeforeItsLockCame) {
  struct Case {
    const char* name;
    const char* file;
    std::uint32_t align;
    std::size_t before, other;  // bytes there at first, bytes the other writer adds
  };
  const Case cases[] = {{"a text entry", "MWORK/M0001.TXT", 1, 301, 17},
                        {"a header", "MWORK/M0001.PTR", 239, 2 * 239, 239}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes old = patterned(c.before, 15);
    write_file(tree.at(c.file), old);
    const Bytes grow_bytes = patterned(c.other, 16);
    bool grown = false;
    fake.locks.clear();
    KeptFile file(tree.at(c.file), "the file", Access::update);
    Bytes ours = patterned(c.align == 1 ? 9 : 239, 17);
    Piece piece{ours.data(), static_cast<std::uint16_t>(ours.size()), 1};
    std::uint32_t checked = 0;
    // Another writer appends while our lock is on its way.
    hooks.lock_range = [&](platform::File&, std::uint32_t, std::uint32_t) -> std::optional<bool> {
      if (!grown) {
        grown = true;
        testsupport::append_file(tree.at(c.file), grow_bytes);
      }
      return std::nullopt;
    };
    std::uint32_t at = file.append(c.align, &piece, 1, [&](std::uint32_t offset) { checked = offset; });
    hooks.lock_range = nullptr;
    const auto end = static_cast<std::uint32_t>(c.before + c.other);
    EXPECT_EQ(at, end);
    EXPECT_EQ(checked, end) << "the check is given the offset written";
    Bytes want = old;
    want.insert(want.end(), grow_bytes.begin(), grow_bytes.end());
    want.insert(want.end(), ours.begin(), ours.end());
    file.close();
    EXPECT_EQ(read_file(tree.at(c.file)), want);
    const auto len = static_cast<std::uint32_t>(ours.size());
    EXPECT_EQ(fake.locks, (std::vector<Range>{{static_cast<std::uint32_t>(c.before), len}, {end, len}}));
  }
}
