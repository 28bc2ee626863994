// A door's message file from its name to the Message a poster stores: the
// recipient's names, then the body read again from the start of the same
// open file. Failures are raised; nothing here prints or ends the process.
#include "run/door_message.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/error.h"
#include "platform/platform.h"
#include "run/journal.h"
#include "run/message_files.h"

namespace run {
namespace {

using Block = std::unique_ptr<std::uint8_t[]>;

// Counts bytes of the file that the body did not take: every byte, and a
// line more where one begins. `at_line_start`: the byte before ended a line.
void count_unread(std::string_view bytes, bool* at_line_start, Unread* unread) {
  if (bytes.empty()) return;
  unread->bytes += static_cast<std::uint32_t>(bytes.size());
  if (*at_line_start) ++unread->lines;
  const char* end = bytes.data() + bytes.size();
  for (const char* p = bytes.data();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr;)
    if (++p < end) ++unread->lines;
  *at_line_start = bytes.back() == '\n';
}

// Reads up to line_piece characters, through the next line feed, and adds a
// NUL. Returns the characters read, 0 at the end of the file.
std::size_t read_piece(MessageText& text, std::array<char, 256>& line) {
  std::size_t n = 0;
  while (n < line_piece) {
    std::string_view w = text.window();
    if (w.empty()) break;
    std::size_t want = std::min(w.size(), line_piece - n);
    const void* feed = std::memchr(w.data(), '\n', want);
    std::size_t take = feed != nullptr ? static_cast<const char*>(feed) - w.data() + 1 : want;
    std::memcpy(line.data() + n, w.data(), take);
    n += take;
    text.take(take);
    if (feed != nullptr) break;
  }
  line[n] = '\0';
  return n;
}

std::string full_name(const Recipient& recipient) {
  std::array<char, 40> name{};
  join_names(name.data(), name.size(), recipient.first_name.data(), recipient.last_name.data());
  strip_spaces(name.data());
  capitalize_words(name.data());
  return name.data();
}

// The file renamed to `name` + `suffix`, or a free name after it, never
// replacing a file. Returns the new name.
std::string set_aside(const std::string& name, const std::string& suffix) {
  std::string base = name + suffix;
  std::string aside = base;
  platform::FileStatus st;
  for (int k = 2; platform::ops.status(platform::host_path(aside.c_str()).c_str(), false, &st) !=
                  platform::error_not_found;
       ++k) {
    if (k > 999) kolva::fail("Message file not posted, and not set aside: %s", name.c_str());
    aside = base + "." + std::to_string(k);
  }
  std::string from = platform::host_path(name.c_str());
  std::string to = platform::host_path(aside.c_str());
  if (platform::ops.rename(from.c_str(), to.c_str()) != 0)
    kolva::fail_about(kolva::about(name, false), "Message file not posted, and not set aside: %s",
                        name.c_str());
  return aside;
}

}  // namespace

std::uint16_t read_body(platform::File& file, std::uint8_t* block, Unread* unread) {
  MessageText text(file);
  return read_body(text, block, unread);
}

std::uint16_t read_body(MessageText& text, std::uint8_t* block, Unread* unread,
                        std::uint64_t* hash) {
  if (unread != nullptr) text.hash_into(hash);
  std::size_t length = 0;
  int lines = 0;
  std::array<char, 256> line{};
  bool at_line_start = true;  // the last piece taken ended its line
  while (lines < body_line_limit) {
    std::size_t raw = read_piece(text, line);
    if (raw == 0) return static_cast<std::uint16_t>(length);  // the end of the file
    std::string_view as_read(line.data(), raw);
    bool whole_line = line[raw - 1] == '\n';
    // What a piece stores ends at its first NUL.
    std::size_t kept = std::strlen(line.data());
    if (kept > 0 && line[kept - 1] == '\n') --kept;
    const char* stored = kept == 0 ? " " : line.data();
    if (kept == 0) kept = 1;
    if (length + kept + 1 >= body_limit) {
      if (unread != nullptr) count_unread(as_read, &at_line_start, unread);
      break;
    }
    std::memcpy(block + length, stored, kept);
    block[length + kept] = 0;
    length += kept + 1;
    ++lines;
    at_line_start = whole_line;
  }
  if (unread != nullptr)
    for (std::string_view w = text.window(); !w.empty(); w = text.window()) {
      count_unread(w, &at_line_start, unread);
      text.take(w.size());
    }
  return static_cast<std::uint16_t>(length);
}

std::optional<ReadMessage> read_message_file(const RunConfig& config, int counter,
                                             Recipient& recipient, BlockSource blocks) {
  std::string name = "sdmsg." + std::to_string(counter);
  ReadMessage read{{name, {}, {}, {}, {}, {}, {}}, {}, {}, {}};
  Delivery& d = read.delivery;
  platform::File file = open_message_file(name, &d.file);
  if (!file) return std::nullopt;
  // One reading of the file serves the names and then the body, read again
  // from the start of the same open file: never the name opened a second
  // time, which a link put there meanwhile would lead elsewhere.
  MessageText text(file);
  int names = read_names(text, recipient);
  d.first_name = recipient.first_name.data();
  d.last_name = recipient.last_name.data();
  if (names < 2) {
    // Posted, it would go to no one, or to a name made of the body's words.
    d.set_aside_why = names == 0 ? "it is empty" : "its name line holds one name";
    read.aside_suffix = names == 0 ? ".empty" : ".noname";
    return read;
  }
  read.body.reset(blocks(block_size));
  if (!read.body) kolva::fail("Not enough memory!");
  Message& message = read.message;
  message.to_name = full_name(recipient);
  message.from_name = config.sysop_full_name.data();
  message.conference = config.conference_number;
  message.body = read.body.get();
  std::uint64_t hash = hash_seed;
  if (!text.restart()) fail_message_read(file);
  message.body_length = read_body(text, read.body.get(), &message.unread, &hash);
  message.source = {name, d.file.size, d.file.written, hash};
  return read;
}

void set_aside_message_file(ReadMessage& read) {
  read.delivery.set_aside_as = set_aside(read.delivery.message_name, read.aside_suffix);
}

std::optional<Delivery> post_message_file(const RunConfig& config, int counter,
                                          Recipient& recipient, Poster& poster,
                                          BlockSource blocks) {
  std::optional<ReadMessage> read = read_message_file(config, counter, recipient, blocks);
  if (!read) return std::nullopt;
  if (!read->aside_suffix.empty())
    set_aside_message_file(*read);
  else
    read->delivery.posted = poster.post(read->message);
  return std::move(read->delivery);
}

}  // namespace run
