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

// The code page 437 helpers, shared with the importer's log lines.
using bbsdata::append_utf8;
using bbsdata::cp437_upper;

}  // namespace tbmsg
