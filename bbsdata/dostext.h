// DOS text as the host shows it: the BBS, the door and their files write
// code page 437, whose bytes above 0x7F a terminal, the journal or a log
// file read as UTF-8 would garble.
//
// Pure functions over bytes; never prints, never touches a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bbsdata {

// The code point that code page 437 gives a byte of 0x80 or more.
char32_t cp437_upper(std::uint8_t byte);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

// The text in UTF-8: bytes 0x80 to 0xFF as their code page 437 characters,
// every control byte (below 0x20, and 0x7F) as '?' so that nothing from a
// file can steer a terminal.
std::string dos_text_utf8(std::string_view bytes);

}  // namespace bbsdata
