// The buffered text reader: the carriage-return folding wherever chunks
// begin, Ctrl-Z, failed and short chunk reads, and lines.
#include "shareio/reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shareio/share.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

using namespace testsupport;
using shareio::reader_chunk_size;
using shareio::TextReader;

namespace {

using Values = std::vector<int>;

// Each test gets its own directory and fake. open_with writes the whole file before the reader
// opens it, and a second call under the same name replaces the earlier file.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { install_fake(); }  // the fake's sharing check says: installed
  void TearDown() override { remove_fake(); }
  TextReader open_with(const Bytes& bytes, const std::string& name = "t") {
    write_file(tree.at(name), bytes);
    return TextReader(tree.at(name).c_str());
  }
  TempTree tree;
};

// Everything up to the first -1 (which is left out).
Values drain(TextReader& r) {
  Values out;
  // A -1 means a timed-out chunk as well as the end, so drain can stop early, and a second call
  // then goes on with the rest.
  for (int c; (c = r.get_char()) != -1;) out.push_back(c);
  return out;
}

// The next n results, -1s included.
Values next(TextReader& r, std::size_t n) {
  // Unlike drain, this goes on past a -1, which tests need when a failure lies in the middle of
  // the expected values.
  Values out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(r.get_char());
  return out;
}

// The letter is neither 10, 13 nor 26, so each filler byte comes out as exactly one value and
// moves what follows to a chosen offset.
Bytes filler(std::size_t n) { return Bytes(n, 'a'); }
Values filler_values(std::size_t n) { return Values(n, 'a'); }

struct Case {
  Bytes in;
  // Values are int so that byte 255 stays distinct from the -1 that marks an end or a failure.
  Values out;
};

// A run of 13s directly before a 10 comes out as that single 10; before anything else, or at the
// end, the run comes out whole. So 13 13 10 13 'b' gives 10 13 'b'. Byte 26 ends the text and is
// not handed out itself.
const std::vector<Case>& cr_table() {
  static const std::vector<Case> cases = {
      {{13, 10}, {10}},
      {{13, 13, 10}, {10}},
      {{13, 13, 13, 10}, {10}},
      {{13, 'x'}, {13, 'x'}},
      {{13, 13, 'x'}, {13, 13, 'x'}},
      {{13, 13, 13, 'x', 'y'}, {13, 13, 13, 'x', 'y'}},
      {{13}, {13}},
      {{13, 13}, {13, 13}},
      {{13, 26, 'x'}, {13}},
      {{13, 13, 26, 10}, {13, 13}},
      {{'x', 26, 'y'}, {'x'}},
      {{26, 13, 10}, {}},
      {{10}, {10}},
      {{10, 13}, {10, 13}},
      {{13, 10, 13, 10}, {10, 10}},
      {{13, 13, 10, 13, 'b'}, {10, 13, 'b'}},
      {{13, 0, 13, 255}, {13, 0, 13, 255}},
      {{0, 255, 'x'}, {0, 255, 'x'}},
  };
  return cases;
}

std::string show(const Bytes& b) {
  std::string s;
  for (std::uint8_t x : b) s += std::to_string(x) + " ";
  return s;
}

TEST_F(ReaderTest, CarriageReturnTableHoldsWhereverChunksBegin) {
  for (const Case& c : cr_table()) {
    TextReader r = open_with(c.in);
    ASSERT_TRUE(r);
    EXPECT_EQ(drain(r), c.out) << show(c.in) << "in one chunk";
    EXPECT_EQ(r.get_char(), -1) << "the end lasts";
    // Byte `split` of the sequence is the first byte of the second chunk.
    for (std::size_t split = 0; split < c.in.size(); ++split) {
      // With chunks of 30720 bytes and a split of 2, the lead is 30718: bytes 0 and 1 fill offsets
      // 30718 and 30719, and byte 2 opens the second chunk at 30720.
      std::size_t lead = reader_chunk_size - split;
      Bytes file = filler(lead);
      file.insert(file.end(), c.in.begin(), c.in.end());
      Values expected = filler_values(lead);
      expected.insert(expected.end(), c.out.begin(), c.out.end());
      r = open_with(file);
      ASSERT_TRUE(r);
      EXPECT_EQ(drain(r), expected) << show(c.in) << "split before byte " << split;
    }
  }
}

TEST_F(ReaderTest, FailedChunkBehindCarriageReturnsHandsThemOutThenMinusOne) {
  struct FailCase {
    Bytes first;   // ends the first chunk
    Bytes second;  // begins the second, whose first read times out
    Values out;    // what comes out after the filler, -1 of the failure included
  };
  // A failure ends a pending run of 13s. In the third case the two 13s come out before the -1, and
  // the 13 10 read afterwards folds on its own into one 10.
  const std::vector<FailCase> cases = {
      {{13}, {10}, {13, -1, 10}},
      {{13, 13}, {10}, {13, 13, -1, 10}},
      {{13, 13}, {13, 10}, {13, 13, -1, 10}},
      {{13}, {'x'}, {13, -1, 'x'}},
      {{'x'}, {13, 10}, {'x', -1, 10}},
      {{13}, {26, 'x'}, {13, -1, -1}},
  };
  for (const FailCase& c : cases) {
    std::size_t lead = reader_chunk_size - c.first.size();
    Bytes file = filler(lead);
    file.insert(file.end(), c.first.begin(), c.first.end());
    file.insert(file.end(), c.second.begin(), c.second.end());
    TextReader r = open_with(file);
    ASSERT_TRUE(r);
    // Taking the filler first loads the first chunk, so the lock failures set next can only hit
    // the second one.
    ASSERT_EQ(next(r, lead), filler_values(lead));
    fake.lock_failures = shareio::retry_attempts;  // exactly one timed-out read
    fake.pauses = 0;
    Values expected = c.out;
    // The extra -1 checks that nothing follows the expected values once the second chunk has been
    // read.
    expected.push_back(-1);
    EXPECT_EQ(next(r, expected.size()), expected) << show(c.first) << "| " << show(c.second);
    EXPECT_EQ(fake.pauses, shareio::retry_attempts);
  }
}

TEST_F(ReaderTest, ChunksAreLockedOnExactlyTheirBytes) {
  struct SizeCase {
    std::size_t size;
    std::vector<Range> locks;
  };
  // The last lock covers only what is left: 70000 less two chunks of 30720 is 8560. An empty file
  // takes no lock at all.
  const std::vector<SizeCase> cases = {
      {0, {}},
      {1, {{0, 1}}},
      {30720, {{0, 30720}}},
      {30721, {{0, 30720}, {30720, 1}}},
      {70000, {{0, 30720}, {30720, 30720}, {61440, 8560}}},
  };
  for (const SizeCase& c : cases) {
    Bytes file(c.size);
    // The values run from 32 to 231, clear of 10, 13 and 26, so bytes and results match one to
    // one. As 200 does not divide 30720, the second chunk starts with 152 and not 32, and a chunk
    // read from the wrong place shows up.
    for (std::size_t i = 0; i < c.size; ++i) file[i] = static_cast<std::uint8_t>(32 + i % 200);
    // The fake's records add up over the loop, so they are emptied before each size.
    fake.locks.clear();
    fake.releases.clear();
    TextReader r = open_with(file);
    ASSERT_TRUE(r);
    Values got = drain(r);
    EXPECT_EQ(got, Values(file.begin(), file.end())) << c.size;
    EXPECT_EQ(fake.locks, c.locks) << c.size;
    EXPECT_EQ(fake.releases, c.locks) << c.size;
  }
}

TEST_F(ReaderTest, CtrlZEndsTheTextAndNoFurtherChunkIsRead) {
  Bytes file = filler(reader_chunk_size + 500);
  file[100] = 26;
  file[101] = 'b';
  TextReader r = open_with(file);
  ASSERT_TRUE(r);
  EXPECT_EQ(drain(r), filler_values(100));
  // The end is lasting: the 'b' right behind the 26 is already in the loaded chunk and still never
  // comes out.
  EXPECT_EQ(next(r, 3), (Values{-1, -1, -1}));
  char line[16] = "untouched";
  EXPECT_EQ(r.get_line(line, 16), nullptr);
  EXPECT_STREQ(line, "untouched");
  EXPECT_EQ(fake.locks, (std::vector<Range>{{0, reader_chunk_size}}));
  EXPECT_EQ(fake.lock_attempts, 1);
}

TEST_F(ReaderTest, LongRunOfCarriageReturnsAcrossChunks) {
  // What becomes of the run is known only from the byte behind it, at offset 100000 in the fourth
  // chunk, so its length has to survive three chunk changes.
  const std::size_t run = 100000;  // spans four chunks
  Bytes to_letter(run, 13);
  to_letter.push_back('x');
  TextReader r = open_with(to_letter, "letter");
  Values expected(run, 13);
  expected.push_back('x');
  EXPECT_EQ(drain(r), expected);

  Bytes to_line_feed(run, 13);
  to_line_feed.push_back(10);
  to_line_feed.push_back('y');
  r = open_with(to_line_feed, "lf");
  EXPECT_EQ(drain(r), (Values{10, 'y'}));
}

TEST_F(ReaderTest, EmptyFileGivesNothing) {
  TextReader r = open_with({});
  ASSERT_TRUE(r);
  EXPECT_EQ(r.get_char(), -1);
  char line[8] = "keep";
  EXPECT_EQ(r.get_line(line, 8), nullptr);
  EXPECT_STREQ(line, "keep");
  // An empty file still opens as a valid reader, but its end is found without trying a lock.
  EXPECT_EQ(fake.lock_attempts, 0);
}

TEST_F(ReaderTest, TimedOutChunkGivesMinusOneAndALaterCallSucceeds) {
  TextReader r = open_with(Bytes{'h', 'i'});
  // The failures are set after opening because the first chunk is read by the first get_char, not
  // by the constructor.
  fake.lock_failures = shareio::retry_attempts;
  EXPECT_EQ(r.get_char(), -1);
  EXPECT_EQ(fake.pauses, shareio::retry_attempts);
  EXPECT_EQ(drain(r), (Values{'h', 'i'}));
}

TEST_F(ReaderTest, ChunkHeldByAnotherOpenIsReadOnceItIsReleased) {
  write_file(tree.at("held"), std::string("0123456789"));
  platform::File holder = platform::real_ops().open(tree.at("held").c_str(), "r+b",
                                                    platform::share_mode_deny_none, nullptr);
  ASSERT_TRUE(holder);
  // This is a real lock on bytes 4 and 5, inside the single chunk of ten bytes. The reader's lock
  // on the whole chunk fails, so not even the free bytes before it are handed out.
  ASSERT_TRUE(platform::real_ops().lock_range(holder, 4, 2));
  TextReader r(tree.at("held").c_str());
  ASSERT_TRUE(r) << "a file others write may be read";
  EXPECT_EQ(r.get_char(), -1);
  EXPECT_EQ(fake.lock_attempts, shareio::retry_attempts);
  platform::real_ops().release_range(holder, 4, 2);
  std::string text;
  for (int c : drain(r)) text += static_cast<char>(c);
  EXPECT_EQ(text, "0123456789");
  platform::ops.close(holder);
}

TEST_F(ReaderTest, ShortChunkReadIsReadAgainFromItsStart) {
  Bytes file(40000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(32 + i % 200);
  TextReader r = open_with(file);
  // A read that brings only part of the chunk, on the second call.
  int read_calls = 0;
  hooks.read = [&](void* buffer, std::size_t size, std::size_t count,
                   platform::File& file) -> std::optional<std::size_t> {
    // The first call loads the first chunk of 30720 bytes; the second asks for the remaining 9280.
    if (++read_calls != 2) return platform::real_ops().read(buffer, size, count, file);
    // Half the request is really read, which moves the file position, yet 0 is reported. A retry
    // that did not go back to the chunk's start would lose those bytes.
    platform::real_ops().read(buffer, 1, size * count / 2, file);
    return 0;
  };
  Values expected(file.begin(), file.begin() + reader_chunk_size);
  // The first drain stops at the -1 of the short read, after exactly one chunk; the next drain
  // reads the second chunk again in full.
  EXPECT_EQ(drain(r), expected);
  EXPECT_EQ(drain(r), Values(file.begin() + reader_chunk_size, file.end()))
      << "no byte of the short read may be skipped";
  EXPECT_EQ(r.get_char(), -1);
}

TEST_F(ReaderTest, BytesAppendedAfterOpeningAreNotHandedOut) {
  TextReader r = open_with(Bytes{'a', 'b'});
  {
    // The append comes before the first get_char, so the new bytes are left out because of the
    // size at opening and not because the chunk was already loaded.
    std::ofstream out(tree.at("t"), std::ios::binary | std::ios::app);
    out << "cd";
  }
  EXPECT_EQ(drain(r), (Values{'a', 'b'}));
}

TEST_F(ReaderTest, LinesKeepTheirLineFeedAndAreCutAtCountLessOne) {
  // A count of 2 leaves room for one character and the closing NUL, so even the line feed becomes
  // a line of its own.
  TextReader r = open_with(Bytes{'a', 'b', '\n'}, "two");
  char line[8];
  std::vector<std::string> got;
  while (r.get_line(line, 2) != nullptr) got.emplace_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "\n"}));

  std::string text = "abcdefgh\r\nxy";
  r = open_with(Bytes(text.begin(), text.end()), "long");
  got.clear();
  // A count of 4 gives at most three characters. The \r\n is folded before it is counted, so
  // "gh\n" just fits, and the last line comes out without a line feed.
  while (char* l = r.get_line(line, 4)) {
    EXPECT_EQ(l, line);
    got.emplace_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"abc", "def", "gh\n", "xy"}));

  r = open_with(Bytes{'a', 0, 'b', '\n', 'z'}, "with-nul");
  std::memset(line, 'Q', sizeof line);
  ASSERT_NE(r.get_line(line, 8), nullptr);
  // The seven bytes are the four of the line, the closing NUL and two untouched Qs, which shows
  // that nothing is written behind the NUL.
  EXPECT_EQ(std::memcmp(line, "a\0b\n\0QQ", 7), 0) << "a NUL of the file is stored too";
}

TEST_F(ReaderTest, CountBelowTwoGivesNothingAndTakesNothing) {
  TextReader r = open_with(Bytes{'a', 'b'});
  // INT16_MIN is the edge where count less one no longer fits in sixteen bits; it must not turn
  // into a large positive length.
  for (std::int16_t count : {std::int16_t{1}, std::int16_t{0}, std::int16_t{-1}, std::int16_t{INT16_MIN}}) {
    char line[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(r.get_line(line, count), nullptr) << count;
    EXPECT_EQ(std::memcmp(line, "ZZZZ", 4), 0) << count;
  }
  // The refused calls used up no input, so the first character is still there.
  EXPECT_EQ(r.get_char(), 'a');
}

TEST_F(ReaderTest, MissingFileGivesAnEmptyReaderAtOnce) {
  TextReader r(tree.at("none").c_str());
  EXPECT_FALSE(r);
  EXPECT_EQ(r.get_char(), -1);
  // A missing file is final: one attempt and no pause, unlike a held lock, which is tried again.
  EXPECT_EQ(fake.open_attempts, 1);
  EXPECT_EQ(fake.pauses, 0);
}

}  // namespace
