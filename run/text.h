// Small text helpers of the run: line ends, spaces, capitals, the words of a
// message file read from memory in blocks, the console-safe form of a name,
// and the failures of reading a message file.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace run {

// Whitespace as the C library's isspace takes it in the "C" locale: what
// separates the words of kolva.cfg and of a message file.
constexpr bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Removes one line feed at the end of the text, if there is one.
void chop_newline(char* text);
// Removes the spaces (0x20 only) at the start, then those at the end.
void strip_spaces(char* text);
// Upper-cases the first character of each space-separated word and
// lower-cases the others (ASCII letters only). Returns `text`.
char* capitalize_words(char* text);
// A message file's text, read in blocks through platform::ops.read (the
// stream applies the DOS text conventions) and handed out from memory, so a
// file of any size costs one call per block. A read that fails is raised as
// "Disk read error: NAME", never taken for the end of the file.
class MessageText {
 public:
  static constexpr std::size_t block = 16384;
  explicit MessageText(platform::File& file) : file_(file) {}
  MessageText(const MessageText&) = delete;
  MessageText& operator=(const MessageText&) = delete;
  // The bytes read and not yet taken; empty only at the end of the file.
  std::string_view window();
  // Takes the first n bytes of the window.
  void take(std::size_t n) { at_ += n; }
  // Every byte not yet taken is hashed into `*hash` (run/journal.h): the
  // window now, and each block read from here on.
  void hash_into(std::uint64_t* hash);
  // Back to the file's start: from memory while the first block read is
  // still in hand (a message file is one block, mostly), else by a seek.
  // False when the seek fails.
  bool restart();

 private:
  void fill();

  platform::File& file_;
  std::array<char, block> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  int fills_ = 0;
  std::uint64_t* hash_ = nullptr;
};
// Reads one whitespace-separated word. Its first width - 1 characters go into
// `field` (NUL-terminated); the rest of the word is read and dropped, never
// taken as the next word. False, with the field unchanged, at the end of input.
bool read_word(MessageText& text, char* field, std::size_t width);
// Raises "Disk read error: NAME" for a read of a message file that failed:
// taken as its end, it would post a shortened message and delete the file.
[[noreturn]] void fail_message_read(const platform::File& file);
// Raises "Unable to open: NAME" for a message file that is there but does
// not open.
[[noreturn]] void fail_message_open(const std::string& name);
// "first last": the two words with one space between, cut to width - 1.
void join_names(char* out, std::size_t width, const char* first, const char* last);
// The text with every control byte (below 0x20, and 0x7F) shown as '?'.
std::string console_safe(const char* text);
// The text with its ASCII letters upper- or lower-cased, nothing else changed.
std::string upper_ascii(std::string text);
std::string lower_ascii(std::string text);

}  // namespace run
