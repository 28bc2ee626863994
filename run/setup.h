// What a sysop's setup is made of and what kolva makes of it: the drive map
// (DOS_DRIVE_X and the emulator's own configuration), the checks a run makes
// of kolva.cfg and its directories before it changes anything, `kolva
// --check`, which tells every fact and problem of the setup without changing
// anything, and `kolva --batch-lines`, the BBS's batch lines for --no-collect.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "run/config.h"
#include "run/dosbox_conf.h"

namespace run {

// One drive as kolva maps it, and where that came from.
struct MappedDrive {
  std::string host;
  // "DOS_DRIVE_C" or "dosbox.conf line 14"; with both, the environment
  // wins and `overridden` tells what the configuration said.
  std::string from;
  std::string overridden;
};

// The drive map of this process.
struct DriveMap {
  std::string conf_path;            // --dosbox-conf or KOLVA_DOSBOX_CONF; empty when none
  std::optional<DosboxConf> conf;   // as read from it
  std::map<char, MappedDrive> drives;
};

// Reads the emulator's configuration at `conf_path` (none when empty) and
// maps each drive it mounts whose DOS_DRIVE_X is not set by setting that
// variable, so that every path of the run and of the programs it starts
// sees the same drives. A problem when the file cannot be read.
std::optional<std::string> load_drive_map(const std::string& conf_path);
const DriveMap& drive_map();

// A directory as the interpreter that runs kolva.bat sees it, made absolute.
std::string host_shown(const std::string& dos_dir);
// How the drive of a DOS path is mapped, for a text that names the path:
// "DOS_DRIVE_C=/srv/dos", "C: is /srv/dos by dosbox.conf line 14", or ""
// for a path without a drive letter.
std::string drive_mapping_text(const std::string& dos_path);

// What kolva.cfg and the two directories must be before kolva.bat may be
// written: five words; home and door directories of at most 19 characters,
// with nothing a command interpreter reads as an operator, on mapped drives;
// the home directory is the current one and kolva may create and delete
// files there; the door directory exists, is another one, and kolva may
// delete files in it, and every sdmsg.* there is a regular file. The
// directories are seen as the interpreter that runs kolva.bat will see them.
// Touches nothing. The text to show, or none when all is well.
std::optional<std::string> setup_problem(const RunConfig& config);
// The same checks without the door directory, which a run that does not
// collect never looks at.
std::optional<std::string> home_setup_problem(const RunConfig& config);
// Every problem those checks find, the one a run shows first: after one
// directory's problem the other directory is still looked at, for --check.
std::vector<std::string> setup_problems(const RunConfig& config, bool collect);
// An unmapped drive in the BBS directory would resolve from the host's root
// directory: raised, naming the variable to set.
void check_bbs_drive(const std::string& bbs_dir);

// kolva --check: the setup's facts and problems on `out`, changing nothing.
// 0 when an import could run, 1 when not.
int run_check(bool collect, std::FILE* out);

// kolva --batch-lines: the lines on `out`, or the reason they cannot be made
// on `err` with 1.
int print_batch_lines(std::FILE* out, std::FILE* err);
// The lines themselves for a home and a door directory given as the
// emulator's DOS paths.
std::string batch_lines(const std::string& home, const std::string& door);

}  // namespace run
