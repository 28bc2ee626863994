// A door's message file sdmsg.N read into a Message (run/poster.h): the
// recipient's names from its first line, the body from the same open file,
// what the body left of the file counted. A file without a recipient is set
// aside under a new name instead. Knows no message base: the Message goes to
// whatever Poster it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "run/config.h"
#include "run/poster.h"
#include "run/text.h"

namespace run {

// The body stops before it would reach this many bytes.
constexpr std::size_t body_limit = 40000;
constexpr int body_line_limit = 200;
// A line of the body is read in pieces of at most this many characters.
constexpr std::size_t line_piece = 255;

// Reads the body from `file` into `block` (block_size bytes): at most 200
// lines and 39999 bytes, each line followed by a NUL, an empty line stored as
// " ". Returns body_length. With `unread`, the rest of the file is read on
// and counted there.
std::uint16_t read_body(platform::File& file, std::uint8_t* block, Unread* unread = nullptr);
// The same from `text`'s position (its start, for a whole body); with
// `unread` and `hash` too, every byte not yet taken is hashed into `*hash`
// (run/journal.h's content_hash, when the reading starts at the file's start).
std::uint16_t read_body(MessageText& text, std::uint8_t* block, Unread* unread = nullptr,
                        std::uint64_t* hash = nullptr);

// The recipient's names as the message file gives them.
struct Recipient {
  std::array<char, 20> first_name{};
  std::array<char, 20> last_name{};
};

// Reads the recipient's names, the file's first two whitespace-separated
// words, as long as both stand on one line. Returns how many were read
// there: 0 for a file of nothing but blanks, 1 when the first word's line
// holds no second one (the second word would be the body's); a name not
// read is left empty. Nothing is carried from an earlier file. (Beside the
// word reader, in run/text.cpp.)
int read_names(MessageText& text, Recipient& recipient);

// One message file dealt with: its name, the recipient's names as the file
// gave them, and what was stored; or, for a file without a recipient, the
// name it was set aside under and why, with nothing posted.
struct Delivery {
  std::string message_name;
  std::string first_name;
  std::string last_name;
  PostedMessage posted;
  // The file that was read and posted, as its open handle gave it.
  platform::FileStatus file;
  std::string set_aside_as;
  std::string set_aside_why;
};

// A message file read and not yet posted: its delivery so far, and the
// Message, whose body lives in `body`.
struct ReadMessage {
  Delivery delivery;
  Message message;
  std::unique_ptr<std::uint8_t[]> body;
  // A file without a recipient: the suffix it is to be set aside with
  // (delivery.set_aside_why says why), and no Message.
  std::string aside_suffix;
};

// Reads sdmsg.<counter> of the current directory: opens it once, never
// through a link, reads the recipient's names into `recipient`, then the
// body from the same open file into a block of `blocks`, and the hash of
// its whole content for the journal. Nothing when the file is not there;
// the file itself is left for the caller to delete once its message is
// posted and shown. A file without a recipient comes back with no Message
// and the suffix it is to be set aside with. A file that is there but cannot
// be opened or read, or is no regular file, is raised.
std::optional<ReadMessage> read_message_file(const RunConfig& config, int counter,
                                             Recipient& recipient, BlockSource blocks);

// Renames a file without a recipient sdmsg.N.empty or sdmsg.N.noname, or a
// free name after it, never replacing a file; delivery.set_aside_as says
// where it went.
void set_aside_message_file(ReadMessage& read);

// read_message_file, and its message handed to `poster` on its own.
std::optional<Delivery> post_message_file(const RunConfig& config, int counter,
                                          Recipient& recipient, Poster& poster,
                                          BlockSource blocks);

}  // namespace run
