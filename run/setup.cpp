// The setup as a sysop sees it: the drive map from the environment and the
// emulator's configuration, --check and --batch-lines. --check runs the very
// checks a run makes (setup_problems, the posting's own reading of the BBS)
// and only reads: nothing is written, locked, created or deleted.
#include "run/setup.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "bbsdata/conference.h"
#include "platform/error.h"
#include "bbsdata/files.h"
#include "bbsdata/users.h"
#include "platform/platform.h"
#include "run/collection.h"
#include "run/message_files.h"
#include "run/text.h"
#include "run/tribbs_poster.h"

namespace run {
namespace {

namespace fs = std::filesystem;

// One map for the whole process. load_drive_map fills it, and the reports below read it to say
// where a mapping came from. Which host directory a drive stands for is still asked of the
// environment through env_drive, so the map explains a mapping but does not decide it.
DriveMap the_map;

// The letter must be upper case already: 'D' gives DOS_DRIVE_D. The loops here run from 'A' to
// 'Z', and drive_mapping_text raises its letter before it asks.
std::string variable_of(char letter) { return std::string("DOS_DRIVE_") + letter; }

// A variable that is not set and one set to nothing both come back as an empty string, which the
// callers take as a drive that is not mapped.
std::string env_drive(char letter) {
  std::optional<std::string> v = platform::get_environment(variable_of(letter).c_str());
  return v ? *v : std::string();
}

// Works on the spelling alone and resolves no links: in /bbs/home, "." becomes "/bbs/home/." and
// is normalized to "/bbs/home/", and the trailing separator is then dropped. A lone "/" keeps its
// separator. When the absolute path cannot be had, the text is used as given, so a message still
// has something to show.
std::string absolute_of(const std::string& host) {
  std::error_code ec;
  fs::path full = fs::absolute(host, ec);
  std::string shown = ec ? host : full.lexically_normal().string();
  if (shown.size() > 1 && (shown.back() == '/' || shown.back() == '\\')) shown.pop_back();
  return shown;
}

// Texts from kolva.cfg, the environment and the emulator's file pass through here on their way to
// the sysop, so a control byte in them shows as '?' and cannot steer the terminal.
std::string safe(const std::string& text) { return console_safe(text.c_str()); }

// What the sysop can do about a problem, by the fixed words it starts with.
struct Fix {
  // Compared byte for byte with the beginning of the problem's text, so it stops before the first
  // part that varies, such as a path or a number.
  const char* starts;
  const char* fix;
};
// These beginnings repeat the wording of problems raised here and in other modules. When a problem
// is reworded there, its entry must follow, or the sysop gets only the general pointer to the
// README. The first match wins, so an entry that begins like a longer one must stand after it.
const Fix fixes[] = {
    {"kolva.cfg needs five words",
     "write the five words: first and last name, home and door directory, conference number"},
    {"Conference number in kolva.cfg is not a number",
     "make the fifth word the conference's number (tbmsg conferences lists them)"},
    {"Invalid conference number",
     "use a number from 1 to the conferences MCONF.DAT holds (tbmsg conferences lists them)"},
    {"Home directory longer than 19 characters",
     "write . for the home directory: kolva runs in it"},
    {"Door directory longer than 19 characters",
     "write the door relative to the home directory, such as ..\\DOOR"},
    {"Home directory holds a character", "rename the directory, or write it without < > | & % ^ \""},
    {"Door directory holds a character", "rename the directory, or write it without < > | & % ^ \""},
    {"Home directory is on a drive that is not mapped",
     "set the variable named to the host directory the emulator shows as that drive, or give "
     "the emulator's configuration with --dosbox-conf"},
    {"Door directory is on a drive that is not mapped",
     "set the variable named to the host directory the emulator shows as that drive, or give "
     "the emulator's configuration with --dosbox-conf"},
    {"BBS directory in SYSDAT2.DAT is on a drive that is not mapped",
     "set the variable named to the host directory the emulator shows as that drive, or give "
     "the emulator's configuration with --dosbox-conf"},
    {"Home directory not found", "create it, or correct kolva.cfg's third word"},
    {"Door directory not found", "create it, or correct kolva.cfg's fourth word"},
    {"Home directory is not a directory", "correct kolva.cfg's third word: it names a file"},
    {"Door directory is not a directory", "correct kolva.cfg's fourth word: it names a file"},
    {"Home directory cannot be read",
     "give kolva's user search permission on it and on every directory above it"},
    {"Door directory cannot be read",
     "give kolva's user search permission on it and on every directory above it"},
    {"Home directory is not the current directory",
     "start kolva in the home directory (or with --home DIR), or write . for it in kolva.cfg"},
    {"Home directory does not let kolva create and delete files",
     "give kolva's user write permission on it, or run kolva as the user who owns it"},
    {"Door directory is the home directory", "give the door a directory of its own"},
    {"Door directory does not let kolva delete files",
     "give kolva's user write permission on the door directory, or run with --no-collect and "
     "the BBS's batch lines (kolva --batch-lines)"},
    {"Unable to list the home directory", "give kolva's user read permission on it"},
    {"Unable to list the door directory", "give kolva's user read permission on it"},
    {"Message file is not a regular file", "move it away: kolva posts only regular files"},
    {"Unable to open: ", "put the file back, or let kolva's user read and write it"},
    {"BBS directory too long in SYSDAT2.DAT", "SYSDAT2.DAT names a directory of more than 80 characters"},
    {"Not enough room in the home directory", "make room on the home directory's disk"},
    {"Too many records", "the file is damaged: see tbmsg check"},
    {"Record locked by another program", "a node holds the record: try again once it lets go"},
    {"Unable to lock the door directory",
     "give kolva's user read permission on the door directory, on a local file system"},
    {"Unable to give Conference PTR file the ownership of MCONF.DAT",
     "add kolva's user to MCONF.DAT's group, or run kolva as the user who owns the BBS"},
};

std::string fix_for(const std::string& problem) {
  // rfind with position 0 can match only at the very start, so fixed words quoted later in a
  // problem, inside a path for example, do not select a fix.
  for (const Fix& f : fixes)
    if (problem.rfind(f.starts, 0) == 0) return f.fix;
  return "see README, What kolva checks";
}

bool valid_83_char(char c) {
  // The character classes are defined only for unsigned char values, and a plain char above 0x7F
  // may be negative.
  unsigned char u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  // strchr also finds the NUL that ends its list, so a NUL has to be excluded by itself.
  return std::strchr("!#$&'()-@^_`{}~", c) != nullptr && c != '\0';
}

// A name DOS shows as it stands: at most eight characters, a dot and three.
bool is_83(const std::string& name) {
  std::size_t dot = name.find('.');
  // Without a dot, `dot` is npos and substr takes the whole name as the base.
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  // "DOOR.NEW" passes with a base of four and an extension of three; "kolva-home" fails with its
  // ten characters, and "a.b.c" fails because everything after the first dot counts as the
  // extension.
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
    return false;
  return std::all_of(base.begin(), base.end(), valid_83_char) &&
         std::all_of(ext.begin(), ext.end(), valid_83_char);
}

// Unlike absolute_of, this resolves links, so that a directory and a drive's root reached by
// different routes can be compared as text. A path whose last parts do not exist is still
// accepted; on any other error the plain absolute form stands in.
std::string canonical_of(const std::string& host) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(host, ec), ec);
  std::string s = ec ? absolute_of(host) : p.string();
  if (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

// The DOS path the emulator shows for a directory of kolva.cfg: the drive
// whose host directory holds it most closely, then its components. A
// problem when no drive holds it or a component is no 8.3 name.
std::string emulator_path(const std::string& what, const std::string& dos_dir, std::string* problem) {
  // Host and root are both brought to canonical form before they are compared; a link on either
  // side would otherwise hide that one holds the other.
  std::string host = canonical_of(platform::command_path(dos_dir.c_str()));
  // Zero is no drive letter, so it marks that no drive has matched yet.
  char best = 0;
  std::size_t best_length = 0;
  std::string rest;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string mapped = env_drive(letter);
    if (mapped.empty()) continue;
    std::string root = canonical_of(mapped);
    // A matching prefix counts only when it ends at a component: a root of /dos/do must not hold
    // /dos/door. The root "/" ends in its own separator, so the byte after it is already a name,
    // and the last test lets it through.
    bool inside = host == root ||
                  (host.size() > root.size() && host.compare(0, root.size(), root) == 0 &&
                   (host[root.size()] == '/' || host[root.size()] == '\\' || root.back() == '/'));
    // The longest root wins. With C: on /dos and D: on /dos/door, the host directory /dos/door/sub
    // gives D: and leaves "/sub", which becomes D:\SUB. Of two drives on the same root the earlier
    // letter stays, because the comparison is strict.
    if (inside && (best == 0 || root.size() > best_length)) {
      best = letter;
      best_length = root.size();
      rest = host.substr(std::min(host.size(), root.size()));
    }
  }
  if (best == 0) {
    *problem = what + " is on no drive of the emulator: " + safe(dos_dir) + " (looked in " +
               safe(host) + "; map its drive with DOS_DRIVE_X or --dosbox-conf)";
    return {};
  }
  std::string dos = std::string(1, best) + ":";
  // The host's own separators: a backslash is one only on Windows.
  for (const fs::path& component : fs::path(rest)) {
    std::string part = component.string();
    // Iterating over "/sub" yields the root "/" first and then "sub"; the separator is no
    // component and must not reach the 8.3 test.
    if (part.empty() || part == "/" || part == "\\") continue;
    // DOS would show such a directory under a shortened name that cannot be told from here, so a
    // path built from the long name would miss it in the emulator.
    if (!is_83(part)) {
      *problem = what + " is not an 8.3 name in the emulator: " + safe(dos_dir) + " (" + safe(part) +
                 " in " + safe(host) + ", which DOS sees under a shortened name)";
      return {};
    }
    // Two steps: g++ 12 warns of an overlap that cannot happen
    // (-Wrestrict) in `"\\" + std::string` in a Release build.
    dos += '\\';
    dos += upper_ascii(part);
  }
  // The directory is the drive's root itself. "D:" alone would mean the current directory of that
  // drive in DOS, so the backslash is added.
  if (dos.size() == 2) dos += "\\";
  return dos;
}

std::string join_dos(const std::string& dir, const std::string& name) {
  // A drive's root already ends in a backslash: "D:\" and "NUL" give D:\NUL, while "D:\DOOR" and
  // "NUL" give D:\DOOR\NUL.
  return !dir.empty() && dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

const char* yes_no(bool b) { return b ? "yes" : "no"; }

// What the emulator's configuration means for kolva's locks.
void emulator_view(std::FILE* out) {
  const DriveMap& map = the_map;
  // Nothing is assumed about an emulator whose configuration was not given; the report says so and
  // ends there.
  if (!map.conf) {
    std::fputs("Emulator: no configuration given (--dosbox-conf FILE or KOLVA_DOSBOX_CONF); what "
               "it does with locks is not known here\n", out);
    return;
  }
  const DosboxConf& c = *map.conf;
  std::string name = emulator_name(c.emulator);
  if (!c.version.empty()) name += " " + c.version;
  std::fprintf(out, "Emulator: %s, by %s\n", safe(name).c_str(), safe(map.conf_path).c_str());
  if (c.emulator == Emulator::dosbox || c.emulator == Emulator::staging) {
    std::fputs("  takes no locks: a node's record lock is refused inside the emulator and never\n"
               "  reaches the host file, and kolva's locks are never seen by the nodes; only\n"
               "  kolva's short appends and one-write counter changes keep them apart\n", out);
  } else if (c.emulator == Emulator::dosbox_x) {
    // A missing key counts as "true", and the line printed below marks it as the default. The
    // value is lowered first, so "True" and "ON" count as well; a value other than the four listed
    // is reported as not sharing.
    std::string share = lower_ascii(c.share.value_or("true"));
    bool shared = share == "true" || share == "1" || share == "on" || share == "yes";
    std::fprintf(out, "  [dos] share=%s%s: %s\n", safe(c.share.value_or("true")).c_str(),
                 c.share ? "" : " (not set: the default)",
                 shared ? "a node's record locks become locks on the host files, which kolva's "
                          "locks meet: nodes and kolva wait for each other"
                        : "a node's record lock fails and nothing reaches the host: kolva and the "
                          "nodes lock nothing the other sees, as in DOSBox 0.74");
    std::string tries = c.file_access_tries.value_or("0");
    // Only a plain number other than "0" counts as immediate: "3" does, while "0", "-1" and a word
    // do not.
    bool immediate = !tries.empty() && tries != "0" &&
                     tries.find_first_not_of("0123456789") == std::string::npos;
    std::fprintf(out, "  [dos] file access tries=%s%s: %s\n", safe(tries).c_str(),
                 c.file_access_tries ? "" : " (not set: the default)",
                 immediate ? "a node's reads and writes reach the host file at once"
                           : "a node's write may reach the host file only when the node commits "
                             "or closes it, so kolva may read a record older than the node's");
  } else {
    std::fputs("  the file does not say which emulator it is for: what it does with locks is not "
               "known\n", out);
  }
  // Mounts that could not be followed are shown for either kind of emulator, since they explain
  // why a drive is missing from the list of drives.
  if (c.unfollowed.empty()) return;
  std::fputs("  lines kolva does not follow (a drive they touch is left unmapped):\n", out);
  for (const std::string& u : c.unfollowed) std::fprintf(out, "    %s\n", safe(u).c_str());
}

void print_drives(std::FILE* out) {
  std::fputs("Drives:\n", out);
  bool any = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // The environment is asked again here, not the map, so the list shows the mapping in force at
    // this moment.
    std::string host = env_drive(letter);
    if (host.empty()) continue;
    any = true;
    std::string from = variable_of(letter);
    std::string overridden;
    if (auto d = the_map.drives.find(letter); d != the_map.drives.end()) {
      // The recorded source is named only while its host directory is still the one in force.
      // After a change of the variable, the variable itself is named.
      if (d->second.host == host) from = d->second.from;
      // Filled when the environment and the configuration name different host directories for the
      // drive, so the sysop sees which of the two lost.
      overridden = d->second.overridden;
    }
    std::fprintf(out, "  %c: %s (%s%s%s)\n", letter, safe(host).c_str(), safe(from).c_str(),
                 overridden.empty() ? "" : "; wins over ", safe(overridden).c_str());
  }
  if (!any) std::fputs("  none mapped\n", out);
}

// {1, 4} gives "sdmsg.1, sdmsg.4", in the order of the numbers passed in; the caller sorts them
// where that matters.
std::string names_of(const std::vector<int>& numbers) {
  if (numbers.empty()) return "none";
  std::string text;
  for (int n : numbers) text += (text.empty() ? "sdmsg." : ", sdmsg.") + std::to_string(n);
  return text;
}

}  // namespace

// Takes the drives of the environment first and lets the configuration fill only the letters still
// free. It must run before paths on those drives are looked up, because it hands the configured
// drives on as environment variables. The result is a problem's text, or nothing when all went
// well, which includes the case of no configuration at all.
std::optional<std::string> load_drive_map(const std::string& conf_path) {
  // Starts from an empty map, so no source or configuration of an earlier call is left in the
  // reports.
  the_map = DriveMap{};
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    if (std::string host = env_drive(letter); !host.empty())
      the_map.drives[letter] = MappedDrive{host, variable_of(letter), ""};
  if (conf_path.empty()) return std::nullopt;
  the_map.conf_path = conf_path;
  std::ifstream file(conf_path, std::ios::binary);
  if (!file) {
    std::error_code ec;
    // The stream does not say why it failed to open; asking whether the file exists separates a
    // wrong name from a missing permission.
    bool there = fs::exists(conf_path, ec);
    return std::string("Emulator configuration ") + (there ? "cannot be read: " : "not found: ") +
           safe(conf_path) + " (looked in " + safe(absolute_of(conf_path)) + ")";
  }
  // The extra parentheses round the first iterator are needed: without them the line would declare
  // a function named text.
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return "Emulator configuration cannot be read: " + safe(conf_path);
  // The path is made absolute first because a bare file name such as dosbox.conf has an empty
  // parent path.
  std::string conf_dir = fs::path(absolute_of(conf_path)).parent_path().string();
  std::optional<std::string> home = platform::get_environment("HOME");
  // USERPROFILE is asked only when HOME is not set. With neither, the parser gets an empty home
  // directory.
  if (!home) home = platform::get_environment("USERPROFILE");
  the_map.conf = parse_dosbox_conf(text, conf_dir, home.value_or(""));
  std::string name = fs::path(conf_path).filename().string();
  for (const auto& [letter, mount] : the_map.conf->drives) {
    std::string from = name + " line " + std::to_string(mount.line);
    auto held = the_map.drives.find(letter);
    if (held != the_map.drives.end()) {
      if (held->second.host != mount.host) held->second.overridden = from + ": " + mount.host;
      continue;
    }
    // This makes the configured drive take effect: env_drive reads the environment, so an entry in
    // the map alone would be listed by no report and used by no path lookup here.
    platform::set_environment(variable_of(letter).c_str(), mount.host);
    the_map.drives[letter] = MappedDrive{mount.host, from, ""};
  }
  return std::nullopt;
}

const DriveMap& drive_map() { return the_map; }

std::string host_shown(const std::string& dos_dir) {
  return absolute_of(platform::command_path(dos_dir.c_str()));
}

std::string drive_mapping_text(const std::string& dos_path) {
  // Only a path that begins with a letter and a colon has a mapping to tell of; a relative one
  // such as ..\DOOR gives an empty text, which looked_in leaves out.
  if (dos_path.size() < 2 || !std::isalpha(static_cast<unsigned char>(dos_path[0])) ||
      dos_path[1] != ':')
    return {};
  // On Windows the interpreter takes a drive letter as the real drive.
  if (platform::command_path(dos_path.c_str()) != platform::host_path(dos_path.c_str())) return {};
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dos_path[0])));
  std::string host = env_drive(letter);
  if (host.empty()) return {};
  auto d = the_map.drives.find(letter);
  if (d != the_map.drives.end() && d->second.host == host &&
      d->second.from != variable_of(letter))
    return std::string(1, letter) + ": is " + host + " by " + d->second.from;
  return variable_of(letter) + "=" + host;
}

// --- the checks a run makes before it changes anything ---------------------

namespace {

// The number also stands written out in spelling_problem's text and in two entries of the fixes,
// which must change with it.
constexpr std::size_t directory_limit = 19;

// What a text naming a directory of kolva.cfg adds after its fixed words:
// where kolva looked and through which drive, and for a permission the user.
std::string looked_in(const std::string& dir, bool user = false, const std::string& more = "") {
  // Builds, for example, " (looked in /dos/door; DOS_DRIVE_D=/dos; kolva runs as NAME)". `more` is
  // put in as it is before the closing parenthesis, so it brings its own "; ".
  std::string detail = " (looked in " + host_shown(dir);
  if (std::string m = drive_mapping_text(dir); !m.empty()) detail += "; " + m;
  if (user) detail += "; kolva runs as " + platform::user_name();
  return detail + more + ")";
}

// cmd.exe (and COMMAND.COM) would read these as redirection, pipes,
// command separators, variables, escapes or quotes.
bool has_operator(const std::string& text) {
  for (char ch : text) {
    // As a signed char, a byte above 0x7F would be negative and pass for a control character, and
    // a directory with an accented letter would be refused.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || std::strchr("<>|&%^\"", c) != nullptr) return true;
  }
  return false;
}

using Problem = std::optional<std::string>;

Problem spelling_problem(const std::string& what, const std::string& dir) {
  // Exactly 19 bytes still pass. The tests end at the first problem, so a directory shows one
  // spelling problem at a time.
  if (dir.size() > directory_limit)
    return what + " longer than 19 characters: " + safe(dir);
  if (has_operator(dir))
    return what + " holds a character the command interpreter takes as an operator: " + safe(dir);
  if (std::string var = platform::unmapped_drive(dir.c_str()); !var.empty())
    return what + " is on a drive that is not mapped, set " + var + ": " + safe(dir);
  return std::nullopt;
}

// The directory's status; a problem when it is not there or no directory.
Problem directory_problem(const std::string& what, const std::string& dir,
                          platform::FileStatus* status) {
  int error = platform::ops.status(platform::command_path(dir.c_str()).c_str(), true, status);
  // A missing directory is told apart from one that could not be looked at: only the second may be
  // a matter of permissions, and so its text also names the user kolva runs as.
  if (error == platform::error_not_found) return what + " not found: " + safe(dir) + looked_in(dir);
  if (error != 0) return what + " cannot be read: " + safe(dir) + looked_in(dir, true);
  if (status->kind != platform::FileKind::directory)
    return what + " is not a directory: " + safe(dir) + looked_in(dir);
  return std::nullopt;
}

// The home directory's part of the setup checks, its status in *home, and
// in *known whether that status is the home directory's (it is, unless the
// directory could not be looked at).
Problem home_problem(const RunConfig& config, platform::FileStatus* home, bool* known) {
  const std::string& home_dir = config.home;
  platform::FileStatus here;
  *known = false;
  // Only from here on does *home hold a real status. The caller compares the door with it even
  // when one of the later tests fails, which is why `known` is told separately from the result.
  if (Problem p = directory_problem("Home directory", home_dir, home)) return p;
  *known = true;
  // kolva.bat runs here and copies to the home directory: the two must be one.
  if (platform::ops.status(".", true, &here) != 0 || !platform::same_file(*home, here))
    return "Home directory is not the current directory: " + safe(home_dir) +
           looked_in(home_dir, false, "; the current directory is " + host_shown("."));
  // Asked last, once the directory is known to be the current one, so that the answer is about the
  // place where the run will create its files.
  if (!platform::ops.may_change(home_host(config).c_str()))
    return "Home directory does not let kolva create and delete files: " + safe(home_dir) +
           looked_in(home_dir, true);
  return std::nullopt;
}

}  // namespace

std::vector<std::string> setup_problems(const RunConfig& config, bool collect) {
  // A configuration that could not be read properly gives no directories to rely on, so its own
  // problem is the only one returned.
  if (config.problem) return {*config.problem};
  std::vector<std::string> problems;
  const std::string& home_dir = config.home;
  const std::string& door_dir = config.door;
  Problem home_spelling = spelling_problem("Home directory", home_dir);
  // Without the collection the door is not examined at all, not even its spelling, so a run that
  // only posts waiting files is not stopped by it.
  Problem door_spelling = collect ? spelling_problem("Door directory", door_dir) : std::nullopt;
  // The order matters: setup_problem and home_setup_problem report only the first entry, so the
  // home directory's spelling comes before the door's.
  for (const Problem& p : {home_spelling, door_spelling})
    if (p) problems.push_back(*p);
  // What follows a misspelt directory would only repeat it.
  platform::FileStatus home, door;
  bool home_known = false;
  // A problem with the home directory does not end the checks. The door is still examined, so that
  // --check can show both at once.
  if (!home_spelling)
    if (Problem p = home_problem(config, &home, &home_known)) problems.push_back(*p);
  if (!collect || door_spelling) return problems;
  if (Problem p = directory_problem("Door directory", door_dir, &door)) {
    problems.push_back(*p);
    return problems;
  }
  // The two are compared as files, not by name, so a different spelling or a link does not hide
  // that they are one. Collecting from the home directory would copy files onto themselves and
  // then delete them. Without a real home status there is nothing to compare.
  if (home_known && platform::same_file(door, home)) {
    problems.push_back("Door directory is the home directory: " + safe(door_dir) + looked_in(door_dir));
    return problems;
  }
  if (!platform::ops.may_change(door_host(config).c_str()))
    problems.push_back("Door directory does not let kolva delete files: " + safe(door_dir) +
                       looked_in(door_dir, true));
  // A trial of the note a run takes before its collection. The note itself is dropped; only the
  // problem met while making it counts.
  CollectionNote look;
  if (Problem p = note_collection(config, &look)) problems.push_back(*p);
  return problems;
}

std::optional<std::string> home_setup_problem(const RunConfig& config) {
  std::vector<std::string> problems = setup_problems(config, false);
  if (problems.empty()) return std::nullopt;
  return problems.front();
}

// A run stops at its first problem, so it takes the front of the list that --check shows in full.
std::optional<std::string> setup_problem(const RunConfig& config) {
  std::vector<std::string> problems = setup_problems(config, true);
  if (problems.empty()) return std::nullopt;
  return problems.front();
}

// Raises the problem instead of returning it, unlike the checks above; run_check catches it
// together with the other failures of reading the BBS.
void check_bbs_drive(const std::string& bbs_dir) {
  if (std::string var = platform::unmapped_drive(bbs_dir.c_str()); !var.empty())
    kolva::fail("BBS directory in SYSDAT2.DAT is on a drive that is not mapped, set %s: %s",
                  var.c_str(), safe(bbs_dir).c_str());
}

std::string batch_lines(const std::string& home, const std::string& door) {
  std::string h = home, d = door;
  // The order of the lines protects the messages. NUL is found in any directory that exists, so
  // the first test asks for the home directory itself. Files already waiting there end the batch,
  // since the copy would replace those of the same number. The door's files are deleted only after
  // SDMSG.* is seen in the home directory, so a copy that brought nothing deletes nothing.
  return "@echo off\n"
         "if not exist " + join_dos(h, "NUL") + " goto kolvaend\n"
         "if exist " + join_dos(h, "SDMSG.*") + " goto kolvaend\n"
         "if not exist " + join_dos(d, "SDMSG.*") + " goto kolvaend\n"
         "copy " + join_dos(d, "SDMSG.*") + " " + h + "\n"
         "if not exist " + join_dos(h, "SDMSG.*") + " goto kolvaend\n"
         "del " + join_dos(d, "SDMSG.*") + "\n"
         ":kolvaend\n";
}

int print_batch_lines(std::FILE* out, std::FILE* err) {
  std::optional<RunConfig> config = read_config();
  if (!config) {
    std::fprintf(err, "kolva: ERROR 1ST OPEN (%s)\n", kolva::about("kolva.cfg").c_str());
    return 1;
  }
  // Its fifth word is not needed here, only the directories.
  if (config->door.empty()) {
    std::fprintf(err, "kolva: %s\n", config->problem->c_str());
    return 1;
  }
  std::string problem;
  std::string home = emulator_path("Home directory", config->home, &problem);
  // The door is worked out only when the home directory succeeded; otherwise a second failure
  // would replace the first one's text in `problem`.
  std::string door = problem.empty() ? emulator_path("Door directory", config->door, &problem) : "";
  if (!problem.empty()) {
    std::fprintf(err, "kolva: %s\n", problem.c_str());
    return 1;
  }
  // Written only once both paths are known, so output redirected into a batch file is either
  // complete or empty.
  std::fputs(batch_lines(home, door).c_str(), out);
  return 0;
}

// Problems are gathered along the way and printed at the end; a failed part skips what depends on
// it and the report goes on. The result is an exit status: 0 when an import could run, 1
// otherwise.
int run_check(bool collect, std::FILE* out) {
  std::vector<std::string> problems;
  std::fprintf(out, "kolva --check in %s%s\n", safe(absolute_of(".")).c_str(),
               collect ? "" : " (--no-collect: the door is not looked at)");
  std::optional<RunConfig> read = read_config();
  if (!read) {
    problems.push_back("ERROR 1ST OPEN (" + kolva::about("kolva.cfg") + ")");
    std::fputs("kolva.cfg: cannot be read\n", out);
  }
  // An empty configuration stands in when kolva.cfg cannot be read, so that the parts which do not
  // need it, such as the drives and the BBS directory, are still reported.
  RunConfig config = read.value_or(RunConfig{});
  if (read) {
    // Done before setup_problems, the same order as in Importer::run, so the checks see the
    // configuration as a run would.
    build_sysop_name(config);
    std::string words;
    // Appended in two steps: g++ 12 with the hardening flags warns of an
    // overlap that cannot happen (-Wrestrict) in `"" + std::string`.
    for (const std::string& w : config.words) {
      if (!words.empty()) words += ' ';
      words += safe(w);
    }
    std::fprintf(out, "kolva.cfg: %zu word%s as read: %s\n", config.words.size(),
                 config.words.size() == 1 ? "" : "s", words.c_str());
    if (config.words_beyond > 0)
      std::fprintf(out, "  and %zu word%s after the fifth, which kolva does not read\n",
                   config.words_beyond, config.words_beyond == 1 ? "" : "s");
  }
  print_drives(out);
  // The door is the word after the home directory, so a filled door means that both are there. A
  // wrong conference number does not keep the directories from being shown.
  bool have_dirs = read && !config.door.empty();
  if (have_dirs) {
    std::fprintf(out, "Home directory: %s is %s\n", safe(config.home).c_str(),
                 safe(host_shown(config.home)).c_str());
    if (collect)
      std::fprintf(out, "Door directory: %s is %s\n", safe(config.door).c_str(),
                   safe(host_shown(config.door)).c_str());
  }
  if (read) {
    std::vector<std::string> found = setup_problems(config, collect);
    problems.insert(problems.end(), found.begin(), found.end());
  }
  // The BBS as a posting reads it, read-only.
  try {
    // Each step here needs the one before it, and a failure is raised. The handler below turns the
    // first one into a single problem, and the report continues with the waiting files.
    std::string bbs_dir = bbsdata::main_directory(bbsdata::read_sysdat2(bbsdata::Access::read_only));
    if (bbs_dir.size() > bbsdata::Base::directory_limit)
      kolva::fail("BBS directory too long in SYSDAT2.DAT");
    std::fprintf(out, "BBS directory: %s (SYSDAT2.DAT) is %s\n", safe(bbs_dir).c_str(),
                 safe(absolute_of(platform::host_path(bbs_dir.c_str()))).c_str());
    check_bbs_drive(bbs_dir);
    bbsdata::Base base(bbs_dir, bbsdata::Access::read_only);
    bbsdata::UserTables users = base.open_user_tables();
    std::uint16_t count = users.conference_count();
    // The conference can be looked up only when kolva.cfg gave a usable number; checked_conference
    // raises when that number is outside the BBS's conferences.
    if (read && !config.problem) {
      std::uint16_t conference = checked_conference(config.conference_number, count);
      bbsdata::MconfFile mconf = base.open_mconf();
      std::int32_t highest = bbsdata::highest_message_number(mconf.read(conference));
      std::fprintf(out, "Conference: conference %u of %u, highest number %ld\n",
                   static_cast<unsigned>(conference), static_cast<unsigned>(count),
                   static_cast<long>(highest));
    }
    std::string mwork = absolute_of(platform::host_path(base.path("MWORK").c_str()));
    std::fprintf(out, "BBS's MWORK: kolva may create files there: %s\n",
                 yes_no(platform::ops.may_change(mwork.c_str())));
    // A conference's files are made at its first posting, like MCONF.DAT.
    bool can_give = true;
    std::string mconf = platform::host_path(base.path("MWORK\\MCONF.DAT").c_str());
    // Besides the text to show, this tells through can_give whether kolva could pass on
    // MCONF.DAT's ownership; the test below depends on it.
    std::string like = platform::likeness_of(mconf.c_str(), platform::Likeness::group_and_mode,
                                             &can_give);
    std::fprintf(out, "New conference files get: %s (as MCONF.DAT)\n", safe(like).c_str());
    if (read && !config.problem && !can_give) {
      platform::FileStatus status;
      std::string ptr = platform::host_path(
          base.conference_path(static_cast<std::uint16_t>(config.conference_number), "PTR").c_str());
      // Only a conference whose PTR file is not there yet is affected, since its files would have
      // to be created at the first posting. With the file in place, being unable to give ownership
      // is no obstacle.
      if (platform::ops.status(ptr.c_str(), true, &status) != 0)
        problems.push_back(std::string("Unable to give ") + bbsdata::ptr_name +
                           " the ownership of MCONF.DAT (kolva runs as " + platform::user_name() +
                           ", outside MCONF.DAT's group)");
    }
  } catch (const kolva::Error& e) {
    problems.push_back(e.text());
  }
  if (read) {
    MessageFiles here = message_files_here();
    if (here.problem) problems.push_back(*here.problem);
    std::fprintf(out, "Waiting in the home directory: %s\n", names_of(here.numbers).c_str());
    if (collect && have_dirs) {
      DoorMessages door;
      // An empty result means the listing worked. A failed one only leaves these lines out and
      // adds no problem at this place.
      if (!list_door_messages(config, &door)) {
        std::vector<int> numbers;
        for (const auto& [n, f] : door) numbers.push_back(n);
        // Sorted here so that the list does not depend on the order in which the door's container
        // yields its entries.
        std::sort(numbers.begin(), numbers.end());
        std::fprintf(out, "Waiting in the door: %s\n", names_of(numbers).c_str());
        CollectionNote note;
        // The room can be judged only from a complete note. setup_problems makes the same note and
        // reports its failure, so a failure here is passed over and only the lack of room is
        // added.
        if (!note_collection(config, &note))
          if (std::optional<std::string> p = room_problem(note)) problems.push_back(*p);
      }
    }
  }
  std::fprintf(out, "kolva runs as %s\n", safe(platform::user_name()).c_str());
  if (have_dirs) {
    std::fprintf(out, "  may create and delete files in the home directory: %s\n",
                 yes_no(platform::ops.may_change(home_host(config).c_str())));
    if (collect)
      std::fprintf(out, "  may delete files in the door directory: %s\n",
                   yes_no(platform::ops.may_change(door_host(config).c_str())));
  }
  if (have_dirs) {
    // The call needs a place for this answer, but only the description it returns is shown.
    bool can_give = true;
    std::string home = home_host(config);
    std::fprintf(out, "Copies in the home directory get: %s\n",
                 safe(platform::likeness_of(home.c_str(), platform::Likeness::owner_as_root,
                                            &can_give)).c_str());
  }
  if (collect && have_dirs) {
    // Asked by taking it for a moment: a collector that meets it meanwhile
    // waits a second, as it would for any other.
    platform::HostLock lock;
    // A lock held by another import is a normal state, not a problem, since a run would wait for
    // it. An error of another kind means that a run could not take the lock either, and it counts
    // against the import.
    int error = platform::ops.lock_host_wide(
        door_host(config).c_str(), &lock);
    if (error == 0) {
      // Given back before anything is printed, to keep the time another collector might have to
      // wait as short as possible.
      lock.unlock();
      std::fputs("Door lock: free (one collector a door, whatever its home directory)\n", out);
    } else if (error == platform::error_sharing_violation) {
      std::fputs("Door lock: held: an import is collecting from this door now, a run waits its turn\n",
                 out);
    } else {
      std::fputs("Door lock: cannot be taken\n", out);
      problems.push_back("Unable to lock the door directory: " + safe(config.door));
    }
  }
  // One problem can show under two checks (an unreadable directory, say).
  std::vector<std::string> unique;
  // Whole texts are compared and the first of equal ones stays in its place, so the list keeps the
  // order of the checks. Problems that differ only in their details remain separate.
  for (const std::string& p : problems)
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
  std::fputs(unique.empty() ? "Problems: none\n" : "Problems:\n", out);
  for (const std::string& p : unique)
    std::fprintf(out, "  %s\n    fix: %s\n", safe(p).c_str(), fix_for(p).c_str());
  // Comes after the problems because it is advice only: nothing in it changes the verdict or the
  // exit status.
  emulator_view(out);
  std::fputs(unique.empty() ? "An import could run.\n" : "An import could not run.\n", out);
  return unique.empty() ? 0 : 1;
}

}  // namespace run
