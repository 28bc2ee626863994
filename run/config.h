// kolva.cfg: the sysop's names, the home and door directories and the
// conference number, as the five words of the file give them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace run {

// Settings from kolva.cfg. Texts are NUL-terminated within their size.
struct RunConfig {
  std::array<char, 20> sysop_first_name{};
  std::array<char, 20> sysop_last_name{};
  std::array<char, 20> home_dir{};
  std::array<char, 20> door_dir{};  // a slash in these two is a backslash
  std::int16_t conference_number = 0;
  std::array<char, 40> sysop_full_name{};
  // The words of kolva.cfg as they stand there, at most five and each whole
  // (up to 255 characters), for the checks that refuse what a cut would
  // change.
  std::vector<std::string> words;
  // Words after the fifth, which nothing reads (at most 1000 counted).
  std::size_t words_beyond = 0;
};

// The words and the first five fields of kolva.cfg, a UTF-8 byte-order mark
// at its start skipped; nothing when the file cannot be opened or a read of
// it fails (nothing is printed here).
std::optional<RunConfig> read_config();
// Capitalises the sysop's names in place and builds sysop_full_name.
void build_sysop_name(RunConfig& config);
// A decimal integer at the start of `word`, as "%d" reads it: an optional
// sign, then digits. Values beyond 16 bits are held at the nearest end, so
// that they are refused as conference numbers rather than wrapping onto one.
bool parse_number(const char* word, std::int16_t* value);

}  // namespace run
