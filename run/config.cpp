// The run's own small files: kolva.cfg and the scratch file "kolva" through
// which each message file's name is made. Both are opened without sharing
// modes or locks. Prints nothing; the caller reports failures.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "run/run.h"

namespace run {
namespace {

// A decimal integer at the start of `word`, as "%d" reads it: an optional
// sign, then digits. Values beyond 16 bits are held at the nearest end, so
// that they are refused as conference numbers rather than wrapping onto one.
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

}  // namespace

bool read_config() {
  std::FILE* cfg = platform::ops.open("kolva.cfg", "r", 0, nullptr);
  if (cfg == nullptr) return false;
  RunConfig& c = state.config;
  char* words[] = {c.sysop_first_name.data(), c.sysop_last_name.data(), c.home_dir.data(),
                   c.door_dir.data()};
  bool more = true;
  for (char* field : words) {
    more = more && read_word(cfg, field, 20);
  }
  std::array<char, 20> number{};
  if (more && read_word(cfg, number.data(), number.size()))
    parse_number(number.data(), &c.conference_number);
  platform::ops.close(cfg);
  return true;
}

void build_sysop_name() {
  RunConfig& c = state.config;
  capitalize_words(c.sysop_first_name.data());
  capitalize_words(c.sysop_last_name.data());
  join_names(c.sysop_full_name.data(), c.sysop_full_name.size(), c.sysop_first_name.data(),
             c.sysop_last_name.data());
}

bool make_message_name(int counter) {
  std::FILE* scratch = platform::ops.open("kolva", "w+", 0, nullptr);
  if (scratch == nullptr) return false;
  std::fprintf(scratch, "sdmsg.%d", counter);
  std::fseek(scratch, 0, SEEK_SET);
  state.message_name.fill('\0');
  read_word(scratch, state.message_name.data(), state.message_name.size());
  platform::ops.close(scratch);
  platform::ops.remove("kolva");
  return true;
}

}  // namespace run
