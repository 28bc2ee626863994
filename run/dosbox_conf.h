// A DOSBox, DOSBox-X or DOSBox Staging configuration as kolva reads it: the
// drives its [autoexec] mounts, the lines that change drives in ways kolva
// cannot follow, and DOSBox-X's [dos] settings that decide what a DOS
// program's locks become on the host. Pure: the text is given, nothing is
// opened, and paths are only joined, never looked up.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace run {

// Which emulator wrote the configuration, as its opening comment says.
enum class Emulator { unknown, dosbox, dosbox_x, staging };

// One drive of the emulator: the host directory it shows, and the line of
// the configuration that mounted it.
struct MountedDrive {
  std::string host;
  int line = 0;
  std::string text;  // the line as written
};

struct DosboxConf {
  Emulator emulator = Emulator::unknown;
  std::string version;  // what follows the emulator's name in the opening comment
  std::map<char, MountedDrive> drives;  // by upper-case letter
  // Each line kolva could not follow, with why: "line 12: imgmount d
  // game.iso -t iso: a disk image, not a host directory".
  std::vector<std::string> unfollowed;
  // [dos] share and file access tries as written, when given.
  std::optional<std::string> share;
  std::optional<std::string> file_access_tries;
};

// Reads the configuration `text`. `conf_dir` is the configuration file's
// directory, which `mount -pr` takes relative paths from; `home` is what
// `~` stands for (empty: a path with `~` is not followed).
DosboxConf parse_dosbox_conf(std::string_view text, const std::string& conf_dir,
                             const std::string& home);

// "DOSBox-X", "DOSBox", "DOSBox Staging", or "an emulator the file does not name".
std::string emulator_name(Emulator emulator);

}  // namespace run
