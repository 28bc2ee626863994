// kolva.cfg: the sysop's names, the home and door directories and the
// conference number, as the five words of the file give them. The file is
// read and its words checked once, at the start of a run; every stage after
// takes its values from the RunConfig.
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
  // The home and door directories as kolva.cfg spells them, whole: what the
  // setup checks look at and their texts name. Empty where kolva.cfg has
  // too few words.
  std::string home;
  std::string door;
  // What makes kolva.cfg itself unusable: fewer than five words, a fifth
  // that is no number, a conference number below 1. None when
  // conference_number is at least 1; its upper bound is MCONF.DAT's,
  // checked where the BBS is read.
  std::optional<std::string> problem;
};

// The words and the first five fields of kolva.cfg, a UTF-8 byte-order mark
// at its start skipped; nothing when the file cannot be opened or a read of
// it fails (nothing is printed here).
std::optional<RunConfig> read_config();
// A directory of kolva.cfg as the interpreter that runs kolva.bat sees it
// (platform::command_path). Resolved where it is looked at, not once: the
// name is matched against the directories there at that moment, and a run
// may wait a minute for its lock after reading kolva.cfg.
std::string home_host(const RunConfig& config);
std::string door_host(const RunConfig& config);
// Capitalises the sysop's names in place and builds sysop_full_name.
void build_sysop_name(RunConfig& config);
// A decimal integer at the start of `word`, as "%d" reads it: an optional
// sign, then digits. Values beyond 16 bits are held at the nearest end, so
// that they are refused as conference numbers rather than wrapping onto one.
bool parse_number(const char* word, std::int16_t* value);

}  // namespace run
