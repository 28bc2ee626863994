// Terminal-safe and JSON forms of texts from the message base. The base is
// written by DOS programs, so its bytes above 0x7F are code page 437.
#include "tools/tbmsg/show.h"

#include <cstdio>

namespace tbmsg {
namespace {

bool is_control(std::uint8_t b) { return b < 0x20 || b == 0x7F; }

}  // namespace

std::string terminal_text(std::string_view bytes) { return bbsdata::dos_text_utf8(bytes); }

std::string iso_date_time(std::string_view t) {
  // "MM/DD/YY HH:MM": the digits at these places, the rest as written.
  constexpr std::string_view form = "99/99/99 99:99";
  if (t.size() != form.size()) return {};
  for (std::size_t i = 0; i < form.size(); ++i)
    if (form[i] == '9' ? (t[i] < '0' || t[i] > '9') : t[i] != form[i]) return {};
  auto two = [&](std::size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
  int month = two(0), day = two(3), year = two(6), hour = two(9), minute = two(12);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return {};
  char iso[48];  // room for any int, which the compiler cannot rule out
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d", year >= 80 ? 1900 + year : 2000 + year,
                month, day, hour, minute);
  return iso;
}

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
