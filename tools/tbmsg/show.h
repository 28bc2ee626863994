// How bytes from the message base reach a terminal or a script: DOS text
// (code page 437) as UTF-8, control bytes never passed through, and JSON
// strings escaped.
//
// Pure functions over bytes; never prints, never touches a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bbsdata/dostext.h"

namespace tbmsg {

// The text for a terminal: bytes 0x80 to 0xFF as their code page 437
// characters in UTF-8, and every control byte (below 0x20, and 0x7F) as '?'
// so that nothing stored in the base can steer the terminal.
std::string terminal_text(std::string_view bytes);

// A JSON string literal, quotes included: code page 437 decoded to UTF-8,
// control bytes as \u escapes, so a script gets back every byte exactly.
std::string json_string(std::string_view bytes);

// A header's date and time, "MM/DD/YY HH:MM", in ISO 8601 as local time:
// "2024-03-05T09:07". The header keeps two digits of the year: 80 to 99
// are taken as 1980 to 1999, the rest as 2000 to 2079. Empty when the text
// is not a date and time of that form.
std::string iso_date_time(std::string_view header_text);

// The code page 437 helpers, shared with the importer's log lines.
using bbsdata::append_utf8;
using bbsdata::cp437_upper;

}  // namespace tbmsg
