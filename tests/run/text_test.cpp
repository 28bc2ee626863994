// The run's text helpers, kolva.cfg, the message name and the body reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/platform.h"
#include "run/config.h"
#include "run/door_message.h"
#include "run/text.h"
#include "tests/support/body_rule.h"
#include "tests/support/fake_platform.h"
#include "tests/support/temp_tree.h"

namespace {

using testsupport::TempTree;
using testsupport::write_file;

struct Edit {
  const char* in;
  const char* out;
};

TEST(TextHelpers, ChopNewlineRemovesOneTrailingLineFeedOnly) {
  for (Edit e : {Edit{"abc\n", "abc"}, Edit{"abc\n\n", "abc\n"}, Edit{"abc", "abc"},
                 Edit{"", ""}, Edit{"\n", ""}, Edit{"a\nb", "a\nb"}}) {
    std::string buf = e.in;
    buf.push_back('\0');
    run::chop_newline(buf.data());
    EXPECT_STREQ(buf.c_str(), e.out) << "from [" << e.in << "]";
  }
}

TEST(TextHelpers, StripSpacesTouchesOnlyOuterSpaces) {
  for (Edit e : {Edit{"  John Smith  ", "John Smith"}, Edit{"    ", ""}, Edit{"", ""},
                 Edit{"\tx\t", "\tx\t"}, Edit{" a  b ", "a  b"}, Edit{"x", "x"}}) {
    std::string buf = e.in;
    run::strip_spaces(buf.data());
    EXPECT_STREQ(buf.c_str(), e.out) << "from [" << e.in << "]";
  }
}

TEST(TextHelpers, CapitalizeWordsSplitsOnSpacesOnly) {
  for (Edit e : {Edit{"jOHN o'BRIEN", "John O'brien"}, Edit{"mary-ann", "Mary-ann"},
                 Edit{"JOHN smith", "John Smith"}, Edit{"a\tb", "A\tb"},
                 Edit{"  x  y", "  X  Y"}, Edit{"1abc ZZ", "1abc Zz"},
                 Edit{"\xe9T\xc9", "\xe9t\xc9"}, Edit{"", ""}}) {
    std::string buf = e.in;
    EXPECT_EQ(run::capitalize_words(buf.data()), buf.data());
    EXPECT_STREQ(buf.c_str(), e.out) << "from [" << e.in << "]";
  }
}

TEST(TextHelpers, ConsoleSafeShowsControlBytesAsQuestionMarks) {
  EXPECT_EQ(run::console_safe("a\x1b[2Jb\x7f\x01\xe9"), "a?[2Jb??\xe9");
  EXPECT_EQ(run::console_safe("plain"), "plain");
}

// Reads words from a text file through the platform's DOS text stream.
std::vector<std::string> words_of(const std::string& content, std::size_t width) {
  TempTree tree;
  write_file(tree.at("w.txt"), content);
  platform::File f = platform::ops.open(tree.at("w.txt").c_str(), "r", 0, nullptr);
  EXPECT_TRUE(f);
  std::vector<std::string> out;
  std::vector<char> field(width, 'x');
  run::MessageText text(f);
  while (run::read_word(text, field.data(), width)) out.emplace_back(field.data());
  return out;
}

TEST(ReadWord, SplitsOnAnyWhitespaceAndCutsLongWordsWithoutSpillingOver) {
  EXPECT_EQ(words_of("  bob\tSMITH\r\n C:\\KOLVA\n\nC:\\DOOR 7 extra", 20),
            (std::vector<std::string>{"bob", "SMITH", "C:\\KOLVA", "C:\\DOOR", "7", "extra"}));
  // 25 characters: the first 19 are kept and the last 6 dropped, not taken
  // as the next word.
  EXPECT_EQ(words_of("abcdefghijklmnopqrstuvwxy next", 20),
            (std::vector<std::string>{"abcdefghijklmnopqrs", "next"}));
  EXPECT_EQ(words_of("", 20), std::vector<std::string>{});
  EXPECT_EQ(words_of("one\x1atwo", 20), std::vector<std::string>{"one"});
}

class InTree : public ::testing::Test {
 protected:
  TempTree tree{true};
};

// kolva.cfg is read and closed again: a deny-write open of it gets in.
bool config_closed() {
  return static_cast<bool>(
      platform::ops.open("kolva.cfg", "r+b", platform::share_mode_deny_write, nullptr));
}

TEST_F(InTree, ReadConfigFillsWhatTheFileSupplies) {
  struct Case {
    const char* cfg;
    const char* first;
    const char* last;
    const char* home;
    const char* door;
    int conference;
  };
  for (Case c : {
           Case{"bob smith C:\\KOLVA C:\\DOOR 3\r\n", "bob", "smith", "C:\\KOLVA", "C:\\DOOR", 3},
           Case{"bob\nsmith\nH\nD\n12 trailing words", "bob", "smith", "H", "D", 12},
           Case{"bob smith H", "bob", "smith", "H", "", 0},
           Case{"bob smith H D x7", "bob", "smith", "H", "D", 0},
           Case{"bob smith H D 5x", "bob", "smith", "H", "D", 5},
           Case{"bob smith H D -2", "bob", "smith", "H", "D", -2},
           Case{"bob smith H D 65537", "bob", "smith", "H", "D", 32767},
           Case{"abcdefghijklmnopqrstuvwxyz smith H D 1", "abcdefghijklmnopqrs", "smith", "H",
                "D", 1},
           Case{"", "", "", "", "", 0},
       }) {
    write_file("kolva.cfg", std::string(c.cfg));
    std::optional<run::RunConfig> read = run::read_config();
    ASSERT_TRUE(read);
    const run::RunConfig& k = *read;
    EXPECT_STREQ(k.sysop_first_name.data(), c.first) << c.cfg;
    EXPECT_STREQ(k.sysop_last_name.data(), c.last) << c.cfg;
    EXPECT_STREQ(k.home_dir.data(), c.home) << c.cfg;
    EXPECT_STREQ(k.door_dir.data(), c.door) << c.cfg;
    EXPECT_EQ(k.conference_number, c.conference) << c.cfg;
    EXPECT_TRUE(config_closed()) << c.cfg;
  }
}

// kolva.cfg is checked as it is read: every stage after takes the
// directories whole and the conference number's fault from there.
TEST_F(InTree, ReadConfigChecksItsWordsOnce) {
  struct Case {
    std::string cfg;
    std::string home;
    std::string door;
    std::optional<std::string> problem;
  };
  const std::string five = "kolva.cfg needs five words (first and last name, home and door "
                           "directory, conference number); it has ";
  const std::string long_dir = "C:/DOSBox/C/DOORS/KOLVA";
  for (const Case& c : {
           Case{"bob smith C:/KOLVA ..\\DOOR 3", "C:/KOLVA", "..\\DOOR", std::nullopt},
           Case{"bob smith " + long_dir + " D 1", long_dir, "D", std::nullopt},
           Case{"bob smith H D 65537", "H", "D", std::nullopt},
           Case{"bob smith H D +7", "H", "D", std::nullopt},
           Case{"bob smith H", "H", "", five + "3"},
           Case{"bob smith H D", "H", "D", five + "4"},
           Case{"", "", "", five + "0"},
           Case{"bob smith H D x7", "H", "D", "Conference number in kolva.cfg is not a number: x7"},
           Case{"bob smith H D \x01" "7", "H", "D",
                "Conference number in kolva.cfg is not a number: ?7"},
           Case{"bob smith H D 0", "H", "D", "Invalid conference number: 0"},
           Case{"bob smith H D -99999", "H", "D", "Invalid conference number: -32768"},
       }) {
    write_file("kolva.cfg", c.cfg);
    std::optional<run::RunConfig> read = run::read_config();
    ASSERT_TRUE(read) << c.cfg;
    EXPECT_EQ(read->home, c.home) << c.cfg;
    EXPECT_EQ(read->door, c.door) << c.cfg;
    EXPECT_EQ(read->problem, c.problem) << c.cfg;
  }
}

TEST_F(InTree, ReadConfigFailsWithoutTheFile) { EXPECT_FALSE(run::read_config()); }

// Byte reads that fail after `good` bytes, as a failing disk does.
struct FailingByteReads {
  explicit FailingByteReads(int good) {
    testsupport::hooks.read_byte = [left = good](platform::File&) mutable -> std::optional<int> {
      if (left-- <= 0) return platform::read_error;
      return std::nullopt;
    };
  }
  testsupport::HookGuard guard;
};

// Block reads that give `good` bytes in all and then come back short, as a
// failing disk does; the stream then tells of the failure, or (as when the
// fault lay in the call alone) still has the rest to give.
struct FailingBlockReads {
  FailingBlockReads(int good, bool stream_says_so) {
    testsupport::hooks.read = [left = static_cast<std::size_t>(good)](
                                  void* b, std::size_t z, std::size_t n,
                                  platform::File& f) mutable -> std::optional<std::size_t> {
      std::size_t give = std::min(left, z * n);
      std::size_t got = platform::real_ops().read(b, 1, give, f);
      left -= got;
      return got / z;
    };
    testsupport::hooks.read_byte = [stream_says_so](platform::File&) -> std::optional<int> {
      if (stream_says_so) return platform::read_error;
      return std::nullopt;
    };
  }
  testsupport::HookGuard guard;
};

// A read that fails part way is never taken for the end of the file: a word
// of kolva.cfg cut short would name another directory or conference, a
// message cut short would be posted shortened and its file deleted.
TEST_F(InTree, AFailedReadAtAnyByteIsNeverTakenForTheEnd) {
  const std::string cfg = "bob smith C:\\KOLVA C:\\DOOR 12\r\n";
  write_file("kolva.cfg", cfg);
  // Up to the byte that ends the fifth word: the line end after it is never read.
  for (int good = 0; good <= static_cast<int>(cfg.find("12") + 2); ++good) {
    FailingByteReads failing(good);
    EXPECT_FALSE(run::read_config()) << "failing after " << good << " bytes";
  }
  // A message file is read in blocks: a read that gives `good` bytes and
  // then stops short, whether the stream then says it failed or still has
  // bytes to give, is never the end of the file either.
  const std::string message = "JOHN smith\nHello there\n";
  write_file("sdmsg.1", message);
  std::vector<std::uint8_t> block(run::block_size);
  for (bool stream_says_so : {true, false})
    for (int good = 0; good < static_cast<int>(message.size()); ++good) {
      std::string how = std::to_string(good) + " bytes, " +
                        (stream_says_so ? "then the failure" : "then the rest");
      {
        platform::File f = platform::ops.open("sdmsg.1", "r", 0, nullptr);
        ASSERT_TRUE(f);
        FailingBlockReads failing(good, stream_says_so);
        try {
          run::read_body(f, block.data());
          ADD_FAILURE() << "the body read on after " << how;
        } catch (const kolva::Error& e) {
          EXPECT_EQ(e.text(), "Disk read error: SDMSG.1\n") << how;
        }
      }
      platform::File f = platform::ops.open("sdmsg.1", "r", 0, nullptr);
      ASSERT_TRUE(f);
      FailingBlockReads failing(good, stream_says_so);
      std::array<char, 20> field{};
      run::MessageText text(f);
      EXPECT_THROW(while (run::read_word(text, field.data(), field.size())) {}, kolva::Error)
          << how;
    }
}

TEST_F(InTree, SysopNameIsCapitalisedAndJoined) {
  write_file("kolva.cfg", std::string("bob SMITH a b 1"));
  std::optional<run::RunConfig> config = run::read_config();
  ASSERT_TRUE(config);
  run::build_sysop_name(*config);
  EXPECT_STREQ(config->sysop_first_name.data(), "Bob");
  EXPECT_STREQ(config->sysop_last_name.data(), "Smith");
  EXPECT_STREQ(config->sysop_full_name.data(), "Bob Smith");
}

// The checks need each word whole, to refuse a directory a cut would change,
// and a byte-order mark must not become part of the sysop's name.
TEST_F(InTree, ConfigWordsStayWholeAndAByteOrderMarkIsSkipped) {
  struct Case {
    std::string cfg;
    std::vector<std::string> words;
  };
  const std::string long_dir = "C:\\DOSBox\\C\\DOORS\\KOLVA";
  for (const Case& c : {
           Case{"\xEF\xBB\xBF" "bob smith . ..\\DOOR 1\r\n", {"bob", "smith", ".", "..\\DOOR", "1"}},
           Case{"\xEF\xBB\xBF \r\nbob smith", {"bob", "smith"}},
           Case{"bob smith " + long_dir + " D 1 more", {"bob", "smith", long_dir, "D", "1"}},
           Case{"", {}},
       }) {
    write_file("kolva.cfg", c.cfg);
    std::optional<run::RunConfig> config = run::read_config();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->words, c.words) << c.cfg;
    if (c.cfg.empty()) {
      EXPECT_STREQ(config->sysop_first_name.data(), "") << "the empty file";
    }
  }
  write_file("kolva.cfg", std::string("\xEF\xBB\xBF" "bob smith . ..\\DOOR 1"));
  std::optional<run::RunConfig> config = run::read_config();
  ASSERT_TRUE(config);
  EXPECT_STREQ(config->sysop_first_name.data(), "bob");
  EXPECT_EQ(config->conference_number, 1);
}

// The body of a file with the given raw bytes, as NUL-separated lines.
std::string body_of(const std::string& raw) {
  write_file("body", raw);
  platform::File f = platform::ops.open("body", "r", 0, nullptr);
  EXPECT_TRUE(f);
  std::vector<std::uint8_t> block(run::block_size, 0xEE);
  std::uint16_t n = run::read_body(f, block.data());
  EXPECT_EQ(block[n], 0xEE) << "nothing written past body_length";
  return std::string(reinterpret_cast<const char*>(block.data()), n);
}

using namespace std::string_literals;

TEST_F(InTree, BodyLinesEndInNulAndEmptyLinesBecomeASpace) {
  EXPECT_EQ(body_of("JOHN smith\nHello\n"), "JOHN smith\0Hello\0"s);
  EXPECT_EQ(body_of("JOHN smith\r\nHello"), "JOHN smith\0Hello\0"s);
  EXPECT_EQ(body_of("a\n\nb\r\n\r\nc\n"), "a\0 \0b\0 \0c\0"s);
  EXPECT_EQ(body_of(""), ""s);
  EXPECT_EQ(body_of("abc\x1a" "def\n"), "abc\0"s);
  EXPECT_EQ(body_of("ab\0cd\nef\n"s), "ab\0ef\0"s);
}

TEST_F(InTree, LongLinesArriveIn255CharacterPieces) {
  std::string l255(255, 'a');
  EXPECT_EQ(body_of(l255 + "\n"), l255 + "\0 \0"s);
  std::string l600 = std::string(255, 'x') + std::string(255, 'y') + std::string(90, 'z');
  EXPECT_EQ(body_of(l600 + "\n"),
            std::string(255, 'x') + "\0"s + std::string(255, 'y') + "\0"s +
                std::string(90, 'z') + "\0"s);
}

TEST_F(InTree, BodyStopsAt200Lines) {
  std::string raw;
  for (int i = 0; i < 250; ++i) raw += "line " + std::to_string(i) + "\n";
  std::string body = body_of(raw);
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "line " + std::to_string(i) + '\0';
  EXPECT_EQ(body, expected);
}

TEST_F(InTree, BodyNeverReaches40000Bytes) {
  // 190 lines of 210 bytes with their NULs and one of 99 make 39999 bytes:
  // a further line of one character does not fit.
  std::string raw;
  for (int i = 0; i < 190; ++i) raw += std::string(209, 'q') + "\n";
  raw += std::string(98, 'q') + "\n";
  EXPECT_EQ(body_of(raw).size(), 39999u);
  EXPECT_EQ(body_of(raw + "r\n").size(), 39999u);
  // 156 pieces of 255 characters and their NULs are 39936 bytes; a 62-character
  // line makes 39999 and fits, a 63-character one would reach 40000.
  std::string pieces(156 * 255, 'p');
  EXPECT_EQ(body_of(pieces + std::string(62, 'e')).size(), 39999u);
  EXPECT_EQ(body_of(pieces + std::string(63, 'e')).size(), 39936u);
}

// Where the body stops in a DOS text, and what lies after it, worked out as
// testsupport::expected_body walks the pieces.
run::Unread unread_after_body(const std::string& file) {
  std::string text = testsupport::dos_text(file);
  std::size_t at = 0;
  std::size_t length = 0;
  for (int lines = 0; lines < 200 && at < text.size(); ++lines) {
    std::size_t end = at;
    while (end < text.size() && end - at < 255 && text[end] != '\n') ++end;
    if (end < text.size() && end - at < 255) ++end;
    std::string piece = text.substr(at, end - at);
    if (!piece.empty() && piece.back() == '\n') piece.pop_back();
    piece.resize(std::strlen(piece.c_str()));
    std::size_t kept = piece.empty() ? 1 : piece.size();
    if (length + kept + 1 >= 40000) break;
    length += kept + 1;
    at = end;
  }
  run::Unread u;
  u.bytes = static_cast<std::uint32_t>(text.size() - at);
  for (std::size_t i = at; i < text.size(); ++i)
    if (i == at ? at == 0 || text[at - 1] == '\n' : text[i - 1] == '\n') ++u.lines;
  return u;
}

// Words, pieces and line ends that fall on, before and after the edge of a
// block of the reader, or of the raw read beneath it: the names, the body
// and the count of what it left out are what the rules make of the bytes,
// as they were when the file was read a byte at a time.
TEST_F(InTree, WordsPiecesAndLineEndsAtBlockEdgesReadAsTheRulesSay) {
  const std::size_t edge = run::MessageText::block;
  struct Case {
    std::string name;
    std::string file;
  };
  std::vector<Case> cases;
  for (std::size_t k = 0; k < 3; ++k)
    for (int shift : {-1, 0, 1}) {
      std::size_t at = (k + 1) * edge + static_cast<std::size_t>(shift);
      std::string tag = "edge " + std::to_string(k + 1) + (shift < 0 ? " - 1" : shift > 0 ? " + 1" : "");
      // The first word ending there, and the second.
      cases.push_back({"first word to " + tag, std::string(at, 'w') + " smith\nHi\n"});
      cases.push_back({"second word to " + tag, "JOHN " + std::string(at - 5, 's') + "\tx\n"});
      cases.push_back({"blanks to " + tag, std::string(at, ' ') + "JOHN smith\n"});
      // A line ending there after whole 255-character pieces and lines.
      std::string lines;
      while (lines.size() + 300 < at) lines += std::string(254, 'p') + "\n";
      std::string line_to = lines + std::string(at - lines.size() - 1, 'q') + "\n" + "after\n";
      cases.push_back({"line end at " + tag, "JOHN smith\n" + line_to});
      // A 255-character piece ending there, no line end near.
      std::string pieces = "JOHN smith\n" + std::string(at - 11, 'r') + "tail\n";
      cases.push_back({"piece across " + tag, pieces});
      // CR LF split across the edge, raw and after the carriage returns go.
      std::string crlf = "JOHN smith\r\n";
      while (crlf.size() + 40 < at) crlf += std::string(30, 'c') + "\r\n";
      crlf += std::string(at - crlf.size() - 1, 'd') + "\r\n" + "next\r\n";
      cases.push_back({"CR LF split at " + tag, crlf});
      cases.push_back({"CRs only to " + tag, "JOHN smith\n" + std::string(at, '\r') + "x\r\ny"});
    }
  // A file past the body's limits, each line end on an edge of its own.
  std::string many = "JOHN smith\n";
  for (int i = 0; i < 400; ++i) many += std::string(i % 3 == 0 ? 254 : 83, 'm') + (i % 2 ? "\r\n" : "\n");
  cases.push_back({"400 lines", many});
  cases.push_back({"Ctrl-Z at the edge", "JOHN smith\n" + std::string(edge - 11, 'z') + "\x1a" + "gone\n"});
  cases.push_back({"NULs over the edge", "JOHN smith\n" + std::string(edge + 300, '\0') + "x\n"});
  cases.push_back({"empty", ""});
  cases.push_back({"second name on the next line, past the edge",
                   "JOHN" + std::string(edge, ' ') + "\nsmith\n"});
  cases.push_back({"second name after blanks across the edge",
                   "JOHN" + std::string(edge, '\t') + "smith\n"});
  // 156 pieces and a line of 62 make 39999 bytes: the empty line after them
  // is the first left out, and the lines after it are counted each.
  cases.push_back({"an empty line first left out",
                   std::string(156 * 255, 'p') + std::string(62, 'e') + "\n\nnext\nlast\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("sdmsg.1", c.file);
    {
      platform::File f = platform::ops.open("sdmsg.1", "r", 0, nullptr);
      ASSERT_TRUE(f);
      run::MessageText text(f);
      std::vector<std::string> words;
      std::array<char, 20> field{};
      while (words.size() < 2 && run::read_word(text, field.data(), field.size()))
        words.emplace_back(field.data());
      EXPECT_EQ(words, testsupport::first_words(c.file, 2));
    }
    {
      platform::File f = platform::ops.open("sdmsg.1", "r", 0, nullptr);
      ASSERT_TRUE(f);
      run::MessageText text(f);
      run::Recipient r;
      int names = run::read_names(text, r);
      EXPECT_EQ(names, testsupport::names_on_one_line(c.file));
      std::vector<std::string> words = testsupport::first_words(c.file, 2);
      if (names >= 1) {
        EXPECT_EQ(r.first_name.data(), words.at(0));
      }
      if (names == 2) {
        EXPECT_EQ(r.last_name.data(), words.at(1));
      }
    }
    platform::File f = platform::ops.open("sdmsg.1", "r", 0, nullptr);
    ASSERT_TRUE(f);
    std::vector<std::uint8_t> block(run::block_size);
    run::Unread unread;
    std::uint16_t n = run::read_body(f, block.data(), &unread);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()), n),
              testsupport::expected_body(c.file));
    run::Unread expected = unread_after_body(c.file);
    EXPECT_EQ(unread.bytes, expected.bytes);
    EXPECT_EQ(unread.lines, expected.lines);
  }
}

}  // namespace
