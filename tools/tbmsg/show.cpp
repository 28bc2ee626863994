// Terminal-safe and JSON forms of texts from the message base. The base is
// written by DOS programs, so its bytes above 0x7F are code page 437.
#include "tools/tbmsg/show.h"

#include <cstdio>

namespace tbmsg {
namespace {

bool is_control(std::uint8_t b) { return b < 0x20 || b == 0x7F; }

}  // namespace

std::string terminal_text(std::string_view bytes) { return bbsdata::dos_text_utf8(bytes); }

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    auto b = static_cast<std::uint8_t>(ch);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += ch;
    } else if (is_control(b)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", unsigned{b});
      out += escape;
    } else if (b >= 0x80) {
      append_utf8(out, cp437_upper(b));
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace tbmsg
