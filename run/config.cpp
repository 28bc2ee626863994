// kolva.cfg: its five words into the configuration, checked as they are
// read. The file is opened without a sharing mode or a lock. Prints nothing;
// the caller reports failures.
#include "run/config.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "run/text.h"

namespace run {
namespace {

// Reads one whitespace-separated word whole (its first 255 characters kept,
// enough to tell a word that is too long). False at the end of the input;
// *failed set when a read failed, which would cut a word short.
bool read_whole_word(platform::File& file, std::string* word, bool* failed) {
  int c = platform::ops.read_byte(file);
  while (c >= 0 && is_space(c)) c = platform::ops.read_byte(file);
  *failed = c == platform::read_error;
  if (c < 0) return false;
  word->clear();
  while (c >= 0 && !is_space(c)) {
    if (word->size() < 255) word->push_back(static_cast<char>(c));
    c = platform::ops.read_byte(file);
  }
  *failed = c == platform::read_error;
  return true;
}

void copy_cut(const std::string& word, std::array<char, 20>& field) {
  field.fill('\0');
  word.copy(field.data(), field.size() - 1);
}

}  // namespace

bool parse_number(const char* word, std::int16_t* value) {
  const char* p = word;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > 100000) n = 100000;
  }
  if (negative) n = -n;
  if (n > SHRT_MAX) n = SHRT_MAX;
  if (n < SHRT_MIN) n = SHRT_MIN;
  *value = static_cast<std::int16_t>(n);
  return true;
}

std::optional<RunConfig> read_config() {
  platform::File cfg = platform::ops.open("kolva.cfg", "r", 0, nullptr);
  if (!cfg) return std::nullopt;
  RunConfig c;
  std::vector<std::string>& words = c.words;
  std::string word;
  bool failed = false;
  while (words.size() < 5 && read_whole_word(cfg, &word, &failed) && !failed) {
    // Windows editors begin a UTF-8 file with a byte-order mark.
    if (words.empty() && word.rfind("\xEF\xBB\xBF", 0) == 0) {
      word.erase(0, 3);
      if (word.empty()) continue;
    }
    words.push_back(word);
  }
  // What follows the fifth word is never used; counted for --check only, and
  // a read failing there changes nothing of the five.
  bool beyond_failed = false;
  if (!failed && words.size() == 5)
    while (c.words_beyond < 1000 && read_whole_word(cfg, &word, &beyond_failed) && !beyond_failed)
      ++c.words_beyond;
  cfg.close();
  // A word cut short by a failing read could name another directory or
  // conference: the file counts as unreadable.
  if (failed) return std::nullopt;
  std::array<char, 20>* fields[] = {&c.sysop_first_name, &c.sysop_last_name, &c.home_dir,
                                    &c.door_dir};
  for (std::size_t i = 0; i < 4 && i < words.size(); ++i) copy_cut(words[i], *fields[i]);
  // A slash in a directory is a separator, as DOS itself takes it: written
  // into kolva.bat as it stands, an interpreter would read a switch there.
  std::replace(c.home_dir.begin(), c.home_dir.end(), '/', '\\');
  std::replace(c.door_dir.begin(), c.door_dir.end(), '/', '\\');
  if (words.size() > 2) c.home = words[2];
  if (words.size() > 3) c.door = words[3];
  if (words.size() < 5) {
    c.problem = "kolva.cfg needs five words (first and last name, home and door directory, "
                "conference number); it has " + std::to_string(words.size());
    return c;
  }
  std::array<char, 20> number{};
  copy_cut(words[4], number);
  if (!parse_number(number.data(), &c.conference_number))
    c.problem = "Conference number in kolva.cfg is not a number: " + console_safe(words[4].c_str());
  else if (c.conference_number < 1)
    c.problem = "Invalid conference number: " + std::to_string(c.conference_number);
  return c;
}

std::string home_host(const RunConfig& config) { return platform::command_path(config.home.c_str()); }
std::string door_host(const RunConfig& config) { return platform::command_path(config.door.c_str()); }

void build_sysop_name(RunConfig& c) {
  capitalize_words(c.sysop_first_name.data());
  capitalize_words(c.sysop_last_name.data());
  join_names(c.sysop_full_name.data(), c.sysop_full_name.size(), c.sysop_first_name.data(),
             c.sysop_last_name.data());
}

}  // namespace run
