// What TriBBS can read back and number: a text entry's length and form, a
// conference's highest number, records and TXT size. The TriBBS poster
// (run/tribbs_poster.h) fits each message to these before it writes.
#pragma once

#include <cstdint>

#include "bbsdata/conference.h"
#include "bbsdata/files.h"
#include "run/poster.h"

namespace run {

// TriBBS takes a text entry's stored length as a signed 16-bit number, and
// its expander gives only a limit text for a text of 36864 bytes or more.
constexpr std::uint16_t stored_limit = 32767;
constexpr std::uint16_t expandable_limit = 36863;
// The last message number a conference can give, and the last record of its
// header and index files.
constexpr std::int32_t last_message_number = 2147483647;
constexpr std::uint32_t last_record = 32768;
// The longest TXT file: every offset in it fits the signed 32-bit long that
// a DOS program such as TriBBS seeks with.
constexpr std::int64_t txt_size_limit = 2147483647;

// Decides how the body of `length` bytes in `text` is stored. Compressed
// into `compressed` when the form is shorter than the body, the body at
// most 36863 bytes and the form at most 32767; else plain when the body is
// at most 32767 bytes; else its last line is left out and the question asked
// again. `compressed` and `work` hold block_size bytes. The result has all
// but the number.
PostedMessage fit_body(const std::uint8_t* text, std::uint16_t length, std::uint8_t* compressed,
                       std::uint8_t* work);

// Each raises "Conference N is full: ..." when conference N has no room for
// one more message.
void check_number_room(std::uint16_t conference, std::int32_t highest);
void check_record_room(std::uint16_t conference, std::uint32_t record);
void check_text_room(std::uint16_t conference, std::int64_t txt_length,
                     std::uint16_t stored_length);
// All three for a text entry of `stored_length` bytes, before anything of
// the message is written, `highest` being the conference's highest number
// as MCONF.DAT holds it. Gives the conference's PTR, IDX and TXT files open
// for the posting.
bbsdata::Conference check_room(const bbsdata::Base& base, std::uint16_t conference,
                               std::int32_t highest, std::uint16_t stored_length);

}  // namespace run
