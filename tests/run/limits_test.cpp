// Posting within TriBBS's limits, in-process on real trees: every body,
// however long, becomes a text entry that reads back in full; a conference
// without room for one more message is refused before anything is written;
// a record that another program keeps locked is waited for once.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bbsdata/conference.h"
#include "platform/error.h"
#include "bbsdata/le.h"
#include "codec/text_codec.h"
#include "platform/platform.h"
#include "run/importer.h"
#include "run/limits.h"
#include "run/reporter.h"
#include "run/tribbs_poster.h"
#include "shareio/share.h"
#include "tests/support/bbs_image.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
namespace le = bbsdata::le;
using namespace std::string_literals;
using testsupport::fake;
using Lines = std::vector<std::string>;


// The body the importer reads from a file of these lines: each with a NUL.
std::string body_of(const Lines& lines, std::size_t count) {
  std::string body;
  for (std::size_t i = 0; i < count; ++i) body += lines[i] + '\0';
  return body;
}
std::string body_of(const Lines& lines) { return body_of(lines, lines.size()); }

std::string file_of(const Lines& lines) {
  std::string file;
  for (const std::string& line : lines) file += line + "\n";
  return file;
}

std::size_t compressed_size(const std::string& body) {
  std::vector<std::uint8_t> out(codec::max_compressed_size(body.size()));
  std::vector<std::uint8_t> work(codec::compress_work_size);
  return codec::compress(reinterpret_cast<const std::uint8_t*>(body.data()),
                         static_cast<std::uint16_t>(body.size()), out.data(), out.size(),
                         work.data(), work.size())
      .length;
}

// n bytes that hardly compress, none of them a NUL, a line end or Ctrl-Z.
std::string random_line(std::mt19937& rng, std::size_t n) {
  std::string s(n, ' ');
  for (char& c : s) c = static_cast<char>(0x21 + rng() % 0xDF);
  return s;
}

// A names line, then lines of 254 characters (255 bytes of body each: a line
// of 255 would be followed by an empty piece), the last one shorter, making
// a body of exactly `total` bytes: of 'x' when `compressible`, else random.
Lines lines_of(std::size_t total, bool compressible, unsigned seed) {
  std::mt19937 rng(seed);
  auto line = [&](std::size_t n) { return compressible ? std::string(n, 'x') : random_line(rng, n); };
  Lines lines = {"JOHN smith"};
  std::size_t size = 11;
  while (total - size > 255) {
    lines.push_back(line(254));
    size += 255;
  }
  if (total - size < 2) throw std::logic_error("no last line makes that total");
  lines.push_back(line(total - size - 1));
  return lines;
}

// Lines whose body lies between 32768 and 36863 bytes and compresses to
// exactly `target` bytes: compressible lines first, then random ones while
// the form stays short of the target, then a last random line whose length
// is searched for.
Lines compressing_to(std::size_t target) {
  for (unsigned seed = 1; seed < 50; ++seed) {
    std::mt19937 rng(seed);
    Lines lines = {"JOHN smith"};
    for (int i = 0; i < 24; ++i) lines.push_back(std::string(254, 'x'));
    // A random line adds some 288 bytes to the form: most of them at once.
    std::size_t c = compressed_size(body_of(lines));
    for (std::size_t k = (target - c) / 300; k > 0; --k) lines.push_back(random_line(rng, 254));
    for (;;) {
      lines.push_back(random_line(rng, 254));
      if (compressed_size(body_of(lines)) >= target) break;
    }
    std::string last = lines.back();
    std::size_t lo = 1, hi = 254;  // the shortest last line that reaches the target
    while (lo < hi) {
      std::size_t mid = (lo + hi) / 2;
      lines.back() = last.substr(0, mid);
      if (compressed_size(body_of(lines)) >= target) hi = mid; else lo = mid + 1;
    }
    lines.back() = last.substr(0, lo);
    std::string body = body_of(lines);
    if (compressed_size(body) == target && body.size() > 32767 && body.size() <= 36863)
      return lines;
  }
  throw std::logic_error("no body compresses to that size");
}

class Limits : public ::testing::Test {
 public:  // the cases' lambdas lay out the tree through it
  void SetUp() override {
    ::setenv("DOS_DRIVE_C", tree.path().c_str(), 1);
    testsupport::write_tree(tree.path(), bbs);
    fs::current_path(tree.at("KOLVA"));
    testsupport::write_file("kolva.cfg", "bob SMITH . ..\\DOOR 1\r\n"s);
    testsupport::hooks.run_command = [](const char*) -> std::optional<int> { return 0; };
    fake.fixed_time = true;
    fake.now = platform::LocalTime{2024, 3, 5, 9, 7, 45};
  }
  void TearDown() override { ::unsetenv("DOS_DRIVE_C"); }

  // One run of kolva with `message` as sdmsg.1, by the one importer of the
  // test: "" when it went through, else the text it raised.
  std::string post(const std::string& message) {
    testsupport::write_file("sdmsg.1", message);
    testing::internal::CaptureStdout();
    std::string report;
    try {
      importer.run();
    } catch (const kolva::Error& e) {
      report = e.text();
    }
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    return report;
  }

  std::string mwork(const char* name) const { return tree.at("TRIBBS/MWORK/") + name; }
  testsupport::Images now() const { return testsupport::images_of(tree.path()); }

  struct Entry {
    std::uint16_t stored_length = 0;
    std::uint16_t compressed = 0;
    std::string text;  // as it reads back: the plain bytes, or the expansion
  };
  // The text entry of the last header of conference 1.
  Entry last_entry() const {
    std::ifstream ptr(mwork("M0001.PTR"), std::ios::binary);
    ptr.seekg(-239 + 146, std::ios::end);
    std::uint8_t offset[4] = {};
    ptr.read(reinterpret_cast<char*>(offset), 4);
    std::ifstream txt(mwork("M0001.TXT"), std::ios::binary);
    txt.seekg(static_cast<std::streamoff>(le::load32(offset)));
    std::uint8_t head[4] = {};
    txt.read(reinterpret_cast<char*>(head), 4);
    Entry e;
    e.stored_length = le::load16(head);
    e.compressed = le::load16(head + 2);
    std::vector<std::uint8_t> stored(e.stored_length);
    txt.read(reinterpret_cast<char*>(stored.data()), e.stored_length);
    if (e.compressed == 0) {
      e.text.assign(stored.begin(), stored.end());
      return e;
    }
    std::vector<std::uint8_t> plain(codec::expand_destination_size);
    std::vector<std::uint8_t> work(codec::expand_work_size);
    codec::Result r = codec::expand(stored.data(), e.stored_length, plain.data(), plain.size(),
                                    work.data(), work.size());
    EXPECT_EQ(r.status, codec::Status::ok) << "the stored text runs into the expander's limit";
    e.text.assign(plain.begin(), plain.begin() + r.length);
    return e;
  }

  // What the last run posted.
  const run::PostedMessage& posted() const { return importer.deliveries().back().posted; }

  testsupport::FakeGuard guard;
  testsupport::TempTree tree{true};
  sample::Bbs bbs = sample::standard_bbs();
  run::TribbsPoster poster;
  run::ScreenReporter screen{stdout};
  run::Importer importer{poster, screen};
};

TEST_F(Limits, EveryBodyIsStoredAsAnEntryThatReadsBackWhole) {
  struct Case {
    const char* name;
    Lines lines;
    std::size_t kept;  // lines of the body that are posted
    bool compressed;
  };
  Lines exact = compressing_to(32767);
  Lines over = compressing_to(32768);
  Lines random_39999 = lines_of(39999, false, 5);
  Lines x_39999 = lines_of(39999, true, 0);
  const Case cases[] = {
      {"plain, 32767 bytes", lines_of(32767, false, 1), 130, false},
      {"plain, 32768 bytes", lines_of(32768, false, 2), 129, false},
      {"compressible, 36863 bytes", lines_of(36863, true, 0), 146, true},
      {"compressible, 36864 bytes", lines_of(36864, true, 0), 145, true},
      {"compressed form of 32767 bytes", exact, exact.size(), true},
      {"compressed form of 32768 bytes", over, over.size() - 1, true},
      {"compressible, 39999 bytes", x_39999, 145, true},
      {"random, 39999 bytes", random_39999, 129, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(post(file_of(c.lines)), "");
    std::string body = body_of(c.lines, c.kept);
    Entry e = last_entry();
    EXPECT_EQ(e.compressed, c.compressed ? 1 : 0);
    EXPECT_EQ(e.text, body) << "the entry reads back to exactly the body it stored";
    EXPECT_LE(e.stored_length, run::stored_limit);
    if (!c.compressed) {
      EXPECT_EQ(e.stored_length, body.size());
    }
    EXPECT_LE(body.size(), c.compressed ? run::expandable_limit : run::stored_limit);
    // What the posting reports of it.
    ASSERT_EQ(importer.deliveries().size(), 1u);
    const run::PostedMessage& p = posted();
    EXPECT_EQ(p.stored_length, e.stored_length);
    EXPECT_EQ(p.compressed, c.compressed);
    EXPECT_EQ(p.body_length, body.size());
    EXPECT_EQ(p.lines, c.kept);
    EXPECT_EQ(p.dropped_lines, c.lines.size() - c.kept);
    EXPECT_EQ(p.dropped_bytes, body_of(c.lines).size() - body.size());
  }
  EXPECT_EQ(compressed_size(body_of(exact)), 32767u);
  EXPECT_EQ(compressed_size(body_of(over)), 32768u);
}

TEST_F(Limits, AConferenceWithoutRoomIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(Limits&)> fill;
    std::string report;
  };
  const Case cases[] = {
      {"the last message number given",
       [](Limits& t) {
         t.bbs.conferences[0].highest = run::last_message_number;
         testsupport::write_tree(t.tree.path(), t.bbs);
       },
       "Conference 1 is full: it has reached message number 2147483647"},
      {"32768 headers",
       [](Limits& t) { fs::resize_file(t.mwork("M0001.PTR"), 32768u * 239); },
       "Conference 1 is full: M0001.PTR holds 32768 messages"},
      {"a TXT file one byte short of the entry",
       [](Limits& t) { fs::resize_file(t.mwork("M0001.TXT"), run::txt_size_limit - 20); },
       "Conference 1 is full: M0001.TXT cannot grow past 2147483647 bytes"},
      {"a TXT file past 4 GiB",
       [](Limits& t) { fs::resize_file(t.mwork("M0001.TXT"), (std::uintmax_t{1} << 32) + 10); },
       "Conference 1 is full: M0001.TXT cannot grow past 2147483647 bytes"},
      {"an index past 16 bits of records",
       [](Limits& t) { fs::resize_file(t.mwork("M0001.IDX"), 65536u * 16); },
       "Too many records: Conference IDX file"},
      {"a TXT file whose length cannot be taken",
       [](Limits&) {
         testsupport::hooks.file_length = [](platform::File& stream) -> std::optional<std::int64_t> {
           const std::string& name = stream.name();
           if (name.size() >= 9 && name.compare(name.size() - 9, 9, "M0001.TXT") == 0) return -1;
           return std::nullopt;
         };
       },
       "Disk read error: Conference TXT file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::write_tree(tree.path(), bbs);
    c.fill(*this);
    testsupport::Images before = now();
    EXPECT_EQ(post("JOHN smith\nHello\n"), c.report);
    EXPECT_EQ(testsupport::first_difference(before, now()), "");
    EXPECT_TRUE(testsupport::file_exists("sdmsg.1"));
    testsupport::hooks.file_length = nullptr;
    bbs = sample::standard_bbs();
  }
}

TEST_F(Limits, TheLastNumberRecordAndBytesOfAConferenceAreUsedThenRefused) {
  const std::string hello = "JOHN smith\nHello\n";  // an entry of 4 + 17 bytes
  bbs.conferences[0].highest = run::last_message_number - 1;
  testsupport::write_tree(tree.path(), bbs);
  ASSERT_EQ(post(hello), "");
  EXPECT_EQ(posted().number, run::last_message_number);
  EXPECT_EQ(post(hello), "Conference 1 is full: it has reached message number 2147483647");

  bbs = sample::standard_bbs();
  testsupport::write_tree(tree.path(), bbs);
  fs::resize_file(mwork("M0001.PTR"), 32767u * 239);
  fs::resize_file(mwork("M0001.IDX"), 32767u * 16);
  ASSERT_EQ(post(hello), "");
  EXPECT_EQ(fs::file_size(mwork("M0001.PTR")), 32768u * 239);
  EXPECT_EQ(post(hello), "Conference 1 is full: M0001.PTR holds 32768 messages");

  testsupport::write_tree(tree.path(), bbs);
  fs::resize_file(mwork("M0001.TXT"), run::txt_size_limit - 21);
  ASSERT_EQ(post(hello), "");
  EXPECT_EQ(fs::file_size(mwork("M0001.TXT")), std::uintmax_t{run::txt_size_limit});
  EXPECT_EQ(last_entry().text, "JOHN smith\0Hello\0"s);
  EXPECT_EQ(post(hello), "Conference 1 is full: M0001.TXT cannot grow past 2147483647 bytes");
  EXPECT_TRUE(testsupport::file_exists("sdmsg.1"));
}

TEST_F(Limits, ARecordLockedByAnotherProgramIsWaitedForOnceThenNamed) {
  struct Case {
    const char* name;
    const char* file;
    std::uint32_t offset;
    std::uint32_t length;
    std::string report;
  };
  std::uint32_t txt_end = static_cast<std::uint32_t>(fs::file_size(mwork("M0001.TXT")));
  const Case cases[] = {
      {"the conference's record", "MCONF.DAT", 0, 256,
       "Record locked by another program: MCONF.DAT"},
      {"the end of the TXT file", "M0001.TXT", txt_end, 1u << 20,
       "Record locked by another program: Conference TXT file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Images before = now();
    testsupport::HeldRange other(mwork(c.file), c.offset, c.length);
    ASSERT_TRUE(other.locked);
    fake.pauses = 0;
    EXPECT_EQ(post("JOHN smith\nHello\n"), c.report);
    EXPECT_EQ(fake.pauses, shareio::retry_attempts) << "about a minute, not one per retry";
    EXPECT_EQ(testsupport::first_difference(before, now()), "");
    EXPECT_TRUE(testsupport::file_exists("sdmsg.1"));
  }
}

}  // namespace
