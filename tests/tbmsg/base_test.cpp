// The tool's view of a message base as objects: two bases and two
// conferences open at once, each reading its own files whatever the order of
// the reads, one that cannot be read leaving the others be; and every file
// the tool opens closed again on every way out.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/error.h"
#include "codec/text_codec.h"
#include "platform/platform.h"
#include "tests/tbmsg/fixture.h"
#include "tools/tbmsg/base.h"

namespace {

using tbmsgtest::Base;
using tbmsgtest::ToolResult;
using tbmsgtest::long_text;

// The text of record `record`, each line ended by a line feed.
std::string text_of(tbmsg::ConferenceFiles& files, std::uint16_t record) {
  tbmsg::Text t = tbmsg::entry_text(files.read_entry(files.read_header(record).text_offset));
  std::string s;
  for (const std::string& line : t.lines) s += line + "\n";
  return s;
}

// The limit is told by the expander's status, not by the bytes it gives: a
// text of a space and an empty line is a text like any other.
TEST(TbmsgBase, TheLimitIsToldByTheExpanderNotByTheText) {
  const std::vector<std::uint8_t> space_and_empty_line = {0x20, 0x00, 0x00};
  std::vector<std::uint8_t> work(codec::compress_work_size);
  tbmsg::Entry e;
  e.compressed = 1;
  e.stored.resize(codec::max_compressed_size(space_and_empty_line.size()));
  codec::Result r = codec::compress(space_and_empty_line.data(), 3, e.stored.data(),
                                    e.stored.size(), work.data(), work.size());
  ASSERT_EQ(r.status, codec::Status::ok);
  e.stored.resize(r.length);
  e.stored_length = static_cast<std::uint16_t>(r.length);
  tbmsg::Text t = tbmsg::entry_text(e);
  EXPECT_EQ(t.state, tbmsg::TextState::lines);
  EXPECT_EQ(t.lines, (std::vector<std::string>{" ", ""}));

  e.stored = {0xB0, 0x80, 0x11};  // "aaaa" without its end marker
  e.stored_length = 3;
  EXPECT_EQ(tbmsg::entry_text(e).state, tbmsg::TextState::limit);
}

TEST(TbmsgBase, TwoBasesAndTwoConferencesOpenAtOnceEachReadTheirOwn) {
  const std::string both = "JOHN smith\nIn both\n";
  const std::string only = "mary jones\nOnly in the first\n";
  Base first;
  first.post(1, both);
  first.post(2, long_text());
  // The second BBS starts as a copy of the first; then they part.
  std::string second_dir = first.home.at("bbs2");
  std::filesystem::copy(first.bbs(), second_dir, std::filesystem::copy_options::recursive);
  first.post(1, only);
  tbmsgtest::patch32(second_dir + "/MWORK/MCONF.DAT", 256 + 102, 40);

  tbmsg::MessageBase a(first.bbs());
  tbmsg::MessageBase b(second_dir);
  tbmsg::ConferenceFiles a1 = a.open_conference(1);
  tbmsg::ConferenceFiles b1 = b.open_conference(1);
  tbmsg::ConferenceFiles a2 = a.open_conference(2);
  EXPECT_EQ(a1.ptr_count(), 2);
  EXPECT_EQ(b1.ptr_count(), 1);
  EXPECT_EQ(a2.ptr_count(), 1);
  EXPECT_EQ(a1.txt_bytes(), static_cast<std::int64_t>(4 + both.size() + 4 + only.size()));
  EXPECT_EQ(b1.txt_bytes(), static_cast<std::int64_t>(4 + both.size()));

  // Reads that alternate between the files: each gives its own record.
  EXPECT_EQ(text_of(a1, 2), only);
  EXPECT_EQ(text_of(b1, 1), both);
  EXPECT_EQ(text_of(a2, 1), long_text());  // compressed
  EXPECT_EQ(text_of(a1, 1), both);
  EXPECT_EQ(a1.read_header(2).to_name, "Mary Jones");
  EXPECT_EQ(b1.read_header(1).to_name, "John Smith");
  EXPECT_EQ(a1.find_exact(2), 2);
  EXPECT_EQ(b1.find_exact(2), -1);
  EXPECT_EQ(b1.find_from(1), 1);
  EXPECT_EQ(a2.read_index(1).message_number, 1);

  EXPECT_EQ(a.highest(1), 2);
  EXPECT_EQ(b.highest(1), 1);
  EXPECT_EQ(b.highest(2), 40);
  EXPECT_EQ(a.highest(2), 1);

  // A base that cannot be read is raised alone; the open ones read on.
  tbmsg::MessageBase missing(first.home.at("nowhere"));
  try {
    missing.conference_count();
    ADD_FAILURE() << "a base without MCONF.DAT was counted";
  } catch (const kolva::Error& e) {
    EXPECT_EQ(e.text(), "Unable to open: MCONF.DAT");
  }
  EXPECT_EQ(missing.hint().find("looked for " + first.home.at("nowhere") + "\\MWORK\\MCONF.DAT"),
            0u);
  EXPECT_EQ(a.hint(), "");
  EXPECT_EQ(a.conference_count(), 2);
  EXPECT_EQ(text_of(b1, 1), both);
  EXPECT_EQ(text_of(a1, 2), only);
}

// Files the tool holds open: every successful open counted up, every close
// down, through the platform table over the fake.
void count_open_files(int& open_files) {
  testsupport::hooks.open = [&open_files](const char* name, const char* mode, int share,
                                          int* error) -> std::optional<platform::File> {
    platform::File file = testsupport::beneath().open(name, mode, share, error);
    if (file) ++open_files;
    return file;
  };
  testsupport::hooks.close = [&open_files](platform::File& file) -> std::optional<int> {
    if (file) --open_files;
    return std::nullopt;
  };
}

TEST(TbmsgBase, EveryFileIsClosedWhetherTheCommandEndsWellOrNot) {
  struct Case {
    const char* name;
    void (*prepare)(Base&);
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"a sound check", [](Base&) {}, {"check"}, 0},
      {"a read of every message", [](Base&) {}, {"read", "1", "--from", "1"}, 0},
      // Raised with MCONF.DAT and the conference's three files open.
      {"an index that cannot be read", [](Base&) { testsupport::fake.read_failures = 1 << 30; },
       {"read", "1", "2"}, 2},
      {"headers that cannot be read", [](Base&) { testsupport::fake.read_failures = 1 << 30; },
       {"check"}, 2},
      // Raised with MCONF.DAT open.
      {"a conference MCONF.DAT does not hold", [](Base&) {}, {"list", "7"}, 2},
      {"USERS.DAT missing", [](Base& b) { std::remove(b.mwork("USERS.DAT").c_str()); },
       {"check"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Base base;
    base.post(1, "JOHN smith\nHello\n");
    base.post(1, long_text());
    c.prepare(base);
    int open_files = 0;
    count_open_files(open_files);
    ToolResult r = base.tool(c.args);
    testsupport::hooks = testsupport::Hooks{};
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(open_files, 0);
  }
}

}  // namespace
