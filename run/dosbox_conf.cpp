// The emulator's configuration, read the way the emulator itself runs it:
// [autoexec] line by line as a batch file, each MOUNT as its parser takes
// it (options anywhere, a quoted path, `~`, -pr for a path relative to the
// configuration file), a drive already mounted refused until `mount -u`.
// Whatever could change a drive out of kolva's sight (a disk image, an
// overlay, a batch file, a condition, a jump) is named, and a drive it
// touches is dropped: a wrong map would post into another tree.
#include "run/dosbox_conf.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace run {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The words of a command line; a double-quoted stretch is one word without
// its quotes, as the emulator's command line reader takes it.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    std::string word;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
      if (line[i] == '"') {
        std::size_t end = line.find('"', i + 1);
        if (end == std::string_view::npos) end = line.size();
        word.append(line.substr(i + 1, end - i - 1));
        i = end + 1;
      } else {
        word.push_back(line[i++]);
      }
    }
    words.push_back(word);
  }
  return words;
}

// The command's own name: "Z:\MOUNT.COM" is "mount".
std::string command_name(const std::string& word) {
  std::string name = lower(word);
  std::size_t slash = name.find_last_of("\\/:");
  if (slash != std::string::npos && !(slash == 1 && name.size() == 2)) name.erase(0, slash + 1);
  for (const char* ext : {".com", ".exe"})
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ext) == 0) name.erase(name.size() - 4);
  return name;
}

bool drive_word(const std::string& word, char* letter) {
  if (word.empty() || word.size() > 2 || !std::isalpha(static_cast<unsigned char>(word[0])))
    return false;
  if (word.size() == 2 && word[1] != ':') return false;
  *letter = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
  return true;
}

bool absolute(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}

// The emulator's own commands and programs, which mount nothing; any other
// bare name may be a batch file.
bool harmless(const std::string& name) {
  static const char* const names[] = {
      "echo", "cls", "rem", "set", "path", "cd", "chdir", "md", "mkdir", "rd", "rmdir", "del",
      "erase", "copy", "dir", "type", "ren", "rename", "choice", "shift", "pause", "lh",
      "loadhigh", "date", "time", "ver", "vol", "attrib", "config", "keyb", "mem", "mixer",
      "loadfix", "rescan", "intro", "ipx", "ipxnet", "cpu", "prompt", "ls", "help", "move",
      "deltree", "xcopy", "more", "label", "cycles", "vesamoed", "ctty", "break", "verify"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return name == n; });
}

// MOUNT's options that take a value, and those that stand alone.
bool option_takes_value(const std::string& o) {
  static const char* const names[] = {"-t", "-label", "-size", "-freesize", "-z", "-u",
                                      "-usecd", "-o", "-ide", "-fs", "-chs"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return o == n; });
}
bool option_alone(const std::string& o) {
  static const char* const names[] = {"-pr", "-ro", "-q", "-nocachedir", "-cd", "-ioctl",
                                      "-noioctl", "-aspi", "-ioctl_dx", "-ioctl_dio",
                                      "-ioctl_mci", "-nl", "-nocd", "-rw"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return o == n; });
}

class Reader {
 public:
  Reader(const std::string& conf_dir, const std::string& home, Emulator emulator)
      : conf_dir_(conf_dir), home_(home), emulator_(emulator) {}

  void line(int number, std::string_view text) {
    number_ = number;
    text_ = std::string(text);
    std::vector<std::string> words = words_of(text);
    if (words.empty()) return;
    std::string first = words[0];
    if (first[0] == '@') first.erase(0, 1);
    if (first.empty()) {
      words.erase(words.begin());
      if (words.empty()) return;
      first = words[0];
    }
    if (first[0] == ':') return;  // a label
    std::string name = command_name(first);
    if (text.find('%') != std::string_view::npos && (name == "mount" || name == "imgmount"))
      return unfollowed("a variable, which the emulator fills in as it runs");
    if (name == "mount") return mount(words);
    if (name == "imgmount") return image(words);
    if (name == "subst") return drop_first_drive(words, "SUBST makes a drive of a directory of another drive");
    if (name == "if") return condition(words);
    if (name == "goto") return unfollowed("a jump: the lines may not run in the order written");
    if (name == "call") return unfollowed("a batch file: any mount it makes is not followed");
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bat") == 0)
      return unfollowed("a batch file: any mount it makes is not followed");
    if (name == "exit") {
      ended_ = true;
      return;
    }
    char letter = 0;
    if (drive_word(first, &letter) && first.size() == 2) return;  // "c:" changes drive
    // A program with its extension (TRIBBS.EXE) is no batch file.
    std::string base = lower(first);
    base.erase(0, std::min(base.size(), base.find_last_of("\\/:") + 1));
    if (base.find('.') != std::string::npos || harmless(name)) return;
    unfollowed("runs " + first + ", a program or a batch file: any mount it makes is not followed");
  }

  bool ended() const { return ended_; }
  DosboxConf& conf() { return conf_; }

 private:
  void unfollowed(const std::string& why) {
    conf_.unfollowed.push_back("line " + std::to_string(number_) + ": " + std::string(trim(text_)) +
                               ": " + why);
  }
  void drop(char letter) { conf_.drives.erase(letter); }

  void drop_first_drive(const std::vector<std::string>& words, const std::string& why) {
    for (std::size_t i = 1; i < words.size(); ++i) {
      char letter = 0;
      if (words[i][0] != '-' && drive_word(words[i], &letter)) {
        drop(letter);
        break;
      }
    }
    unfollowed(why);
  }

  void image(const std::vector<std::string>& words) {
    drop_first_drive(words, "a disk image, not a host directory");
  }

  void condition(const std::vector<std::string>& words) {
    for (const std::string& w : words) {
      std::string n = command_name(w);
      if (n == "mount" || n == "imgmount" || n == "call" || n == "subst" ||
          (n.size() > 4 && n.compare(n.size() - 4, 4, ".bat") == 0))
        return unfollowed("a mount or batch file under a condition, which only the run decides");
    }
  }

  void mount(const std::vector<std::string>& words) {
    std::vector<std::string> positional;
    std::string type = "dir";
    bool relative_to_conf = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w.size() < 2 || w[0] != '-') {
        positional.push_back(w);
        continue;
      }
      std::string o = lower(w);
      if (option_takes_value(o)) {
        if (i + 1 >= words.size()) return unfollowed("option " + w + " without its value");
        std::string value = words[++i];
        if (o == "-t") type = lower(value);
        if (o == "-u") {
          char letter = 0;
          if (drive_word(value, &letter)) drop(letter);
          return;  // MOUNT does nothing else with -u
        }
      } else if (option_alone(o)) {
        if (o == "-pr") relative_to_conf = true;
      } else {
        return unfollowed("option " + w + ", which kolva does not know");
      }
    }
    if (positional.empty()) return;  // lists the drives
    char letter = 0;
    if (!drive_word(positional[0], &letter)) return unfollowed("no drive letter where MOUNT wants one");
    if (positional.size() < 2) return;  // MOUNT shows its help
    if (positional.size() > 2)
      return unfollowed("more words than a drive and a directory: a directory with spaces needs quotes");
    if (type == "overlay") {
      drop(letter);
      return unfollowed("an overlay: DOS sees two directories as drive " + std::string(1, letter) + ":");
    }
    if (type != "dir" && type != "floppy" && type != "cdrom")
      return unfollowed("a drive of type " + type + ", not a host directory");
    if (auto held = conf_.drives.find(letter); held != conf_.drives.end())
      return unfollowed("drive " + std::string(1, letter) + ": is already mounted by line " +
                        std::to_string(held->second.line) +
                        ", and the emulator refuses a second mount until mount -u " +
                        std::string(1, letter));
    std::string path = positional[1];
    if (path[0] == '~') {
      if (path.size() > 1 && path[1] != '/' && path[1] != '\\')
        return unfollowed("another user's home directory");
      if (home_.empty()) return unfollowed("~ with no home directory known");
      path = home_ + path.substr(1);
    } else if (!absolute(path)) {
      if (!relative_to_conf)
        return unfollowed("a relative directory, which the emulator takes from the directory it "
                          "was started in: write it in full, or add -pr to take it from the "
                          "configuration file's directory");
      // DOSBox 0.74 ignores -pr (tried: it took the directory it was
      // started in); DOSBox-X and Staging take the configuration's.
      if (emulator_ != Emulator::dosbox_x && emulator_ != Emulator::staging)
        return unfollowed("a relative directory with -pr, which only DOSBox-X and DOSBox Staging "
                          "take from the configuration file's directory: write it in full");
      path = conf_dir_ + "/" + path;
    }
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\') &&
           !(path.size() == 3 && path[1] == ':'))
      path.pop_back();
    conf_.drives[letter] = MountedDrive{path, number_, std::string(trim(text_))};
  }

  std::string conf_dir_;
  std::string home_;
  Emulator emulator_;
  DosboxConf conf_;
  int number_ = 0;
  std::string text_;
  bool ended_ = false;
};

// The emulator and its version from the opening comment: "# This is the
// configuration file for DOSBox-X 2026.08.02. (Please use ...)".
void read_emulator(std::string_view comment, DosboxConf& conf) {
  static const std::string_view intro = "configuration file for ";
  std::size_t at = lower(comment).find(intro);
  if (at == std::string::npos) return;
  std::string rest(trim(comment.substr(at + intro.size())));
  std::string l = lower(rest);
  std::size_t name_length = 0;
  if (l.rfind("dosbox-x", 0) == 0) {
    conf.emulator = Emulator::dosbox_x;
    name_length = 8;
  } else if (l.rfind("dosbox staging", 0) == 0) {
    conf.emulator = Emulator::staging;
    name_length = 14;
  } else if (l.rfind("dosbox", 0) == 0) {
    conf.emulator = Emulator::dosbox;
    name_length = 6;
  } else {
    return;
  }
  std::vector<std::string> after = words_of(rest.substr(name_length));
  if (after.empty()) return;
  std::string v = after[0];
  v.erase(std::remove_if(v.begin(), v.end(), [](char c) { return c == '(' || c == ')'; }), v.end());
  while (!v.empty() && (v.back() == '.' || v.back() == ',')) v.pop_back();
  if (!v.empty() && std::isdigit(static_cast<unsigned char>(v[0]))) conf.version = v;
}

}  // namespace

std::string emulator_name(Emulator emulator) {
  switch (emulator) {
    case Emulator::dosbox: return "DOSBox";
    case Emulator::dosbox_x: return "DOSBox-X";
    case Emulator::staging: return "DOSBox Staging";
    case Emulator::unknown: break;
  }
  return "an emulator the file does not name";
}

namespace {

// One pass over the file: the emulator and [dos]'s settings, and with
// `reader` the [autoexec] lines.
void read_sections(std::string_view text, DosboxConf& head, Reader* reader) {
  Emulator emulator = Emulator::unknown;
  std::string version;
  std::optional<std::string> share, tries;
  std::string section;
  bool first_comment = true;
  int number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    std::string_view line = trim(raw);
    if (line.empty()) continue;
    if (line[0] == '#' || line[0] == '%') {
      if (first_comment) {
        DosboxConf head;
        read_emulator(line, head);
        emulator = head.emulator;
        version = head.version;
      }
      first_comment = false;
      continue;
    }
    first_comment = false;
    if (line.front() == '[' && line.back() == ']') {
      section = lower(trim(line.substr(1, line.size() - 2)));
      continue;
    }
    if (section == "autoexec") {
      if (reader != nullptr && !reader->ended()) reader->line(number, line);
      continue;
    }
    if (section != "dos") continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key = lower(trim(line.substr(0, equals)));
    std::string value(trim(line.substr(equals + 1)));
    if (key == "share") share = value;
    if (key == "file access tries") tries = value;
  }
  head.emulator = emulator;
  head.version = version;
  // Only DOSBox-X has these settings: a file without the opening comment
  // that holds them is one of its own.
  if (head.emulator == Emulator::unknown && (share || tries)) head.emulator = Emulator::dosbox_x;
  head.share = share;
  head.file_access_tries = tries;
}

}  // namespace

DosboxConf parse_dosbox_conf(std::string_view text, const std::string& conf_dir,
                             const std::string& home) {
  // What the mount lines mean depends on the emulator, which the file may
  // tell only after them.
  DosboxConf head;
  read_sections(text, head, nullptr);
  Reader reader(conf_dir, home, head.emulator);
  DosboxConf ignored;
  read_sections(text, ignored, &reader);
  DosboxConf conf = std::move(reader.conf());
  conf.emulator = head.emulator;
  conf.version = head.version;
  conf.share = head.share;
  conf.file_access_tries = head.file_access_tries;
  return conf;
}

}  // namespace run
