// What TriBBS can read back and number: the body fitted to a text entry it
// reads in full, and the conference's room for one more message, checked
// before the first byte of the message is written. Fatal conditions go
// through bbsdata::error_hook; nothing here prints or ends the process.
#include <algorithm>
#include <cstdio>
#include <string>

#include "bbsdata/conference.h"
#include "bbsdata/files.h"
#include "codec/lzss.h"
#include "platform/platform.h"
#include "run/run.h"

namespace run {

static_assert(expandable_limit == codec::expand_limit - 1);
static_assert(stored_limit == bbsdata::TxtEntry::readable_length);
static_assert(block_size >= codec::compress_work_size_fast);

namespace {

std::uint16_t count_lines(const std::uint8_t* text, std::uint16_t length) {
  return static_cast<std::uint16_t>(std::count(text, text + length, std::uint8_t{0}));
}

// The length of the body without its last line (each line ends in a NUL).
std::uint16_t without_last_line(const std::uint8_t* text, std::uint16_t length) {
  std::uint16_t cut = static_cast<std::uint16_t>(length - 1);
  while (cut > 0 && text[cut - 1] != 0) --cut;
  return cut;
}

std::string conference_file(const char* extension) {
  char name[32];
  std::snprintf(name, sizeof name, "M%04d.%s", int{state.config.conference_number}, extension);
  return name;
}

void refuse_full(const std::string& why) {
  bbsdata::error_hook("Conference %d is full: %s", int{state.config.conference_number},
                      why.c_str());
}

}  // namespace

PostedMessage fit_body(const std::uint8_t* text, std::uint16_t length, std::uint8_t* compressed,
                       std::uint8_t* work) {
  PostedMessage fit;
  std::uint16_t lines = count_lines(text, length);
  std::uint16_t read = length;
  for (;;) {
    if (length <= expandable_limit) {
      // Only a form shorter than the body, and short enough for TriBBS's
      // length field, is worth having: the compressor stops past that.
      std::size_t room = length == 0 ? 0 : std::min<std::size_t>(length - 1u, stored_limit);
      std::uint32_t n =
          codec::lzss_compress_bounded(text, length, compressed, room, work, block_size);
      if (n != codec::lzss_overflow) {
        fit.compressed = true;
        fit.stored_length = static_cast<std::uint16_t>(n);
        break;
      }
    }
    if (length <= stored_limit) {
      fit.stored_length = length;
      break;
    }
    length = without_last_line(text, length);
    --lines;
    ++fit.dropped_lines;
  }
  fit.body_length = length;
  fit.lines = lines;
  fit.dropped_bytes = static_cast<std::uint16_t>(read - length);
  return fit;
}

bool number_has_room(std::int32_t highest) {
  if (highest < last_message_number) return true;
  refuse_full("it has reached message number " + std::to_string(last_message_number));
  return false;
}

bool record_has_room(std::uint32_t record) {
  if (record <= last_record) return true;
  refuse_full(conference_file("PTR") + " holds " + std::to_string(last_record) + " messages");
  return false;
}

bool text_has_room(std::int64_t txt_length, std::uint16_t stored_length) {
  if (txt_length >= 0 && txt_length + 4 + stored_length <= txt_size_limit) return true;
  refuse_full(conference_file("TXT") + " cannot grow past " + std::to_string(txt_size_limit) +
              " bytes");
  return false;
}

bool check_room(std::uint16_t stored_length) {
  std::uint16_t conference = static_cast<std::uint16_t>(state.config.conference_number);
  bbsdata::open_mconf();
  bbsdata::read_mconf(conference);
  platform::ops.close(bbsdata::files.mconf_file);
  bbsdata::files.mconf_file = nullptr;
  if (!number_has_room(bbsdata::highest_message_number(bbsdata::files.mconf_record)))
    return false;
  bbsdata::open_ptr(conference);
  if (!record_has_room(bbsdata::count_ptr() + 1u)) return false;
  bbsdata::open_idx(conference);
  bbsdata::count_idx();  // an index past 16 bits is reported here, before any write
  bbsdata::open_txt(conference);
  std::FILE* txt = bbsdata::conference.txt_file;
  std::int64_t length = txt == nullptr ? -1 : platform::ops.file_length(txt);
  if (length < 0) {
    bbsdata::error_hook("Disk read error: Conference TXT file");
    return false;
  }
  return text_has_room(length, stored_length);
}

}  // namespace run
