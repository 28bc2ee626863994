// Small text helpers of the run: line ends, spaces, capitals, words, and the
// console-safe form of a name. They work in place on NUL-terminated texts and
// never allocate, except console_safe, which returns a copy.
#include <cstring>

#include "bbsdata/error.h"
#include "platform/platform.h"
#include "run/run.h"

namespace run {
namespace {

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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
  bbsdata::fail_about(bbsdata::about(file.name()), "Disk read error: %s\n",
                      upper_ascii(file.name()).c_str());
}

void fail_message_open(const std::string& name) {
  bbsdata::fail_about(bbsdata::about(name), "Unable to open: %s\n", upper_ascii(name).c_str());
}

namespace {

// The word that begins with `c`, read on into `field`; returns the byte that
// ended it (a space, or below 0 at the end of the file).
int read_rest_of_word(platform::File& file, int c, char* field, std::size_t width) {
  std::size_t n = 0;
  // The tail of an overlong word is consumed here, so it cannot become the
  // next word.
  while (c >= 0 && !is_space(c)) {
    if (n + 1 < width) field[n++] = static_cast<char>(c);
    c = platform::ops.read_byte(file);
  }
  if (c == platform::read_error) fail_message_read(file);
  field[n] = '\0';
  return c;
}

}  // namespace

bool read_word(platform::File& file, char* field, std::size_t width) {
  int c = platform::ops.read_byte(file);
  while (c >= 0 && is_space(c)) c = platform::ops.read_byte(file);
  if (c == platform::read_error) fail_message_read(file);
  if (c < 0) return false;
  read_rest_of_word(file, c, field, width);
  return true;
}

int read_names(platform::File& file, Recipient& recipient) {
  recipient = Recipient{};
  int c = platform::ops.read_byte(file);
  while (c >= 0 && is_space(c)) c = platform::ops.read_byte(file);
  if (c == platform::read_error) fail_message_read(file);
  if (c < 0) return 0;
  c = read_rest_of_word(file, c, recipient.first_name.data(), recipient.first_name.size());
  // The last name must stand on the first name's line: on the next one it
  // would be the body's first word ("mary" then "hello world").
  while (c >= 0 && c != '\n' && is_space(c)) c = platform::ops.read_byte(file);
  if (c == platform::read_error) fail_message_read(file);
  if (c < 0 || c == '\n') return 1;
  read_rest_of_word(file, c, recipient.last_name.data(), recipient.last_name.size());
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
