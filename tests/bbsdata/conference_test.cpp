// Conference message files on real temporary trees: names, creation, counts,
// record images kept byte for byte, the retry's reopen, and the two searches.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "bbsdata/conference.h"
#include "bbsdata/files.h"
#include "platform/platform.h"
#include "shareio/share.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

namespace {

using testsupport::Bytes;
using testsupport::patterned;
using testsupport::Range;
using testsupport::fake;

// Stores the value low byte first, so 0x89ABCDEF lies in the buffer as EF CD AB 89. Nothing checks
// the range: the caller must have at + 4 bytes in `b`.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The order of the members matters: `base` is built from tree.path(), so `tree` must stand before
// it, and it also outlives it at the end of a test.
class Conference : public ::testing::Test {
 protected:
  testsupport::TempTree tree;
  testsupport::FakeGuard fake_guard;
  bbsdata::Base base{tree.path()};

  void SetUp() override { testsupport::make_dir(tree.at("MWORK")); }
  std::string mwork(const std::string& name) const { return tree.at("MWORK/" + name); }

  // An IDX file whose records carry these message numbers and patterned rest.
  void write_idx_file(std::uint16_t conference, const std::vector<std::int32_t>& numbers) {
    // Sixteen bytes a record, with the number at byte 8 of each: two records make 32 bytes, their
    // numbers at 8 and 24. The cast to unsigned keeps the bits, so -5 is stored as FB FF FF FF.
    Bytes b = patterned(numbers.size() * 16, 5);
    for (std::size_t i = 0; i < numbers.size(); ++i)
      put32(b, i * 16 + 8, static_cast<std::uint32_t>(numbers[i]));
    // The longest name, M65535.IDX, takes 11 bytes with its NUL. The name must be the one open_idx
    // builds for the same conference, or a test would open a new, empty file instead.
    char name[16];
    std::snprintf(name, sizeof name, "M%04u.IDX", unsigned{conference});
    testsupport::write_file(mwork(name), b);
  }
};

TEST_F(Conference, NewConferenceStartsThreeEmptyFilesNamedAfterItsNumber) {
  // Four digits are the least width, not a limit: 7 is padded to 0007, while 12345 keeps all five.
  EXPECT_EQ(base.conference_path(7, "PTR"), tree.path() + "\\MWORK\\M0007.PTR");
  EXPECT_EQ(base.conference_path(12345, "TXT"), tree.path() + "\\MWORK\\M12345.TXT");
  for (std::uint16_t number : {std::uint16_t{7}, std::uint16_t{12345}}) {
    bbsdata::PtrFile ptr = base.open_ptr(number);
    bbsdata::IdxFile idx = base.open_idx(number);
    bbsdata::KeptFile txt = base.open_txt(number);
    EXPECT_EQ(ptr.count(), 0);
    EXPECT_EQ(idx.count(), 0);
    EXPECT_EQ(txt.length(), 0);
  }
  for (const char* name : {"M0007.PTR", "M0007.IDX", "M0007.TXT", "M12345.PTR", "M12345.IDX",
                           "M12345.TXT"}) {
    // ASSERT leaves the test here, so a file that was not created is never read on the next line.
    ASSERT_TRUE(testsupport::file_exists(mwork(name))) << name;
    EXPECT_TRUE(testsupport::read_file(mwork(name)).empty()) << name;
  }
}

TEST_F(Conference, OpenersReportTheirFileWhenNothingCanBeCreated) {
  // Hides the fixture's tree, in which SetUp has already made MWORK; `bare` must point at this one
  // for the creation to fail.
  testsupport::TempTree tree;  // no MWORK directory
  const bbsdata::Base bare(tree.path());
  struct Case {
    void (*open)(const bbsdata::Base&);
    const char* text;
  };
  for (const Case& c : {Case{[](const bbsdata::Base& b) { b.open_ptr(3); },
                             "Unable to open: Conference PTR file"},
                        Case{[](const bbsdata::Base& b) { b.open_idx(3); },
                             "Unable to open: Conference IDX file"},
                        Case{[](const bbsdata::Base& b) { b.open_txt(3); },
                             "Unable to open: Conference TXT file"}}) {
    try {
      c.open(bare);
      // Reached only when the opener returned without raising; without it a missing error would
      // pass unnoticed.
      ADD_FAILURE() << "no report for " << c.text;
    } catch (const kolva::Error& e) {
      EXPECT_EQ(e.text(), c.text);
      EXPECT_EQ(e.status(), 1);
    }
  }
}

TEST_F(Conference, PartialPtrRecordIsNotCountedAndTheNextMessageOverwritesIt) {
  // 500 bytes are two whole records of 239 and 22 bytes over, hence a count of 2.
  Bytes before = patterned(500, 1);
  testsupport::write_file(mwork("M0007.PTR"), before);
  bbsdata::PtrFile ptr = base.open_ptr(7);
  ASSERT_EQ(ptr.count(), 2);
  Bytes record = patterned(239, 90);
  bbsdata::PtrRecord r;
  std::memcpy(r.image.data(), record.data(), 239);
  // Records are numbered from 1, so the next one is count + 1 = 3 and starts at (3 - 1) x 239 =
  // 478, over the 22 stray bytes.
  ptr.write(static_cast<std::uint16_t>(ptr.count() + 1), r);
  ASSERT_FALSE(fake.locks.empty());
  EXPECT_EQ(fake.locks.back(), (Range{478, 239}));

  // The first 478 bytes stay as they were and the new record follows, which leaves a file of 717
  // bytes with no trace of the partial record.
  Bytes expected(before.begin(), before.begin() + 478);
  expected.insert(expected.end(), record.begin(), record.end());
  EXPECT_EQ(testsupport::read_file(mwork("M0007.PTR")), expected);
}

TEST_F(Conference, RecordsReadAndWrittenBackKeepEveryByte) {
  Bytes ptr = patterned(3 * 239, 2);
  Bytes idx = patterned(3 * 16, 3);
  testsupport::write_file(mwork("M0002.PTR"), ptr);
  testsupport::write_file(mwork("M0002.IDX"), idx);
  {
    bbsdata::PtrFile ptr_file = base.open_ptr(2);
    bbsdata::IdxFile idx_file = base.open_idx(2);
    bbsdata::PtrRecord header = ptr_file.read(2);
    bbsdata::IdxRecord index = idx_file.read(3);
    EXPECT_TRUE(std::equal(ptr.begin() + 239, ptr.begin() + 478, header.image.begin()));
    EXPECT_TRUE(std::equal(idx.begin() + 32, idx.end(), index.image.begin()));

    // An IDX record has no text field, so even decoding and encoding keeps it.
    bbsdata::IdxRecord idx_copy = bbsdata::encode_idx(bbsdata::decode_idx(index));
    EXPECT_EQ(idx_copy.image, index.image);

    // The PTR image goes back as it was read, not by way of decode_ptr and encode_ptr: the encoder
    // writes zeros into padding such as byte 45, and the patterned byte there would be lost.
    ptr_file.write(2, header);
    idx_file.write(3, idx_copy);
  }
  EXPECT_EQ(testsupport::read_file(mwork("M0002.PTR")), ptr);
  EXPECT_EQ(testsupport::read_file(mwork("M0002.IDX")), idx);
}

TEST_F(Conference, PtrFieldsLandAtTheirOffsets) {
  bbsdata::PtrFields f;
  f.date_time = "01/02/93 04:05";
  f.from_name = std::string(30, 'F');           // exactly full
  f.to_name = std::string(45, 'T');             // too long: cut to 30
  f.subject = "";                               // empty
  f.header_word = 0x8182;
  f.aux_word_1 = 0x8384;
  f.aux_word_2 = 0x8586;
  for (std::size_t i = 0; i < 22; ++i) f.aux_block[i] = static_cast<std::uint8_t>(0xA0 + i);
  f.text_offset = 0x89ABCDEF;
  f.message_number = -2;
  f.aux_long = 0xF1F2F3F4;
  f.aux_byte = 0xEE;
  for (std::size_t i = 0; i < 80; ++i) f.tail_block[i] = static_cast<std::uint8_t>(0x80 + i);

  // Starts as zeros, so each byte not set below is expected to be 0: the ends of the texts at 14,
  // 45 and 76, and the empty subject. The last block ends the record, 159 + 80 = 239.
  Bytes want(239, 0);
  std::memcpy(&want[0], "01/02/93 04:05", 14);
  std::memset(&want[15], 'F', 30);
  std::memset(&want[46], 'T', 30);
  // The words are expected low byte first. The two bytes of each differ, so a swapped pair cannot
  // pass.
  want[118] = 0x82, want[119] = 0x81, want[120] = 0x84, want[121] = 0x83;
  want[122] = 0x86, want[123] = 0x85;
  for (std::size_t i = 0; i < 22; ++i) want[124 + i] = static_cast<std::uint8_t>(0xA0 + i);
  put32(want, 146, 0x89ABCDEF);
  put32(want, 150, 0xFFFFFFFE);
  put32(want, 154, 0xF1F2F3F4);
  want[158] = 0xEE;
  for (std::size_t i = 0; i < 80; ++i) want[159 + i] = static_cast<std::uint8_t>(0x80 + i);

  // The encoder owns every byte, padding included.
  bbsdata::PtrRecord r = bbsdata::encode_ptr(f);
  EXPECT_EQ(Bytes(r.image.begin(), r.image.end()), want);

  bbsdata::PtrFields back = bbsdata::decode_ptr(r);
  EXPECT_EQ(back.from_name, f.from_name);
  // The cut to 30 was made in encoding; the 15 characters beyond it cannot come back.
  EXPECT_EQ(back.to_name, std::string(30, 'T'));
  EXPECT_EQ(back.subject, "");
  EXPECT_EQ(back.message_number, -2);
  EXPECT_EQ(back.text_offset, 0x89ABCDEFu);

  // Four 32-bit values at offsets 0, 4, 8 and 12, the message number third, which is where
  // write_idx_file puts it.
  bbsdata::IdxRecord idx = bbsdata::encode_idx({0x11223344, 0x8899AABB, INT32_MIN, 0xCAFEF00D});
  const std::array<std::uint8_t, 16> idx_want{0x44, 0x33, 0x22, 0x11, 0xBB, 0xAA, 0x99, 0x88,
                                              0x00, 0x00, 0x00, 0x80, 0x0D, 0xF0, 0xFE, 0xCA};
  EXPECT_EQ(idx.image, idx_want);
}

TEST_F(Conference, SearchesFollowTheSignedOrderOfMessageNumbers) {
  // `want` is a record number counted from 1, or -1 for no match. Over 10, 20, 30 the key 25 gives
  // -1 when exact, but 3 from the key onward, as 30 is the next number up; 31 has none.
  struct Case {
    std::vector<std::int32_t> numbers;
    bool exact;
    std::int32_t key;
    std::int32_t want;
  };
  const std::vector<std::int32_t> tens{10, 20, 30};
  // Ascending only when compared as signed: taken as unsigned, -5 would be 0xFFFFFFFB and stand
  // above 10.
  const std::vector<std::int32_t> signed_order{INT32_MIN, -5, 0, 10};
  // With the key 5 both searches must give record 3, the middle of the file, although the first 5
  // is record 2. A search changed to find the first of equal numbers would fail here.
  const std::vector<std::int32_t> repeats{1, 5, 5, 5, 9};
  const Case cases[] = {
      {tens, true, 20, 2},          {tens, true, 25, -1},         {tens, true, 5, -1},
      {tens, true, 10, 1},          {tens, true, 30, 3},          {tens, false, 5, 1},
      {tens, false, 25, 3},         {tens, false, 30, 3},         {tens, false, 31, -1},
      {tens, false, 20, 2},         {signed_order, true, INT32_MIN, 1},
      {signed_order, true, -5, 2},  {signed_order, true, 0, 3},   {signed_order, true, 10, 4},
      {signed_order, false, -6, 2}, {signed_order, false, 1, 4},
      {signed_order, false, INT32_MIN, 1},
      {repeats, true, 5, 3},        {repeats, false, 5, 3},       {repeats, false, 6, 5},
  };
  for (const Case& c : cases) {
    // Each case writes M0004.IDX anew, and `idx` lives for one pass only, so no case searches
    // through an object opened on the file of the case before.
    write_idx_file(4, c.numbers);
    bbsdata::IdxFile idx = base.open_idx(4);
    std::int32_t got =
        c.exact ? bbsdata::find_idx_exact(idx, c.key) : bbsdata::find_idx_from(idx, c.key);
    EXPECT_EQ(got, c.want) << (c.exact ? "exact " : "from ") << c.key << " over "
                           << c.numbers.size() << " records";
  }
}

TEST_F(Conference, SearchesOfAnEmptyIndexReadNothing) {
  bbsdata::IdxFile idx = base.open_idx(4);
  EXPECT_EQ(bbsdata::find_idx_exact(idx, 1), -1);
  // INT32_MIN is the key that any record at all would satisfy, so -1 can only mean that there are
  // none.
  EXPECT_EQ(bbsdata::find_idx_from(idx, INT32_MIN), -1);
  EXPECT_TRUE(fake.locks.empty());
}

// Two files of different kind and conference are open at once, so a retry that reopened the wrong
// one would show in the recorded path.
TEST_F(Conference, RetriedTransferReopensItsOwnFile) {
  Bytes ptr = patterned(2 * 239, 4);
  testsupport::write_file(mwork("M0007.PTR"), ptr);
  write_idx_file(9, {1, 2});
  bbsdata::PtrFile ptr_file = base.open_ptr(7);
  bbsdata::IdxFile idx_file = base.open_idx(9);
  // Forgets the opens made above, so that the one entry expected later is the reopen alone.
  fake.opened.clear();
  fake.read_failures = 1;  // the first attempt fails
  bbsdata::PtrRecord header = ptr_file.read(2);
  EXPECT_TRUE(std::equal(ptr.begin() + 239, ptr.end(), header.image.begin()));
  ASSERT_EQ(fake.opened.size(), 1u);
  EXPECT_EQ(fake.opened[0], tree.path() + "\\MWORK\\M0007.PTR");

  fake.opened.clear();
  // Armed again, as the first failure was used up by the PTR read. This time it strikes inside a
  // search, which must still find record 2.
  fake.read_failures = 1;
  EXPECT_EQ(bbsdata::find_idx_exact(idx_file, 2), 2);
  ASSERT_EQ(fake.opened.size(), 1u);
  EXPECT_EQ(fake.opened[0], tree.path() + "\\MWORK\\M0009.IDX");
}

}  // namespace
