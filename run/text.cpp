// Small text helpers of the run: line ends, spaces, capitals, words, and the
// console-safe form of a name. They work in place on NUL-terminated texts and
// never allocate, except console_safe, which returns a copy.
#include "run/text.h"

#include "run/journal.h"

#include <array>
#include <cstring>

#include "platform/error.h"
#include "platform/platform.h"
#include "run/door_message.h"

namespace run {
namespace {

// is_space by byte value: the skip over the tail of a long word is a lookup
// a byte.
constexpr std::array<bool, 256> space_table = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = is_space(c);
  return t;
}();

// Bytes at the start of `w` up to its first whitespace.
std::size_t word_length(std::string_view w) {
  const bool* space = space_table.data();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(w.data());
  std::size_t n = w.size();
  std::size_t i = 0;
  while (i < n && !space[p[i]]) ++i;
  return i;
}

}  // namespace

void chop_newline(char* text) {
  std::size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
}

void strip_spaces(char* text) {
  std::size_t n = std::strlen(text);
  std::size_t start = 0;
  while (start < n && text[start] == ' ') ++start;
  std::size_t end = n;
  while (end > start && text[end - 1] == ' ') --end;
  std::memmove(text, text + start, end - start);
  text[end - start] = '\0';
}

char* capitalize_words(char* text) {
  bool in_word = false;
  for (char* p = text; *p != '\0'; ++p) {
    char c = *p;
    if (c == ' ') {
      in_word = false;
    } else if (!in_word) {
      if (c >= 'a' && c <= 'z') *p = static_cast<char>(c - 'a' + 'A');
      in_word = true;
    } else if (c >= 'A' && c <= 'Z') {
      *p = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

void fail_message_read(const platform::File& file) {
  kolva::fail_about(kolva::about(file.name()), "Disk read error: %s\n",
                      upper_ascii(file.name()).c_str());
}

void fail_message_open(const std::string& name) {
  kolva::fail_about(kolva::about(name), "Unable to open: %s\n", upper_ascii(name).c_str());
}

std::string_view MessageText::window() {
  if (at_ == end_ && !ended_) fill();
  return std::string_view(buffer_.data() + at_, end_ - at_);
}

void MessageText::hash_into(std::uint64_t* hash) {
  hash_ = hash;
  if (hash_ != nullptr && at_ < end_) *hash_ = hash_bytes(buffer_.data() + at_, end_ - at_, *hash_);
}

bool MessageText::restart() {
  if (fills_ == 1) {
    at_ = 0;
    return true;
  }
  at_ = end_ = 0;
  ended_ = false;
  fills_ = 0;
  return platform::ops.seek(file_, 0, platform::Origin::start);
}

void MessageText::fill() {
  at_ = 0;
  end_ = 0;
  ++fills_;
  std::size_t n = platform::ops.read(buffer_.data(), 1, buffer_.size(), file_);
  end_ = n < buffer_.size() ? n : buffer_.size();
  if (hash_ != nullptr) *hash_ = hash_bytes(buffer_.data(), end_, *hash_);
  if (n >= buffer_.size()) return;
  // A short read is the end of the file or a failure; at the end the stream
  // has nothing more to give, after a failure it says so or still has bytes.
  if (platform::ops.read_byte(file_) != -1) fail_message_read(file_);
  ended_ = true;
}

namespace {

// Takes whitespace, with `within_line` none past a line feed. Returns the
// byte that stopped it, left in the text, or -1 at the end of the file.
int skip_space(MessageText& text, bool within_line) {
  for (std::string_view w = text.window(); !w.empty(); w = text.window()) {
    std::size_t i = 0;
    while (i < w.size() && is_space(w[i]) && !(within_line && w[i] == '\n')) ++i;
    text.take(i);
    if (i < w.size()) return static_cast<unsigned char>(w[i]);
  }
  return -1;
}

// The word the text goes on with, into `field`. The tail of an overlong
// word is skipped here, block by block, so it cannot become the next word;
// the whitespace that ends it stays in the text.
void take_word(MessageText& text, char* field, std::size_t width) {
  std::size_t n = 0;
  for (std::string_view w = text.window(); !w.empty(); w = text.window()) {
    std::size_t i = 0;
    while (i < w.size() && n + 1 < width && !is_space(w[i])) field[n++] = w[i++];
    i += word_length(w.substr(i));
    text.take(i);
    if (i < w.size()) break;
  }
  field[n] = '\0';
}

}  // namespace

bool read_word(MessageText& text, char* field, std::size_t width) {
  if (skip_space(text, false) < 0) return false;
  take_word(text, field, width);
  return true;
}

int read_names(MessageText& text, Recipient& recipient) {
  recipient = Recipient{};
  if (skip_space(text, false) < 0) return 0;
  take_word(text, recipient.first_name.data(), recipient.first_name.size());
  // The last name must stand on the first name's line: on the next one it
  // would be the body's first word ("mary" then "hello world").
  int c = skip_space(text, true);
  if (c < 0 || c == '\n') return 1;
  take_word(text, recipient.last_name.data(), recipient.last_name.size());
  return 2;
}

void join_names(char* out, std::size_t width, const char* first, const char* last) {
  std::snprintf(out, width, "%s %s", first, last);
}

std::string console_safe(const char* text) {
  std::string out(text);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

}  // namespace run
