// The whole run in-process on real trees, with the clock fixed and the
// host's command interpreter (cls) replaced; the built-in one collects from
// the tree's door: what is posted, byte for byte, and what happens when the
// configuration, memory or the TXT file's lock fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsdata/conference.h"
#include "platform/error.h"
#include "bbsdata/files.h"
#include "bbsdata/users.h"
#include "platform/platform.h"
#include "run/cli.h"
#include "run/collection.h"
#include "run/config.h"
#include "run/interpreter.h"
#include "run/journal.h"
#include "run/log.h"
#include "run/importer.h"
#include "run/locks.h"
#include "run/message_files.h"
#include "run/reporter.h"
#include "run/text.h"
#include "run/tribbs_poster.h"
#include "shareio/share.h"
#include "tests/support/bbs_image.h"
#include "tests/support/e2e_support.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

namespace {

using namespace std::string_literals;
using testsupport::Images;
using testsupport::Posting;
using testsupport::fake;
using testsupport::file_exists;
using testsupport::HeldRange;
using testsupport::hooks;
using testsupport::write_file;

const char* const banner_tail = "\x1b[uareware\x1b[15;1H";
// What the collection script prints when the door holds nothing.
const char* const empty_collection = "Working...\nFile not found\n";
const char* const completion_head = "\x1b[?7h\x1b[40m\x1b[2J\x1b[2;1H\x1b[3;1H\x1b[4;1H\x1b[5;1H\x1b[6;1H";

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DOS_DRIVE_C", tree.path().c_str(), 1);
    testsupport::write_tree(tree.path(), bbs);
    home = tree.at("KOLVA");
    std::filesystem::current_path(home);
    write_file("kolva.cfg", "bob SMITH . ..\\DOOR 1\r\n"s);
    hooks.run_command = [](const char*) -> std::optional<int> { return 0; };
    fake.fixed_time = true;
    fake.now = platform::LocalTime{2024, 3, 5, 9, 7, 45};
  }
  void TearDown() override { ::unsetenv("DOS_DRIVE_C"); }
  // What `f` gives, with what it wrote to standard output in `out`, also
  // when it throws.
  template <typename F>
  auto captured(F f) {
    testing::internal::CaptureStdout();
    struct Collect {
      std::string& out;
      ~Collect() {
        std::fflush(stdout);
        out = testing::internal::GetCapturedStdout();
      }
    } collect{out};
    return f();
  }
  // Runs an import as the program does; returns its status and keeps its
  // output, a failure's text last, in `out`. The fixture's importer is used
  // again by every run of a test, as a watcher would.
  int run_kolva() { return run_kolva(importer); }
  int run_kolva(run::Importer& with) {
    return captured([&] { return run::run_import(with, stdout); });
  }
  // The text a run raises, with what it showed before it in `out`.
  std::string raised_text() { return raised_text(importer); }
  std::string raised_text(run::Importer& with) {
    return captured([&] {
      try {
        with.run();
      } catch (const kolva::Error& e) {
        EXPECT_EQ(e.status(), 1) << e.text();
        return e.text();
      }
      return std::string("(no report)");
    });
  }
  Images now() const { return testsupport::images_of(tree.path()); }
  void expect_tree(const Images& expected) {
    EXPECT_EQ(testsupport::first_difference(expected, now()), "");
  }

  testsupport::FakeGuard guard;
  testsupport::TempTree tree{true};
  sample::Bbs bbs = sample::standard_bbs();
  run::TribbsPoster poster;
  run::ScreenReporter screen{stdout};
  run::Importer importer{poster, screen};
  std::string home;
  std::string out;
};

TEST_F(Run, ShortMessageIsPostedPlainWithEveryCounterRaised) {
  write_file("sdmsg.1", "JOHN smith\r\nHello\r\n"s);
  Images before = now();
  int descriptors = testsupport::open_descriptors();
  ASSERT_EQ(run_kolva(), 0);
  EXPECT_EQ(testsupport::open_descriptors(), descriptors) << "every file of the run is closed";
  std::string body = "JOHN smith\0Hello\0"s;
  expect_tree(testsupport::after_postings(before, bbs, 1, "Bob Smith",
                                      {Posting{"John Smith", body, "03/05/24 09:07"}}));
  // The entry itself: 17 bytes stored plain, at the old end of the TXT file.
  Images after = now();
  const auto& txt = after["TRIBBS/MWORK/M0001.TXT"];
  std::size_t old_end = before["TRIBBS/MWORK/M0001.TXT"].size();
  EXPECT_EQ(std::string(txt.begin() + static_cast<long>(old_end), txt.end()),
            "\x11\0\0\0"s + body);
  EXPECT_FALSE(file_exists("sdmsg.1"));
  EXPECT_FALSE(file_exists("kolva"));
  std::size_t at = out.find(banner_tail);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(out.substr(at + std::strlen(banner_tail)),
            empty_collection + "\n sdmsg.1 Send to: JOHN smith"s + completion_head +
                "\x1b[31C\x1b[40m\x1b[s\x1b[u\x1b[0;1;33mKolva Compete!!\x1b[7;1H\x1b[8;1H"
                "\x1b[9;1H\x1b[30C\x1b[34mR\x1b[s\x1b[ueturning to TriBBS\x1b[10;1H\x1b[11;1H"
                "\x1b[12;1H\x1b[13;1H\x1b[14;1H\x1b[15;1H\x1b[16;1H\x1b[17;1H\x1b[18;1H"
                "\x1b[19;1H\x1b[20;1H\x1b[21;1H\x1b[22;1H\x1b[23;1H\x1b[0m\x1b[255D");
}

// What the collection brings is posted from its lowest number up to the
// first gap; what stands above the gap is the next run's left-over.
TEST_F(Run, FilesArePostedInOrderUpToTheFirstGap) {
  std::string report = "mary-ann JONES\n";
  for (int i = 0; i < 60; ++i) report += "Day " + std::to_string(i % 7) + ": all quiet on the ring.\n";
  std::string door = tree.at("DOOR");
  write_file(door + "/sdmsg.1", report);
  write_file(door + "/sdmsg.2", ""s);  // empty: set aside, never sent to sdmsg.1's recipient
  write_file(door + "/sdmsg.4", "JOHN smith\nLeft for the next run\n"s);
  Images before = now();
  ASSERT_EQ(run_kolva(), 0);
  std::string body1;
  for (std::size_t s = 0, e; (e = report.find('\n', s)) != std::string::npos; s = e + 1)
    body1 += report.substr(s, e - s) + '\0';
  expect_tree(testsupport::after_postings(before, bbs, 1, "Bob Smith",
                                      {Posting{"Mary-ann Jones", body1, "03/05/24 09:07"}}));
  // The report compresses, so it is stored compressed.
  EXPECT_EQ(testsupport::text_entry(body1)[2], 1);
  EXPECT_NE(out.find("\n sdmsg.1 Send to: mary-ann JONES\n sdmsg.2 not posted, it is empty: kept as "
                     "sdmsg.2.empty\x1b"),
            std::string::npos);
  EXPECT_FALSE(file_exists("sdmsg.1"));
  EXPECT_FALSE(file_exists("sdmsg.2"));
  EXPECT_TRUE(file_exists("sdmsg.2.empty"));
  EXPECT_TRUE(file_exists("sdmsg.4"));
  EXPECT_EQ(testsupport::message_names_in(door), std::set<std::string>{});

  // The next run posts what was left behind the gap, before its collection.
  Images middle = now();
  ASSERT_EQ(run_kolva(), 0);
  expect_tree(testsupport::after_postings(
      middle, bbs, 1, "Bob Smith",
      {Posting{"John Smith", "JOHN smith\0Left for the next run\0"s, "03/05/24 09:07"}}));
  EXPECT_FALSE(file_exists("sdmsg.4"));
  EXPECT_NE(out.find(banner_tail + std::string(empty_collection) + "\n sdmsg.4 Send to: JOHN smith\x1b[?7h"),
            std::string::npos)
      << "the line stands where delivery lines stand, before the completion screen";
}

// What a run cut short leaves: its first files posted and deleted, the rest
// behind a gap. The door's new files of the same names must not replace them.
TEST_F(Run, FilesLeftByARunCutShortArePostedBeforeTheCollection) {
  write_file("sdmsg.2", "mary-ann jones\nold two\n"s);
  write_file("sdmsg.3", "JOHN smith\nold three\n"s);
  std::string door = tree.at("DOOR");
  write_file(door + "/sdmsg.1", "JOHN smith\nnew one\n"s);
  write_file(door + "/sdmsg.2", "JOHN smith\nnew two\n"s);
  Images before = now();
  ASSERT_EQ(run_kolva(), 0);
  expect_tree(testsupport::after_postings(
      before, bbs, 1, "Bob Smith",
      {Posting{"Mary-ann Jones", "mary-ann jones\0old two\0"s, "03/05/24 09:07"},
       Posting{"John Smith", "JOHN smith\0old three\0"s, "03/05/24 09:07"},
       Posting{"John Smith", "JOHN smith\0new one\0"s, "03/05/24 09:07"},
       Posting{"John Smith", "JOHN smith\0new two\0"s, "03/05/24 09:07"}}));
  std::size_t at = out.find(banner_tail);
  ASSERT_NE(at, std::string::npos);
  std::string lines =
      "Working...\n"
      "\n sdmsg.2 Send to: mary-ann jones\n sdmsg.3 Send to: JOHN smith"
      "\n sdmsg.1 Send to: JOHN smith\n sdmsg.2 Send to: JOHN smith\x1b";
  EXPECT_EQ(out.substr(at + std::strlen(banner_tail), lines.size()), lines);
  for (const char* f : {"sdmsg.1", "sdmsg.2", "sdmsg.3"}) EXPECT_FALSE(file_exists(f)) << f;
}

// What a collection that went wrong leaves (cut short, or another program
// at the door's files meanwhile); the check after the collection must catch
// each, so that nothing of it is posted, and leave no message that could be
// posted twice, or in part.
std::string door_dir;
void copy_part_and_delete() {
  write_file("sdmsg.1", "JOHN smith\nHel"s);
  std::filesystem::remove(door_dir + "/sdmsg.1");
}
// What an earlier collection lost stays as it was: the new part goes beside it.
void copy_part_and_delete_beside_a_part() {
  write_file("sdmsg.1.part", "PLAYER0 x\nwhat an earlier collection lost\n"s);
  copy_part_and_delete();
}
void copy_and_keep() { std::filesystem::copy_file(door_dir + "/sdmsg.1", "sdmsg.1"); }
void delete_only() { std::filesystem::remove(door_dir + "/sdmsg.1"); }
// A file the door finished while the script ran, copied and kept.
void late_file_copied_and_kept() {
  std::filesystem::remove(door_dir + "/sdmsg.1");
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  write_file(door_dir + "/sdmsg.2", "mary-ann jones\nlate\n"s);
  std::filesystem::copy_file(door_dir + "/sdmsg.2", "sdmsg.2");
}

TEST_F(Run, ACollectionThatWentWrongIsCaughtByTheCheckAfterIt) {
  struct Case {
    void (*collect)();
    const char* says;
    std::set<std::string> home;  // message files left here
    std::set<std::string> door;  // and in the door
  };
  door_dir = tree.at("DOOR");
  const Case cases[] = {
      {copy_part_and_delete, "Door file lost in the collection: ..\\DOOR\\sdmsg.1", {"sdmsg.1.part"}, {}},
      {copy_part_and_delete_beside_a_part, "Door file lost in the collection: ..\\DOOR\\sdmsg.1",
       {"sdmsg.1.part", "sdmsg.1.part2"}, {}},
      {copy_and_keep, "Door file not deleted: ..\\DOOR\\sdmsg.1", {}, {"sdmsg.1"}},
      {delete_only, "Door file lost in the collection: ..\\DOOR\\sdmsg.1", {}, {}},
      {late_file_copied_and_kept, "Door file not deleted: ..\\DOOR\\sdmsg.2", {"sdmsg.1"}, {"sdmsg.2"}},
  };
  std::optional<run::RunConfig> config = run::read_config();
  ASSERT_TRUE(config);
  for (const Case& c : cases) {
    for (const char* dir : {".", door_dir.c_str()})
      for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind("sdmsg", 0) == 0) std::filesystem::remove(e.path());
    write_file(door_dir + "/sdmsg.1", "JOHN smith\nHello\n"s);
    run::CollectionNote note;
    ASSERT_EQ(run::note_collection(*config, &note), std::nullopt);
    c.collect();
    EXPECT_EQ(run::verify_collection(*config, note, run::CollectionPlan{}),
              std::vector<std::string>{c.says});
    EXPECT_EQ(testsupport::message_names_in(home), c.home) << c.says;
    EXPECT_EQ(testsupport::message_names_in(door_dir), c.door) << c.says;
  }
}

TEST(MessageFiles, NumbersOfTheNamesStandingHereInOrder) {
  struct Case {
    std::vector<std::string> names;
    std::vector<int> numbers;
  };
  const Case cases[] = {
      {{}, {}},
      {{"kolva.cfg", "SYSDAT2.DAT"}, {}},
      {{"sdmsg.3", "SDMSG.2", "sdmsg.10"}, {2, 3, 10}},
      {{"sdmsg.0", "sdmsg.01", "sdmsg.", "sdmsg.2x", "sdmsg.40000", "xsdmsg.1"}, {}},
      {{"sdmsg.32767", "sdmsg.7", "sdmsg.7.copying", "sdmsg.7.part"}, {7, 32767}},
  };
  for (const Case& c : cases) {
    testsupport::TempTree t(true);
    for (const std::string& n : c.names) write_file(n, "x"s);
    run::MessageFiles found = run::message_files_here();
    EXPECT_EQ(found.numbers, c.numbers) << testing::PrintToString(c.names);
    EXPECT_EQ(found.problem, std::nullopt);
  }
}

// A file without a recipient is posted to no one, and never to the name the
// file before gave: it is set aside beside an earlier one of its name.
TEST_F(Run, FilesWithoutARecipientAreSetAsideAndTheRestPosted) {
  write_file("sdmsg.1", ""s);
  write_file("sdmsg.2", "mary\nhello world\n"s);
  write_file("sdmsg.3", "  \r\n\r\n"s);
  write_file("sdmsg.4", "JOHN smith\nHello\n"s);
  write_file("sdmsg.2.noname", "an earlier one"s);
  Images before = now();
  ASSERT_EQ(run_kolva(), 0);
  expect_tree(testsupport::after_postings(before, bbs, 1, "Bob Smith",
                                      {Posting{"John Smith", "JOHN smith\0Hello\0"s, "03/05/24 09:07"}}));
  EXPECT_NE(out.find("\n sdmsg.1 not posted, it is empty: kept as sdmsg.1.empty"
                     "\n sdmsg.2 not posted, its name line holds one name: kept as sdmsg.2.noname.2"
                     "\n sdmsg.3 not posted, it is empty: kept as sdmsg.3.empty"
                     "\n sdmsg.4 Send to: JOHN smith\x1b"),
            std::string::npos)
      << out;
  EXPECT_EQ(testsupport::read_text("sdmsg.1.empty"), "");
  EXPECT_EQ(testsupport::read_text("sdmsg.2.noname"), "an earlier one");
  EXPECT_EQ(testsupport::read_text("sdmsg.2.noname.2"), "mary\nhello world\n");
  EXPECT_EQ(testsupport::read_text("sdmsg.3.empty"), "  \r\n\r\n");
  for (const char* gone : {"sdmsg.1", "sdmsg.2", "sdmsg.3", "sdmsg.4"}) EXPECT_FALSE(file_exists(gone));
}

TEST_F(Run, NewConferenceFilesAreCreatedAndTheDateOf2000HasYear00) {
  write_file("kolva.cfg", "bob SMITH . ..\\DOOR 2\n"s);
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  fake.now = platform::LocalTime{2000, 12, 31, 23, 59, 59};
  Images before = now();
  ASSERT_EQ(run_kolva(), 0);
  expect_tree(testsupport::after_postings(before, bbs, 2, "Bob Smith",
                                      {Posting{"John Smith", "JOHN smith\0Hello\0"s,
                                               "12/31/00 23:59"}}));
}

TEST_F(Run, RecordsFollowThePtrCountWhateverTheIdxAndTxtHold) {
  bbs.conferences[0].highest = 10;
  bbs.conferences[0].messages.resize(10, bbs.conferences[0].messages[1]);
  testsupport::write_tree(tree.path(), bbs);
  std::string mwork = tree.at("TRIBBS/MWORK/");
  std::filesystem::resize_file(mwork + "M0001.IDX", 9 * 16);
  write_file(mwork + "M0001.TXT", std::string(5000, '\x9c'));
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  Images before = now();
  ASSERT_EQ(run_kolva(), 0);
  Images expected = testsupport::after_postings(before, bbs, 1, "Bob Smith",
                                            {Posting{"John Smith", "JOHN smith\0Hello\0"s,
                                                     "03/05/24 09:07"}});
  // Record 11 of both files; the tenth IDX record, missing, is made again
  // from the tenth header rather than left a hole of zeros.
  auto& idx = expected["TRIBBS/MWORK/M0001.IDX"];
  const auto& old = bbs.conferences[0].messages[9];
  sample::Bytes tenth = sample::idx_record(sample::crc32(old.from), sample::crc32(old.to), 10);
  std::copy(tenth.begin(), tenth.end(), idx.begin() + 9 * 16);
  expect_tree(expected);
  Images after = now();
  EXPECT_EQ(after["TRIBBS/MWORK/M0001.PTR"].size(), 11u * 239);
  EXPECT_EQ(after["TRIBBS/MWORK/M0001.IDX"].size(), 11u * 16);
  const auto& ptr = after["TRIBBS/MWORK/M0001.PTR"];
  EXPECT_EQ(ptr[10 * 239 + 146] | ptr[10 * 239 + 147] << 8, 5000);
}

TEST_F(Run, LongNamesAreCutAndHashedAsStored) {
  write_file("kolva.cfg", "abcdefghijklmnopqrstuvwxyz SMITHSONIANINSTITUTE_X . ..\\DOOR 1"s);
  write_file("sdmsg.1", "abcdefghijklmnopqrstuvwxyz0123 ABCDEFGHIJKLMNOPQRSTUVWXYZ\nhi\n"s);
  Images before = now();
  ASSERT_EQ(run_kolva(), 0);
  EXPECT_STREQ(importer.config().sysop_full_name.data(),
               "Abcdefghijklmnopqrs Smithsonianinstitut");
  expect_tree(testsupport::after_postings(
      before, bbs, 1, "Abcdefghijklmnopqrs Smithsonianinstitut",
      {Posting{"Abcdefghijklmnopqrs Abcdefghijklmnopqrs",
               "abcdefghijklmnopqrstuvwxyz0123 ABCDEFGHIJKLMNOPQRSTUVWXYZ\0hi\0"s,
               "03/05/24 09:07"}}));
  EXPECT_NE(out.find("\n sdmsg.1 Send to: abcdefghijklmnopqrs ABCDEFGHIJKLMNOPQRS\x1b"),
            std::string::npos);
}

TEST_F(Run, ControlBytesOfNamesAreStoredAndShownAsQuestionMarks) {
  write_file("kolva.cfg", "b\x01ob SMITH . ..\\DOOR 1\r\n"s);
  write_file("sdmsg.1", "\x1b[2Jevil\x07 name\nhi\n"s);
  Images before = now();
  ASSERT_EQ(run_kolva(), 0);
  // The index hashes are those of the names as stored; the body keeps its bytes.
  expect_tree(testsupport::after_postings(before, bbs, 1, "B?ob Smith",
                                      {Posting{"?[2jevil? Name",
                                               "\x1b[2Jevil\x07 name\0hi\0"s,
                                               "03/05/24 09:07"}}));
  EXPECT_NE(out.find("\n sdmsg.1 Send to: ?[2Jevil? name\x1b[?7h"), std::string::npos);
}

TEST_F(Run, NoMessageFileEndsOnTheEmptyScreenWithoutTouchingTheBbs) {
  Images before = now();
  ASSERT_EQ(run_kolva(), 0);
  expect_tree(before);
  EXPECT_NE(out.find(banner_tail + std::string(empty_collection) + "\x1b[?7h\x1b[40m\x1b[2J"),
            std::string::npos);
  EXPECT_NE(out.find("No Sdmsg.* Files Found."), std::string::npos);
  for (const std::string& name : fake.opened)
    EXPECT_TRUE(name == "kolva.cfg" || name == "kolva.bat" || name == "kolva.11b" ||
                name == "kolva" || name == "sdmsg.1" || name == "kolva.jnl")
        << name;
}

TEST_F(Run, MissingConfigurationEndsWithStatus1) {
  std::filesystem::remove("kolva.cfg");
  EXPECT_EQ(run_kolva(), 1);
  EXPECT_EQ(out, "ERROR 1ST OPEN");
}

// The message name is made in memory: the program itself may be called
// kolva and stand in its home directory.
TEST_F(Run, AFileNamedKolvaIsNeverTouched) {
  write_file("kolva", "\x7f" "ELF not a scratch file"s);
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  ASSERT_EQ(run_kolva(), 0);
  EXPECT_EQ(testsupport::read_text("kolva"), "\x7f" "ELF not a scratch file"s);
  EXPECT_FALSE(file_exists("sdmsg.1"));
  for (const std::string& name : fake.opened) EXPECT_NE(name, "kolva");
}

TEST_F(Run, ConferenceOutsideMconfIsRefusedBeforeAnythingIsWritten) {
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  // Below 1 (or no number) is refused before any file is looked at; above
  // the records of MCONF.DAT only once it is read, for the first posting.
  struct Case {
    const char* word;
    const char* text;
    bool at_posting;
  };
  for (const Case& c : {Case{"0", "Invalid conference number: 0", false},
                        Case{"-1", "Invalid conference number: -1", false},
                        Case{"x", "Conference number in kolva.cfg is not a number: x", false},
                        Case{"3", "Invalid conference number: 3 (MCONF.DAT holds 2 conferences)", true},
                        Case{"70000", "Invalid conference number: 32767 (MCONF.DAT holds 2 conferences)", true}}) {
    write_file("kolva.cfg", "bob SMITH . ..\\DOOR "s + c.word);
    Images before = now();
    if (c.at_posting) {
      EXPECT_EQ(raised_text(), c.text);
    } else {
      EXPECT_EQ(run_kolva(), 1);
      EXPECT_EQ(out.substr(out.size() - std::strlen(c.text)), c.text);
      EXPECT_FALSE(file_exists("kolva.bat"));
    }
    expect_tree(before);
    EXPECT_TRUE(file_exists("sdmsg.1"));
  }
}

std::uint8_t* no_block(std::size_t) { return nullptr; }
int blocks_given = 0;
std::uint8_t* two_blocks(std::size_t size) {
  return ++blocks_given > 2 ? nullptr : run::obtain_block(size);
}

TEST_F(Run, BlocksThatCannotBeObtainedAreReported) {
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  Images before = now();
  for (run::BlockSource source : {no_block, two_blocks}) {
    blocks_given = 0;
    run::TribbsPoster starved_poster(source);
    run::Importer starved(starved_poster, screen, {}, source);
    EXPECT_EQ(raised_text(starved), "Not enough memory!");
    expect_tree(before);
    EXPECT_TRUE(file_exists("sdmsg.1"));
  }
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
// Fails every lock of the TXT file from its `txt_lock_ok`-th on.
void fail_txt_locks_after(int txt_lock_ok) {
  hooks.lock_range = [txt_lock_ok, txt_locks = 0](platform::File& stream, std::uint32_t offset,
                                                  std::uint32_t length) mutable -> std::optional<bool> {
    if (ends_with(stream.name(), "M0001.TXT") && ++txt_locks > txt_lock_ok) {
      ++fake.lock_attempts;
      return false;
    }
    return platform::real_ops().lock_range(stream, offset, length);
  };
}

TEST_F(Run, TextEntryThatCannotBeWrittenIsReportedBeforeAnyCounterMoves) {
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  Images before = now();
  // The entry's one lock never comes: nothing of it lands.
  for (int ok : {0}) {
    fail_txt_locks_after(ok);
    fake.pauses = 0;
    EXPECT_EQ(raised_text(), "Record locked by another program: Conference TXT file");
    EXPECT_EQ(fake.pauses, shareio::retry_attempts) << "one wait for the whole entry";
    expect_tree(before);
    EXPECT_TRUE(file_exists("sdmsg.1"));
  }
}

// Names and body come through one open that follows no link: nothing put in
// the file's place meanwhile can be read as its body.
TEST_F(Run, MessageFileIsOpenedOnceNeverThroughALink) {
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  Images before = now();
  int sdmsg_opens = 0;
  std::string sdmsg_modes;
  hooks.open = [&](const char* name, const char* mode, int share, int* error) -> std::optional<platform::File> {
    if (std::strcmp(name, "sdmsg.1") == 0) {
      ++sdmsg_opens;
      sdmsg_modes += mode;
    }
    return platform::real_ops().open(name, mode, share, error);
  };
  ASSERT_EQ(run_kolva(), 0);
  EXPECT_EQ(sdmsg_opens, 1);
  EXPECT_EQ(sdmsg_modes, "rn");
  expect_tree(testsupport::after_postings(before, bbs, 1, "Bob Smith",
                                      {Posting{"John Smith", "JOHN smith\0Hello\0"s, "03/05/24 09:07"}}));
}

TEST_F(Run, MessageFileThatDoesNotOpenIsReportedUpperCased) {
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  Images before = now();
  hooks.open = [](const char* name, const char* mode, int share, int* error) -> std::optional<platform::File> {
    if (std::strcmp(name, "sdmsg.1") == 0) {
      if (error != nullptr) *error = platform::error_access_denied;
      return platform::File{};
    }
    return platform::real_ops().open(name, mode, share, error);
  };
  EXPECT_EQ(raised_text(), "Unable to open: SDMSG.1\n");
  expect_tree(before);
}

// --- importers kept apart, and durability ------------------------------------

TEST_F(Run, RunLockHeldElsewhereEndsTheRunBeforeItTouchesAnything) {
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  Images before = now();
  HeldRange other("kolva.cfg", run::run_lock_offset);
  ASSERT_TRUE(other.locked);
  int commands = 0;
  hooks.run_command = [&](const char*) -> std::optional<int> { return ++commands, 0; };
  EXPECT_EQ(run_kolva(), 1);
  EXPECT_EQ(out, "Another import is running in this directory");
  EXPECT_EQ(fake.pauses, shareio::retry_attempts);
  EXPECT_EQ(fake.paused_ms, shareio::retry_attempts * shareio::retry_pause_ms);
  EXPECT_EQ(commands, 0) << "no cls, no kolva.bat";
  EXPECT_FALSE(file_exists("kolva.bat"));
  expect_tree(before);
  EXPECT_TRUE(file_exists("sdmsg.1"));
}

// Another home's import collecting from the same door, however its
// kolva.cfg spells it: this one waits the usual minute, then gives up before
// kolva.bat, having posted its own left-overs; a stop request ends the wait
// at once, and once the lock is free the door is collected.
TEST_F(Run, DoorLockHeldByAnotherHomeIsWaitedForThenReported) {
  write_file("sdmsg.3", "mary-ann jones\nleft over\n"s);
  write_file(tree.at("DOOR/sdmsg.1"), "JOHN smith\nHello\n"s);
  platform::HostLock other;
#ifdef _WIN32
  std::string spelt_otherwise = tree.at("door");  // Windows finds names in any case
#else
  std::string spelt_otherwise = platform::command_path("C:\\door");
#endif
  ASSERT_EQ(platform::ops.lock_host_wide(spelt_otherwise.c_str(), &other), 0);
  EXPECT_EQ(raised_text(), "Another import is collecting from this door directory: ..\\DOOR");
  EXPECT_EQ(fake.pauses, shareio::retry_attempts);
  EXPECT_EQ(fake.paused_ms, shareio::retry_attempts * shareio::retry_pause_ms);
  EXPECT_NE(out.find("\n sdmsg.3 Send to: mary-ann jones"), std::string::npos) << out;
  EXPECT_FALSE(file_exists("kolva.bat"));
  EXPECT_FALSE(file_exists("sdmsg.3"));
  EXPECT_TRUE(file_exists(tree.at("DOOR/sdmsg.1")));

  // A watcher's import: a stop request ends the wait after the first look.
  hooks.wait_for_stop = [](unsigned) -> std::optional<bool> { return true; };
  hooks.stop_requested = []() -> std::optional<bool> { return false; };
  run::ImportOptions heeding;
  heeding.heed_stop = true;
  run::LogReporter quiet{run::LogTarget{}};
  run::Importer watching(poster, quiet, heeding);
  fake.pauses = 0;
  EXPECT_EQ(run_kolva(watching), 0);
  EXPECT_TRUE(watching.stopped());
  EXPECT_EQ(out, "");
  EXPECT_EQ(fake.pauses, 0);
  EXPECT_TRUE(file_exists(tree.at("DOOR/sdmsg.1")));
  hooks.wait_for_stop = nullptr;
  hooks.stop_requested = nullptr;

  other.unlock();
  ASSERT_EQ(run_kolva(), 0);
  EXPECT_NE(out.find("\n sdmsg.1 Send to: JOHN smith"), std::string::npos) << out;
  EXPECT_FALSE(file_exists(tree.at("DOOR/sdmsg.1")));
}

TEST_F(Run, RunLockIsHeldToTheEndAndDoesNotDisturbAnotherHome) {
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  write_file("sdmsg.2", "mary-ann jones\nHi\n"s);
  bool held_during_run = true;
  // Whenever the run deletes a file, another open must not get the run lock.
  hooks.remove = [&](const char* name) -> std::optional<int> {
    HeldRange probe("kolva.cfg", run::run_lock_offset);
    held_during_run = held_during_run && !probe.locked;
    return platform::real_ops().remove(name);
  };
  ASSERT_EQ(run_kolva(), 0);
  EXPECT_TRUE(held_during_run) << "closing every stream after a message must keep the run lock";
  EXPECT_FALSE(file_exists("sdmsg.2"));
}

TEST_F(Run, PostingLockHeldElsewhereIsWaitedForThenReported) {
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  Images before = now();
  HeldRange other(tree.at("TRIBBS/MWORK/MCONF.DAT"), run::posting_lock_offset);
  ASSERT_TRUE(other.locked);
  EXPECT_EQ(raised_text(), "Another import is posting into this BBS");
  EXPECT_EQ(fake.pauses, run::posting_lock_attempts);
  EXPECT_EQ(fake.paused_ms, 60000u);
  expect_tree(before);
  EXPECT_TRUE(file_exists("sdmsg.1"));
}

TEST_F(Run, PostingLockCoversEveryWriteOfTheMessageOnly) {
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  const std::string mconf = tree.at("TRIBBS/MWORK/MCONF.DAT");
  int writes_unguarded = 0;
  int writes_guarded = 0;
  hooks.write = [&](const void* b, std::size_t z, std::size_t n, platform::File& f) -> std::optional<std::size_t> {
    HeldRange probe(mconf, run::posting_lock_offset);
    (probe.locked ? writes_unguarded : writes_guarded) += 1;
    return platform::real_ops().write(b, z, n, f);
  };
  ASSERT_EQ(run_kolva(), 0);
  hooks.write = nullptr;
  HeldRange after(mconf, run::posting_lock_offset);
  EXPECT_TRUE(after.locked) << "released once the message is posted";
  EXPECT_GE(writes_guarded, 7) << "TXT entry (head, flag and text in one write), MCONF, PTR, IDX, "
                                  "USERS, SUP, SYSDAT1";
  // Only kolva.bat, the scratch file and the journal's clearing are written
  // outside the posting lock.
  EXPECT_LE(writes_unguarded, 4);
}

TEST_F(Run, EveryBbsFileWrittenIsOnDiskBeforeTheMessageFileGoes) {
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  std::set<std::string> s;
  bool removed_after_sync = false;
  hooks.sync = [&](platform::File& f) -> std::optional<int> {
    s.insert(std::filesystem::path(platform::host_path(f.name().c_str())).filename().string());
    return platform::real_ops().sync(f);
  };
  hooks.remove = [&](const char* name) -> std::optional<int> {
    if (std::string(name) == "sdmsg.1")
      removed_after_sync = s == std::set<std::string>{"kolva.jnl", "M0001.TXT", "MCONF.DAT",
                                                      "M0001.PTR", "M0001.IDX", "USERS.DAT",
                                                      "USERS.SUP", "SYSDAT1.DAT"};
    return platform::real_ops().remove(name);
  };
  ASSERT_EQ(run_kolva(), 0);
  EXPECT_TRUE(removed_after_sync) << testing::PrintToString(s);
}

std::vector<std::string> texts_posted(const std::string& root);

// Three messages are one batch: each file is forced onto the disk once for
// all of them, the journal first, and no message file goes before the last.
TEST_F(Run, ABatchForcesEachFileOntoTheDiskOnceForAllItsMessages) {
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  write_file("sdmsg.2", "mary-ann jones\nHi\n"s);
  write_file("sdmsg.3", "JOHN smith\nAgain\n"s);
  std::vector<std::string> synced;
  std::size_t synced_at_first_remove = 0;
  hooks.sync = [&](platform::File& f) -> std::optional<int> {
    synced.push_back(std::filesystem::path(platform::host_path(f.name().c_str())).filename().string());
    return platform::real_ops().sync(f);
  };
  hooks.remove = [&](const char* name) -> std::optional<int> {
    if (std::string(name).rfind("sdmsg.", 0) == 0 && synced_at_first_remove == 0)
      synced_at_first_remove = synced.size();
    return std::nullopt;
  };
  ASSERT_EQ(run_kolva(), 0);
  EXPECT_EQ(synced, (std::vector<std::string>{"kolva.jnl", "M0001.TXT", "MCONF.DAT", "M0001.PTR",
                                              "M0001.IDX", "SYSDAT1.DAT", "USERS.DAT", "USERS.SUP"}));
  EXPECT_EQ(synced_at_first_remove, synced.size());
  EXPECT_EQ(texts_posted(tree.path()).size(), 3u);
}

// A write reported failed once its bytes were in the file (the flush after
// it fails, say) is not made a second time: the header stands once, each
// counter is raised once.
TEST_F(Run, AWriteReportedFailedAfterItsBytesLandedIsNotMadeTwice) {
  for (const char* file : {"M0001.PTR", "M0001.TXT", "MCONF.DAT", "USERS.DAT", "USERS.SUP",
                           "SYSDAT1.DAT"}) {
    SCOPED_TRACE(file);
    testsupport::write_tree(tree.path(), bbs);
    write_file("sdmsg.1", "JOHN smith\nHello\n"s);
    Images before = now();
    bool failed_once = false;
    hooks.flush = [&](platform::File& f) -> std::optional<int> {
      if (failed_once || !ends_with(f.name(), file)) return std::nullopt;
      failed_once = true;
      platform::real_ops().flush(f);
      return -1;
    };
    ASSERT_EQ(run_kolva(), 0) << out;
    hooks.flush = nullptr;
    EXPECT_TRUE(failed_once);
    expect_tree(testsupport::after_postings(before, bbs, 1, "Bob Smith",
                                            {Posting{"John Smith", "JOHN smith\0Hello\0"s,
                                                     "03/05/24 09:07"}}));
  }
}

TEST_F(Run, FailedSyncKeepsTheMessageFile) {
  // The journal's own sync first, then the first of the base's.
  struct Case {
    bool journal_syncs;
    const char* text;
  };
  for (const Case& c : {Case{false, "Unable to write: kolva.jnl"},
                        Case{true, "Disk write error: Conference TXT file"}}) {
    SCOPED_TRACE(c.text);
    write_file("sdmsg.1", "JOHN smith\nHello\n"s);
    hooks.sync = [&c](platform::File& f) -> std::optional<int> {
      if (c.journal_syncs && f.name() == "kolva.jnl") return std::nullopt;
      return -1;
    };
    EXPECT_EQ(raised_text(), c.text);
    EXPECT_TRUE(file_exists("sdmsg.1"));
  }
}

// The next run would post it again: the sysop must hear of it.
TEST_F(Run, PostedFileThatCannotBeDeletedIsReported) {
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  hooks.remove = [](const char*) -> std::optional<int> { return -1; };
  EXPECT_EQ(raised_text(), "Posted but not deleted: sdmsg.1");
  EXPECT_EQ(testsupport::posted_texts(tree.path()).size(), 4u);
}

// A batch's files go together; one that stays is tried again on its own,
// and only when that fails too is it reported, once every other file of the
// batch is deleted and shown. The next run deletes it, posting it no more.
TEST_F(Run, AFileOfABatchDeletedTogetherThatStaysIsTriedAloneThenReported) {
  for (bool alone_too : {false, true}) {
    SCOPED_TRACE(alone_too ? "the deletion on its own fails too" : "it goes on its own");
    const int files = 12;
    for (int n = 1; n <= files; ++n)
      write_file("sdmsg." + std::to_string(n), "JOHN smith\nMessage " + std::to_string(n) + "\n");
    std::size_t posted_before = testsupport::posted_texts(tree.path()).size();
    std::size_t together = 0;
    // sdmsg.4 is not deleted, and said to have stayed.
    hooks.remove_many = [&](const std::vector<std::string>& paths,
                            std::vector<int>* results) -> std::optional<std::monostate> {
      together += paths.size();
      std::vector<std::string> others;
      for (const std::string& p : paths)
        if (p.find("sdmsg.4") == std::string::npos) others.push_back(p);
      std::vector<int> done;
      testsupport::beneath().remove_many(others, &done);
      results->clear();
      for (std::size_t i = 0, k = 0; i < paths.size(); ++i)
        results->push_back(paths[i].find("sdmsg.4") != std::string::npos ? -1 : done[k++]);
      return std::monostate{};
    };
    int alone = 0;
    hooks.remove = [&](const char* name) -> std::optional<int> {
      if (std::string(name).rfind("sdmsg.", 0) == 0) ++alone;
      if (alone_too && std::string(name) == "sdmsg.4") return -1;
      return std::nullopt;
    };
    if (alone_too)
      EXPECT_EQ(raised_text(), "Posted but not deleted: sdmsg.4");
    else
      EXPECT_EQ(run_kolva(), 0) << out;
    hooks.remove_many = nullptr;
    hooks.remove = nullptr;
    EXPECT_EQ(together, std::size_t{files});
    EXPECT_EQ(alone, 1) << "only the file that stayed goes on its own";
    for (int n = 1; n <= files; ++n) {
      std::string name = "sdmsg." + std::to_string(n);
      EXPECT_EQ(file_exists(name), alone_too && n == 4) << name;
      EXPECT_NE(out.find("\n " + name + " Send to: JOHN smith"), std::string::npos) << name;
    }
    EXPECT_EQ(testsupport::posted_texts(tree.path()).size(), posted_before + files);
    if (!alone_too) continue;
    out.clear();
    ASSERT_EQ(run_kolva(), 0) << out;
    EXPECT_FALSE(file_exists("sdmsg.4"));
    EXPECT_NE(out.find(" sdmsg.4 deleted: posted as number "), std::string::npos) << out;
    EXPECT_EQ(testsupport::posted_texts(tree.path()).size(), posted_before + files)
        << "posted again";
  }
}

TEST_F(Run, TooLongBbsDirectoryIsRefused) {
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  bbs.main_directory = "C:\\" + std::string(90, 'D');
  sample::write_bytes(home + "/SYSDAT2.DAT", sample::sysdat2_image(bbs));
  Images before = now();
  EXPECT_EQ(raised_text(), "BBS directory too long in SYSDAT2.DAT");
  expect_tree(before);
  EXPECT_TRUE(file_exists("sdmsg.1"));
}

// --- message files of any size ------------------------------------------------

// What the run reads of the message files, counted where it reads them: the
// platform table.
struct MessageReads {
  std::uint64_t bytes = 0;
  std::uint64_t calls = 0;
  std::uint64_t byte_calls = 0;
  static bool of_message(const platform::File& f) { return f.name().rfind("sdmsg.", 0) == 0; }
  MessageReads() {
    hooks.read = [this](void* b, std::size_t z, std::size_t n, platform::File& f) -> std::optional<std::size_t> {
      std::size_t got = testsupport::beneath().read(b, z, n, f);
      if (of_message(f)) {
        bytes += got * z;
        ++calls;
      }
      return got;
    };
    hooks.read_byte = [this](platform::File& f) -> std::optional<int> {
      int c = testsupport::beneath().read_byte(f);
      if (of_message(f)) {
        if (c >= 0) ++bytes;
        ++byte_calls;
      }
      return c;
    };
  }
  ~MessageReads() {
    hooks.read = nullptr;
    hooks.read_byte = nullptr;
  }
  MessageReads(const MessageReads&) = delete;
  MessageReads& operator=(const MessageReads&) = delete;
};

// A 200 MB and a 2 GB file, sparse, as a door that died writing leaves one:
// posted as the rules say (200 pieces, each run of NULs stored as " "), the
// rest counted as left out; one of NULs only has a name line of one word
// and is set aside. Each is read in blocks, never a byte at a time: the
// names take one block (a whole file that is one word), the body and the
// count of what it leaves out the file once.
TEST_F(Run, HugeSparseMessageFilesArePostedAsTheRulesSayAndReadInBlocks) {
  struct Case {
    const char* name;
    std::string head;
    std::uint64_t size;
    std::string body;      // empty: not posted
    const char* says;
    std::uint64_t unread;  // bytes past the 200 pieces, the CRs gone
  };
  std::string spaces;
  for (int i = 0; i < 198; ++i) spaces += " \0"s;
  const std::string head = "JOHN smith\r\nHello\r\n";
  std::vector<Case> cases = {
      Case{"200 MB after two lines", head, 200ull << 20, "JOHN smith\0Hello\0"s + spaces,
           "\n sdmsg.1 Send to: JOHN smith", (200ull << 20) - head.size() - 198 * 255},
      Case{"200 MB of NULs only", "", 200ull << 20, "",
           "\n sdmsg.1 not posted, its name line holds one name: kept as sdmsg.1.noname", 0},
  };
#ifndef _WIN32
  // Windows reads a text file through a translated copy of it: 2 GB more of
  // the disk for the test alone.
  cases.push_back(Case{"2 GB after two lines", head, 2ull << 30, "JOHN smith\0Hello\0"s + spaces,
                       "\n sdmsg.1 Send to: JOHN smith", (2ull << 30) - head.size() - 198 * 255});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("sdmsg.1", c.head);
    std::filesystem::resize_file("sdmsg.1", c.size);
    std::size_t posted_before = testsupport::posted_texts(tree.path()).size();
    {
      MessageReads reads;
      ASSERT_EQ(run_kolva(), 0) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
      std::uint64_t names = c.head.empty() ? c.size : run::MessageText::block;
      std::uint64_t body = c.body.empty() ? 0 : c.size;
      EXPECT_LE(reads.bytes, names + body);
      // Every byte but the carriage returns the text stream drops.
      auto returns = static_cast<std::uint64_t>(std::count(c.head.begin(), c.head.end(), '\r'));
      EXPECT_GE(reads.bytes, c.size - returns) << "the file is read to its end";
      EXPECT_LE(reads.calls, reads.bytes / run::MessageText::block + 4);
      EXPECT_LE(reads.byte_calls, 2u) << "a byte at a time only to tell the end";
    }
    EXPECT_NE(out.find(c.says), std::string::npos) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
    EXPECT_FALSE(file_exists("sdmsg.1"));
    std::vector<std::string> texts = testsupport::posted_texts(tree.path());
    if (c.body.empty()) {
      EXPECT_EQ(texts.size(), posted_before);
      EXPECT_TRUE(file_exists("sdmsg.1.noname"));
      std::filesystem::remove("sdmsg.1.noname");
      continue;
    }
    ASSERT_EQ(texts.size(), posted_before + 1);
    EXPECT_EQ(texts.back(), c.body);
    const run::PostedMessage& p = importer.deliveries().back().posted;
    EXPECT_EQ(p.unread_bytes, c.unread);
    EXPECT_EQ(p.unread_lines, 0u) << "the rest goes on the line of the last piece";
  }
}

// --- the journal ------------------------------------------------------------------

// A run posts two files but cannot delete them, as a crash before their
// deletion would leave them. Returns the journal's image then.
std::vector<std::uint8_t> leave_a_batch_undeleted(const std::function<std::string()>& raised) {
  write_file("sdmsg.1", "JOHN smith\nHello\n"s);
  write_file("sdmsg.2", "mary-ann jones\nHi there\n"s);
  hooks.remove = [](const char* name) -> std::optional<int> {
    if (std::string(name).rfind("sdmsg.", 0) == 0) return -1;
    return std::nullopt;
  };
  EXPECT_EQ(raised(), "Posted but not deleted: sdmsg.1");
  hooks.remove = nullptr;
  EXPECT_TRUE(file_exists("sdmsg.1") && file_exists("sdmsg.2"));
  sample::Bytes image = sample::read_bytes("kolva.jnl");
  return std::vector<std::uint8_t>(image.begin(), image.end());
}

std::vector<std::string> texts_posted(const std::string& root) {
  std::vector<std::string> texts = testsupport::posted_texts(root);
  return std::vector<std::string>(texts.begin() + 3, texts.end());  // past the sample's own
}

const std::vector<std::string> both_once = {"JOHN smith\0Hello\0"s, "mary-ann jones\0Hi there\0"s};

// The next run deletes what the journal shows posted, names it with its
// number, and posts it no more; the journal is then cleared.
TEST_F(Run, FilesABatchPostedButDidNotDeleteAreDeletedByTheNextRunNotPostedAgain) {
  leave_a_batch_undeleted([this] { return raised_text(); });
  ASSERT_EQ(texts_posted(tree.path()), both_once);
  ASSERT_EQ(run_kolva(), 0);
  EXPECT_EQ(texts_posted(tree.path()), both_once) << "posted again";
  EXPECT_FALSE(file_exists("sdmsg.1"));
  EXPECT_FALSE(file_exists("sdmsg.2"));
  EXPECT_NE(out.find("\n sdmsg.1 deleted: posted as number 42 by a run cut short"
                     "\n sdmsg.2 deleted: posted as number 43 by a run cut short"),
            std::string::npos)
      << out;
  EXPECT_EQ(sample::read_bytes("kolva.jnl").size(), run::journal_file_size);
  EXPECT_EQ(run::parse_journal(sample::read_bytes("kolva.jnl").data(), run::journal_file_size,
                               std::filesystem::current_path().string())
                .batch.has_value(),
            false)
      << "the journal is cleared";
}

// A waiting file the journal names but that is not what it recorded (written
// again since) is a message of its own: posted, never deleted unposted.
TEST_F(Run, AFileChangedSinceTheBatchIsPostedAsANewMessage) {
  leave_a_batch_undeleted([this] { return raised_text(); });
  write_file("sdmsg.2", "mary-ann jones\nHi again\n"s);
  ASSERT_EQ(run_kolva(), 0);
  std::vector<std::string> expected = both_once;
  expected.push_back("mary-ann jones\0Hi again\0"s);
  EXPECT_EQ(texts_posted(tree.path()), expected);
  EXPECT_NE(out.find("\n sdmsg.1 deleted: posted as number 42 by a run cut short"), std::string::npos);
  EXPECT_EQ(out.find("sdmsg.2 deleted"), std::string::npos) << out;
}

// Log lines written to a scratch file; text() gives those since clear().
struct LogCapture {
  std::FILE* file = std::tmpfile();
  long from = 0;
  LogCapture() = default;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { std::fclose(file); }
  run::LogTarget target() const { return {file, file, run::LogForm::timed, run::LogForm::timed, nullptr}; }
  std::string text() const {
    std::fflush(file);
    std::fseek(file, from, SEEK_SET);
    std::string t;
    for (int c; (c = std::fgetc(file)) != EOF;) t += static_cast<char>(c);
    return t;
  }
  void clear() {
    std::fseek(file, 0, SEEK_END);
    from = std::ftell(file);
  }
};

// A journal that cannot be used is left aside: the files are posted as they
// would be without one (here twice, as before the journal), and the log
// says why.
TEST_F(Run, AJournalThatCannotBeUsedIsIgnoredAndTheLogSaysWhy) {
  struct Case {
    const char* why;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
  };
  const std::string here = std::filesystem::current_path().string();
  auto rewritten = [here](const std::string& home, const std::string& bbs_dir) {
    return [here, home, bbs_dir](std::vector<std::uint8_t>& image) {
      run::JournalFound found = run::parse_journal(image.data(), image.size(), here);
      ASSERT_TRUE(found.batch.has_value());
      image = run::journal_image(*found.batch, home, bbs_dir);
    };
  };
  const std::vector<Case> cases = {
      {"it is torn", [](std::vector<std::uint8_t>& image) { image[64 + 20] ^= 0x10; }},
      {"it is torn", [](std::vector<std::uint8_t>& image) { image.resize(40); }},
      {"it is of another version (2)", [](std::vector<std::uint8_t>& image) { image[8] = 2; }},
      {"it is not a journal of kolva's", [](std::vector<std::uint8_t>& image) { image[0] = 'X'; }},
      {"it was written in another home directory", rewritten("/elsewhere/KOLVA", "C:\\TRIBBS")},
      {"it was written for another BBS", rewritten(here, "C:\\OTHER")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::write_tree(tree.path(), bbs);
    std::filesystem::remove("kolva.jnl");
    LogCapture log;
    run::LogReporter quiet(log.target());
    run::Importer logged(poster, quiet);
    std::vector<std::uint8_t> image = leave_a_batch_undeleted([&] { return raised_text(logged); });
    c.spoil(image);
    sample::write_bytes("kolva.jnl", sample::Bytes(image.begin(), image.end()));
    log.clear();
    EXPECT_EQ(run_kolva(logged), 0);
    EXPECT_NE(log.text().find("journal kolva.jnl ignored: " + std::string(c.why) +
                              "; the files waiting are posted as they are"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(texts_posted(tree.path()).size(), 4u) << "posted as without a journal";
    EXPECT_FALSE(file_exists("sdmsg.1"));
    // Said once: the journal is cleared after.
    log.clear();
    EXPECT_EQ(run_kolva(logged), 0);
    EXPECT_EQ(log.text().find("ignored"), std::string::npos) << log.text();
  }
}

}  // namespace
