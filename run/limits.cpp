// What TriBBS can read back and number: the body fitted to a text entry it
// reads in full, and the conference's room for one more message, checked
// before the first byte of the message is written. A conference without
// room is raised; nothing here prints or ends the process.
#include <algorithm>
#include <string>

#include "bbsdata/conference.h"
#include "platform/error.h"
#include "bbsdata/files.h"
#include "codec/text_codec.h"
#include "platform/platform.h"
#include "run/limits.h"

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

[[noreturn]] void refuse_full(std::uint16_t conference, const std::string& why) {
  kolva::fail("Conference %d is full: %s", int{conference}, why.c_str());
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
      codec::Result r = codec::compress(text, length, compressed, room, work, block_size);
      if (r.status == codec::Status::ok) {
        fit.compressed = true;
        fit.stored_length = static_cast<std::uint16_t>(r.length);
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

void check_number_room(std::uint16_t conference, std::int32_t highest) {
  if (highest >= last_message_number)
    refuse_full(conference, "it has reached message number " + std::to_string(last_message_number));
}

void check_record_room(std::uint16_t conference, std::uint32_t record) {
  if (record > last_record)
    refuse_full(conference, bbsdata::conference_file_name(conference, "PTR") + " holds " +
                                std::to_string(last_record) + " messages");
}

void check_text_room(std::uint16_t conference, std::int64_t txt_length,
                     std::uint16_t stored_length) {
  if (txt_length < 0 || txt_length + 4 + stored_length > txt_size_limit)
    refuse_full(conference, bbsdata::conference_file_name(conference, "TXT") +
                                " cannot grow past " + std::to_string(txt_size_limit) + " bytes");
}

bbsdata::Conference check_room(const bbsdata::Base& base, std::uint16_t conference,
                               std::int32_t highest, std::uint16_t stored_length) {
  check_number_room(conference, highest);
  bbsdata::PtrFile ptr = base.open_ptr(conference);
  check_record_room(conference, ptr.count() + 1u);
  bbsdata::IdxFile idx = base.open_idx(conference);
  idx.count();  // an index past 16 bits is raised here, before any write
  bbsdata::KeptFile txt = base.open_txt(conference);
  std::int64_t length = txt.length();
  if (length < 0) kolva::fail("Disk read error: %s", bbsdata::txt_name);
  check_text_room(conference, length, stored_length);
  return bbsdata::Conference{conference, std::move(ptr), std::move(idx), std::move(txt)};
}

}  // namespace run
