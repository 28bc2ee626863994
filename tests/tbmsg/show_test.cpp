// The forms in which texts of the base reach a terminal and a script.
#include <gtest/gtest.h>

#include <set>

#include "tools/tbmsg/show.h"

namespace {

TEST(TbmsgShow, TerminalAndJsonFormsOfStoredBytes) {
  struct Case {
    std::string bytes;
    std::string terminal;
    std::string json;
  };
  const Case cases[] = {
      {"", "", "\"\""},
      {"Bob Smith", "Bob Smith", "\"Bob Smith\""},
      {"\x1b[31mred", "?[31mred", "\"\\u001b[31mred\""},
      {std::string("a\0b", 3), "a?b", "\"a\\u0000b\""},
      {"\t\r\n\x07\x7f", "?????", "\"\\u0009\\u000d\\u000a\\u0007\\u007f\""},
      {"say \"hi\" \\ ok", "say \"hi\" \\ ok", "\"say \\\"hi\\\" \\\\ ok\""},
      // Code page 437: C cedilla, cent (0x9B, a C1 control if passed raw),
      // light shade, a double box corner, sharp s, no-break space.
      {"\x80\x9b\xb0\xc9\xe1\xff", "\xc3\x87\xc2\xa2\xe2\x96\x91\xe2\x95\x94\xc3\x9f\xc2\xa0",
       "\"\xc3\x87\xc2\xa2\xe2\x96\x91\xe2\x95\x94\xc3\x9f\xc2\xa0\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tbmsg::terminal_text(c.bytes), c.terminal) << c.json;
    EXPECT_EQ(tbmsg::json_string(c.bytes), c.json);
  }
}

TEST(TbmsgShow, CodePage437GivesEachUpperByteItsOwnPrintableCharacter) {
  const std::pair<std::uint8_t, char32_t> known[] = {
      {0x81, 0x00FC}, {0x9E, 0x20A7}, {0xA5, 0x00D1}, {0xA9, 0x2310}, {0xC4, 0x2500},
      {0xDB, 0x2588}, {0xE3, 0x03C0}, {0xEC, 0x221E}, {0xF8, 0x00B0}, {0xFB, 0x221A},
      {0xFD, 0x00B2}, {0xFE, 0x25A0},
  };
  for (const auto& [byte, code] : known) EXPECT_EQ(tbmsg::cp437_upper(byte), code) << int{byte};
  std::set<char32_t> seen;
  for (int b = 0x80; b <= 0xFF; ++b) {
    char32_t c = tbmsg::cp437_upper(static_cast<std::uint8_t>(b));
    EXPECT_GE(c, 0xA0u) << b;  // never a C0 or C1 control
    EXPECT_TRUE(seen.insert(c).second) << "byte " << b << " repeats a character";
  }
}

TEST(TbmsgShow, Utf8FormsOfOneTwoAndThreeBytes) {
  std::string s;
  tbmsg::append_utf8(s, U'A');
  tbmsg::append_utf8(s, 0x00E9);
  tbmsg::append_utf8(s, 0x2591);
  EXPECT_EQ(s, "A\xc3\xa9\xe2\x96\x91");
}

}  // namespace
