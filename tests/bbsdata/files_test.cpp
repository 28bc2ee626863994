// The BBS data files: paths, openers, one-record and record-n transfers,
// counts, the bounded retry and the default reporter.
#include "bbsdata/files.h"

#include <gtest/gtest.h>

#include <string>

#include "bbsdata/le.h"
#include "platform/platform.h"
#include "shareio/share.h"
#include "tests/support/child.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

using namespace testsupport;
using namespace bbsdata;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake();
    shareio::detect_share();
    reset_files();
    make_dir(tree.at("MWORK"));
    set_bbs_dir(tree.path());
  }
  void TearDown() override {
    platform::close_all_streams();
    reset_files();
    shareio::share_installed = 0;
    remove_fake();
  }
  TempTree tree;
  HookGuard hook;
};

TEST_F(FilesTest, MissingKeptOpenFileIsCreatedEmpty) {
  open_mconf();
  ASSERT_NE(files.mconf_file, nullptr);
  EXPECT_EQ(count_mconf(), 0);
  EXPECT_TRUE(file_exists(tree.at("MWORK/MCONF.DAT")));
  EXPECT_EQ(read_file(tree.at("MWORK/MCONF.DAT")).size(), 0u);
}

TEST_F(FilesTest, ExistingFileIsFoundInAnyCase) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX case matching: on Windows users.dat and USERS.DAT are one file";
#endif
  write_file(tree.at("MWORK/users.dat"), patterned(512, 1));
  open_users();
  EXPECT_EQ(count_users(), 2);
  EXPECT_FALSE(file_exists(tree.at("MWORK/USERS.DAT")));
}

TEST_F(FilesTest, MissingMworkIsReported) {
  TempTree bare;
  set_bbs_dir(bare.path());
  try {
    open_mconf();
    FAIL() << "no report";
  } catch (const HookError& e) {
    EXPECT_EQ(e.text, "Unable to open: MCONF.DAT");
  }
}

TEST_F(FilesTest, CountsDropPartialRecords) {
  write_file(tree.at("MWORK/USERS.DAT"), patterned(1000, 2));
  write_file(tree.at("MWORK/FAREA.DAT"), patterned(1280 * 2 + 1279, 3));
  open_users();
  open_farea();
  EXPECT_EQ(count_users(), 3);
  EXPECT_EQ(count_farea(), 2);
}

TEST_F(FilesTest, RecordNReadsItsOwnBytesAndLocksThem) {
  Bytes farea = patterned(1280 * 3, 4);
  write_file(tree.at("MWORK/FAREA.DAT"), farea);
  Bytes mconf = patterned(256 * 2, 5);
  write_file(tree.at("MWORK/MCONF.DAT"), mconf);
  open_farea();
  read_farea(2);
  EXPECT_TRUE(std::equal(files.farea_record.image.begin(), files.farea_record.image.end(),
                         farea.begin() + 1280));
  open_mconf();
  read_mconf(1);
  EXPECT_TRUE(std::equal(files.mconf_record.image.begin(), files.mconf_record.image.end(),
                         mconf.begin()));
  EXPECT_EQ(fake.locks, (std::vector<Range>{{1280, 1280}, {0, 256}}));
  EXPECT_EQ(record_offset(32768, 256, "USERS.DAT", Direction::read), 8388352u);
}

TEST_F(FilesTest, ChangedFieldOnlyChangesItsBytes) {
  Bytes before = patterned(256 * 3, 6);
  le::store32(&before[256 + MconfRecord::highest_message_number], 41);
  write_file(tree.at("MWORK/MCONF.DAT"), before);
  open_mconf();
  read_mconf(2);
  EXPECT_EQ(highest_message_number(files.mconf_record), 41);
  set_highest_message_number(files.mconf_record, 42);
  write_mconf(2);
  platform::ops.close(files.mconf_file);
  Bytes expected = before;
  le::store32(&expected[256 + MconfRecord::highest_message_number], 42);
  EXPECT_EQ(read_file(tree.at("MWORK/MCONF.DAT")), expected);
}

TEST_F(FilesTest, WritingCountPlusOneAppendsOneRecord) {
  write_file(tree.at("MWORK/USERS.DAT"), patterned(256 * 2 + 10, 7));
  open_users();
  std::uint16_t n = count_users();
  write_user(static_cast<std::uint16_t>(n + 1));
  platform::ops.close(files.users_file);
  EXPECT_EQ(read_file(tree.at("MWORK/USERS.DAT")).size(), 256u * 3);
}

TEST_F(FilesTest, OneRecordWriteKeepsBytesBeyondTheRecord) {
  Bytes before = patterned(300, 8);
  write_file(tree.at("SYSDAT1.DAT"), before);
  read_sysdat1();
  set_system_message_count(files.sysdat1_record, 65535);
  set_system_message_count(files.sysdat1_record,
                           static_cast<std::uint16_t>(system_message_count(files.sysdat1_record) + 1));
  write_sysdat1();
  Bytes expected = before;
  le::store16(&expected[SysDat1Record::system_message_count], 0);
  EXPECT_EQ(read_file(tree.at("SYSDAT1.DAT")), expected);
  EXPECT_EQ(platform::open_stream_count(), 0) << "one-record files are closed again";
}

TEST_F(FilesTest, OneRecordFilesComeFromTheirOwnDirectories) {
  TempTree here(true);
  Bytes s2(256, 0);
  std::string dir = "C:\\TRIBBS";
  std::copy(dir.begin(), dir.end(), s2.begin());
  write_file(here.at("sysdat2.dat"), s2);
  read_sysdat2();
  EXPECT_EQ(main_directory(files.sysdat2_record), "C:\\TRIBBS");
  make_dir(here.at("DOOR"));
  write_file(here.at("DOOR/DOORS.TMP"), patterned(256, 9));
  read_doors_tmp("DOOR");
  EXPECT_EQ(fake.opened.back(), "DOOR\\DOORS.TMP");
  EXPECT_EQ(files.doors_tmp_record.image[0], patterned(256, 9)[0]);
}

TEST_F(FilesTest, TransferThatNeverSucceedsIsBoundedAndReported) {
  write_file(tree.at("MWORK/MCONF.DAT"), patterned(256, 10));
  open_mconf();
  int opens_before = fake.open_attempts;
  try {
    read_mconf(5);  // beyond the end: every read comes back short
    FAIL() << "no report";
  } catch (const HookError& e) {
    EXPECT_EQ(e.text, "Disk read error: MCONF.DAT");
  }
  EXPECT_EQ(fake.open_attempts - opens_before, transfer_attempts - 1) << "one reopen per retry";

  write_file(tree.at("SYSDAT1.DAT"), patterned(100, 11));  // shorter than a record
  try {
    read_sysdat1();
    FAIL() << "no report";
  } catch (const HookError& e) {
    EXPECT_EQ(e.text, "Disk read error: SYSDAT1.DAT");
  }
}

// Whether the lock attempt numbered `attempt` (from 1) of a case goes through.
bool (*lock_goes_through)(int attempt);
bool scripted_lock(std::FILE* stream, std::uint32_t offset, std::uint32_t length) {
  ++fake.lock_attempts;
  return lock_goes_through(fake.lock_attempts) &&
         platform::real_ops().lock_range(stream, offset, length);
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
    open_mconf();
    files.mconf_record = MconfRecord{};
    fake.lock_attempts = 0;
    fake.pauses = 0;
    fake.read_failures = c.read_failures;
    lock_goes_through = c.lock;
    platform::ops.lock_range = scripted_lock;
    int opens_before = fake.open_attempts;
    std::string report;
    try {
      read_mconf(2);
    } catch (const HookError& e) {
      report = e.text;
    }
    EXPECT_EQ(report, c.report == nullptr ? "" : c.report);
    if (c.report == nullptr) {
      EXPECT_EQ(files.mconf_record.image[0], patterned(512, 12)[256]);
    }
    EXPECT_EQ(fake.lock_attempts, c.lock_attempts);
    EXPECT_EQ(fake.pauses, c.pauses);
    EXPECT_EQ(fake.open_attempts - opens_before, c.reopens);
    if (files.mconf_file != nullptr) platform::ops.close(files.mconf_file);
    files.mconf_file = nullptr;
  }

  // A one-record file waits the same minute once across its reopenings.
  write_file(tree.at("SYSDAT1.DAT"), patterned(256, 13));
  fake.lock_attempts = 0;
  fake.pauses = 0;
  fake.read_failures = 1;
  lock_goes_through = [](int a) { return a == 1; };
  try {
    read_sysdat1();
    FAIL() << "no report";
  } catch (const HookError& e) {
    EXPECT_EQ(e.text, "Record locked by another program: SYSDAT1.DAT");
  }
  EXPECT_EQ(fake.lock_attempts, shareio::retry_attempts + 1);
  EXPECT_EQ(fake.pauses, shareio::retry_attempts);
}

TEST_F(FilesTest, RecordNumbersOutsideTheRangeAreRefused) {
  write_file(tree.at("MWORK/USERS.DAT"), patterned(256, 13));
  open_users();
  for (std::uint16_t n : {std::uint16_t{0}, std::uint16_t{32769}, std::uint16_t{65535}}) {
    try {
      write_user(n);
      FAIL() << "no report for " << n;
    } catch (const HookError& e) {
      EXPECT_EQ(e.text, "Disk write error: USERS.DAT");
    }
  }
  platform::ops.close(files.users_file);
  EXPECT_EQ(read_file(tree.at("MWORK/USERS.DAT")), patterned(256, 13));
}

TEST(Reporter, MissingSysdat1PrintsExactlyTheTextAndEndsWithStatus1) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork() to watch the process end (run_in_child)";
#endif
  TempTree tree;
  ChildResult r = run_in_child([&] {
    set_bbs_dir(tree.path());
    read_sysdat1();
  });
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "Unable to open: SYSDAT1.DAT");
}

TEST(Reporter, ArgumentsAreNotFormatsAndLongTextsAreCut) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork() to watch the process end (run_in_child)";
#endif
  ChildResult percent = run_in_child([] { report_error("Unable to open: %s", "100%s%d.DAT"); });
  EXPECT_EQ(percent.exit_status, 1);
  EXPECT_EQ(percent.out, "Unable to open: 100%s%d.DAT");
  std::string long_name(3000, 'N');
  ChildResult cut = run_in_child([&] { report_error("Unable to open: %s", long_name.c_str()); });
  EXPECT_EQ(cut.exit_status, 1);
  EXPECT_EQ(cut.out, ("Unable to open: " + long_name).substr(0, 1023));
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
  files.read_only = true;
  open_mconf();
  read_mconf(1);
  EXPECT_THROW(write_mconf(1), HookError);
  try {
    open_users();
    FAIL() << "a missing file must not be created";
  } catch (const HookError& e) {
    EXPECT_EQ(e.text, "Unable to open: USERS.DAT");
  }
  EXPECT_FALSE(file_exists(tree.at("MWORK/USERS.DAT")));
  platform::ops.close(files.mconf_file);
  EXPECT_EQ(read_file(tree.at("MWORK/MCONF.DAT")), patterned(256, 14));
}

}  // namespace
