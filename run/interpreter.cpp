// A small DOS command interpreter that runs kolva.bat on every host, so that
// the collection moves the door's files without ever losing one.
//
// It knows only what the collection script uses: cls, echo (off, on, text),
// copy and del with wildcards, rem, the @ prefix, output redirection with >
// and >>, and batch files run by name. Every path goes through command_path,
// as the collection's checks see the directories: on POSIX through the drive
// map, with case-insensitive names; on Windows as real Windows paths. A
// drive letter that is not mapped is refused rather than taken from the
// root directory. Every file operation goes through platform::ops. A line
// is never handed to a shell: an unknown command prints "Bad command or
// file name" and the script goes on.
#include "run/interpreter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/text.h"
#include "shareio/copy.h"
#include "shareio/reader.h"

namespace run {
namespace {

// A batch file that runs batch files: DOS passes control on each time; the
// bound stops a script that runs itself from looping for ever.
constexpr int max_batch_depth = 32;

struct Session {
  std::FILE* console = nullptr;
  bool echo = true;
  int depth = 0;
  // The sources that copies put in place whole, as they were when copied:
  // what del may delete.
  std::vector<platform::FileStatus> copied;
  CollectionPlan* plan = nullptr;  // the collection's, when the script is one
};

// Where a command writes: the console, a redirection file, or nowhere (NUL).
struct Out {
  std::FILE* console = nullptr;
  platform::File* file = nullptr;
  void put(const std::string& text) const {
    if (file != nullptr)
      platform::ops.write(text.data(), 1, text.size(), *file);
    else if (console != nullptr)
      std::fputs(text.c_str(), console);
  }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A DOS name as a host path, and a host path for the entries that take DOS
// paths.
std::string host_of(const std::string& dos) { return platform::command_path(dos.c_str()); }
std::string dos_of(const std::string& host) { return platform::dos_path_for(host); }
// A name in a host directory; a Windows directory may end in its separator.
std::string in_dir(const std::string& dir, const std::string& name) {
  bool ends = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
  return ends ? dir + name : dir + "/" + name;
}

std::string trim(std::string_view s) {
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && is_blank(s[a])) ++a;
  while (b > a && is_blank(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_blank(s[j])) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool match_part(std::string_view pattern, std::string_view name) {
  std::size_t i = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (i >= name.size()) {
      if (p == '?') continue;
      return false;
    }
    if (p != '?' && std::tolower(static_cast<unsigned char>(p)) !=
                        std::tolower(static_cast<unsigned char>(name[i])))
      return false;
    ++i;
  }
  return i == name.size();
}

void split_name(std::string_view s, std::string_view* base, std::string_view* ext) {
  std::size_t dot = s.rfind('.');
  *base = dot == std::string_view::npos ? s : s.substr(0, dot);
  *ext = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
}

platform::FileKind kind_of(const std::string& host, bool follow_link) {
  platform::FileStatus st;
  if (platform::ops.status(host.c_str(), follow_link, &st) != 0) return platform::FileKind::other;
  return st.kind;
}

bool is_directory(const std::string& host) {
  return kind_of(host, true) == platform::FileKind::directory;
}

// The files a DOS name or pattern stands for: the host directory, the DOS
// directory prefix as typed, and the matching regular files (never links)
// in sorted order.
struct Matches {
  std::string host_dir;
  std::string dos_prefix;
  std::vector<std::string> names;
  bool wildcard = false;
};

// With `whole_directory`, a directory's name stands for every file in it.
Matches find_files(const std::string& dos, bool whole_directory) {
  Matches m;
  std::size_t cut = dos.find_last_of("\\/");
  if (cut == std::string::npos && dos.size() >= 2 && dos[1] == ':') cut = 1;
  m.dos_prefix = cut == std::string::npos ? std::string() : dos.substr(0, cut + 1);
  std::string pattern = cut == std::string::npos ? dos : dos.substr(cut + 1);
  m.host_dir = m.dos_prefix.empty() ? "." : host_of(m.dos_prefix);
  m.wildcard = has_wildcard(pattern);
  if (whole_directory && !m.wildcard && is_directory(host_of(dos))) {
    m.host_dir = host_of(dos);
    m.dos_prefix = dos + "\\";
    pattern = "*.*";
    m.wildcard = true;
  }
  std::vector<std::string> entries;
  if (!platform::ops.list_directory(m.host_dir.c_str(), &entries)) return m;
  for (const std::string& name : entries) {
    if (!dos_match(pattern, name)) continue;
    if (kind_of(in_dir(m.host_dir, name), false) == platform::FileKind::regular)
      m.names.push_back(name);
  }
  std::sort(m.names.begin(), m.names.end());
  // An exact name wins over other spellings of it, as host_path prefers it.
  if (!m.wildcard && m.names.size() > 1) {
    auto exact = std::find(m.names.begin(), m.names.end(), pattern);
    if (exact != m.names.end()) m.names = {pattern};
    else m.names.resize(1);
  }
  return m;
}

// True, after saying so, when a path names a drive that is not mapped.
bool unmapped(const std::string& dos, const Out& out) {
  std::string var = platform::unmapped_drive(dos.c_str());
  if (var.empty()) return false;
  out.put("Drive not mapped, set " + var + " - " + dos + "\n");
  return true;
}

// Copies one file over `to` (a host path), keeping its time of last writing
// as DOS does, and notes it for del. Refuses to copy a file onto itself.
bool copy_one(Session& s, const std::string& from, const std::string& to, const Out& out,
              CollectionPlan::Entry* planned = nullptr) {
  platform::FileStatus src;
  platform::FileStatus dst;
  if (platform::ops.status(from.c_str(), false, &src) == 0 &&
      platform::ops.status(to.c_str(), true, &dst) == 0 && platform::same_file(src, dst)) {
    out.put("File cannot be copied onto itself\n");
    return false;
  }
  platform::FileStatus copied;
  const platform::FileStatus* expected = planned != nullptr ? &planned->noted : nullptr;
  switch (shareio::copy_file_keep_time(dos_of(from).c_str(), dos_of(to).c_str(), &copied, expected)) {
    case shareio::CopyResult::copied:
      s.copied.push_back(copied);
      if (planned != nullptr) {
        planned->copied = platform::ops.status(to.c_str(), false, &planned->copy) == 0;
        planned->home_name = to;
      }
      return true;
    case shareio::CopyResult::no_source:
    case shareio::CopyResult::not_regular:
      out.put("File not found - " + from + "\n");
      return false;
    case shareio::CopyResult::changed:
      out.put(planned != nullptr
                  ? "File changed since it was noted, left for the next collection - " + from + "\n"
                  : "File changed while it was copied - " + from + "\n");
      return false;
    case shareio::CopyResult::no_destination:
      out.put("File creation error - " + to + "\n");
      return false;
    case shareio::CopyResult::failed:
      break;
  }
  out.put("Copy failed - " + from + "\n");
  return false;
}

// Whether a host path names this directory now, by identity.
bool is_the_directory(const std::string& host, const platform::FileStatus& want) {
  platform::FileStatus st;
  return platform::ops.status(host.c_str(), true, &st) == 0 &&
         st.kind == platform::FileKind::directory && platform::same_file(st, want);
}

CollectionPlan::Entry* planned(Session& s, const std::string& name) {
  for (CollectionPlan::Entry& e : s.plan->files)
    if (e.name == name) return &e;
  return nullptr;
}

// Whether the door file, open as `door`, still holds what its copy holds,
// byte for byte: time stamps can be too coarse to show a change.
bool equals_its_copy(platform::File& door, const CollectionPlan::Entry& e) {
  platform::File copy = platform::ops.open(e.home_name.c_str(), "rbn", 0, nullptr);
  platform::FileStatus a, b;
  if (!door || !copy || platform::ops.file_status(door, &a) != 0 ||
      platform::ops.file_status(copy, &b) != 0 || !platform::same_file(a, e.noted) ||
      !platform::same_file_unchanged(b, e.copy) || a.size != b.size)
    return false;
  std::array<char, 16384> x, y;
  for (std::int64_t left = a.size; left > 0;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, x.size()));
    if (platform::ops.read(x.data(), 1, n, door) != n ||
        platform::ops.read(y.data(), 1, n, copy) != n || std::memcmp(x.data(), y.data(), n) != 0)
      return false;
    left -= static_cast<std::int64_t>(n);
  }
  return true;
}

// The whole of an open file into a new file (never one that is there).
bool write_out(platform::File& from, const std::string& name) {
  platform::File to = platform::ops.open(name.c_str(), "wbx", 0, nullptr);
  if (!to || !platform::ops.seek(from, 0, platform::Origin::start)) return false;
  std::array<char, 16384> buffer;
  for (;;) {
    std::size_t n = platform::ops.read(buffer.data(), 1, buffer.size(), from);
    if (n == 0) break;
    if (platform::ops.write(buffer.data(), 1, n, to) != n) return false;
  }
  return platform::ops.flush(to) == 0 && platform::ops.sync(to) == 0 && to.close() == 0;
}

// What the door wrote into a file between the comparison and its deletion
// lives on in the open file only: it goes back under its name, or where that
// is taken, beside the copy as NAME.part (NAME.part2, ...), never posted.
bool put_back(platform::File& door, const std::string& host, const std::string& name,
              const Out& out) {
  if (write_out(door, dos_of(host))) return true;
  for (int k = 1; k <= 999; ++k) {
    std::string aside = name + ".part" + (k == 1 ? std::string() : std::to_string(k));
    if (write_out(door, aside)) {
      out.put("Changed while it was deleted, kept as " + aside + " - " + host + "\n");
      return false;
    }
    platform::FileStatus st;
    if (platform::ops.status(aside.c_str(), false, &st) == platform::error_not_found) break;
  }
  out.put("Changed while it was deleted - " + host + "\n");
  return false;
}

// Deletes a door file of the plan once it is known to equal its copy.
void delete_planned(Session& s, const std::string& host, const std::string& shown,
                    const std::string& name, const Out& out) {
  CollectionPlan::Entry* e = planned(s, name);
  if (e == nullptr || !e->copied) {
    out.put("Copy failed, not deleted: " + shown + "\n");
    return;
  }
  platform::File door = platform::ops.open(dos_of(host).c_str(), "rbn", 0, nullptr);
  platform::FileStatus compared;
  if (!equals_its_copy(door, *e) || platform::ops.file_status(door, &compared) != 0) {
    out.put("Changed since its copy, not deleted: " + shown + "\n");
    return;
  }
  if (platform::ops.remove(dos_of(host).c_str()) != 0) {
    // Where the system removes no file that is open (Windows), it goes once
    // our handle has. A door still writing it holds it open and keeps it
    // from going; a write in the moment between the comparison and the
    // removal is not caught there.
    door.close();
    if (platform::ops.remove(dos_of(host).c_str()) != 0) return;
    e->deleted = true;
    return;
  }
  e->deleted = true;
  platform::FileStatus after;
  if (platform::ops.file_status(door, &after) == 0 &&
      platform::same_file_unchanged(after, compared))
    return;
  // Written to between the comparison and the deletion.
  e->deleted = false;
  e->returned = put_back(door, host, name, out);
}

std::vector<std::string> arguments(const std::vector<std::string>& w) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < w.size(); ++i)
    if (w[i][0] != '/') out.push_back(w[i]);  // switches such as /y or /b
  return out;
}

void command_copy(Session& s, const std::vector<std::string>& w, const Out& out) {
  std::vector<std::string> args = arguments(w);
  if (args.empty()) {
    out.put("Required parameter missing\n");
    return;
  }
  std::string target = args.size() > 1 ? args[1] : std::string(".");
  if (unmapped(args[0], out) || unmapped(target, out)) return;
  Matches m = find_files(args[0], true);
  if (m.names.empty()) {
    out.put("File not found - " + args[0] + "\n");
    out.put("        0 file(s) copied\n");
    return;
  }
  std::string target_host = host_of(target);
  bool into_dir = is_directory(target_host);
  if (!into_dir && has_wildcard(target)) {
    // "dir\*.*" keeps the names, in that directory.
    std::size_t cut = target.find_last_of("\\/");
    target_host = cut == std::string::npos ? "."
                                           : host_of(target.substr(0, cut + 1));
    into_dir = true;
  }
  // DOS would join several files into one of that name; a message would
  // then vanish into another.
  if (!into_dir && m.names.size() > 1) {
    out.put("Cannot copy several files onto one - " + target + "\n");
    out.put("        0 file(s) copied\n");
    return;
  }
  if (s.plan != nullptr) {
    if (!is_the_directory(m.host_dir, s.plan->door) || !into_dir ||
        !is_the_directory(target_host, s.plan->home)) {
      out.put("The collection copies only from the door into the home directory - " + args[0] +
              "\n");
      out.put("        0 file(s) copied\n");
      return;
    }
    std::erase_if(m.names, [&](const std::string& name) { return planned(s, name) == nullptr; });
  }
  int copied = 0;
  for (const std::string& name : m.names) {
    // The collection's copies go by name relative to the current
    // directory, which is the home directory that was checked.
    std::string to = s.plan != nullptr ? host_of(name)
                     : into_dir        ? host_of(in_dir(target_host, name))
                                       : target_host;
    if (m.wildcard) out.put(m.dos_prefix + name + "\n");
    CollectionPlan::Entry* entry = s.plan != nullptr ? planned(s, name) : nullptr;
    if (copy_one(s, in_dir(m.host_dir, name), to, out, entry)) ++copied;
  }
  char count[32];
  std::snprintf(count, sizeof count, "%9d file(s) copied\n", copied);
  out.put(count);
}

// A file that a copy of this session put in place whole, unchanged since.
bool copied_unchanged(const Session& s, const std::string& host) {
  platform::FileStatus now;
  if (platform::ops.status(host.c_str(), false, &now) != 0) return false;
  return std::any_of(s.copied.begin(), s.copied.end(), [&](const platform::FileStatus& c) {
    return platform::same_file_unchanged(c, now);
  });
}

void command_del(Session& s, const std::vector<std::string>& w, const Out& out) {
  std::vector<std::string> args = arguments(w);
  if (args.empty()) {
    out.put("Required parameter missing\n");
    return;
  }
  for (const std::string& arg : args) {
    if (unmapped(arg, out)) continue;
    // DOS asks before emptying a directory; this interpreter never asks,
    // so a directory's name deletes nothing.
    Matches m = find_files(arg, false);
    if (m.names.empty()) out.put("File not found\n");
    bool in_door = s.plan != nullptr && is_the_directory(m.host_dir, s.plan->door);
    bool in_home = s.plan != nullptr && !in_door && !m.wildcard &&
                   is_the_directory(m.host_dir, s.plan->home);
    if (s.plan != nullptr && !in_door && !in_home) {
      out.put("The collection deletes only in the door and its own files in the home directory - " +
              arg + "\n");
      continue;
    }
    for (const std::string& name : m.names) {
      std::string host = in_dir(m.host_dir, name);
      if (in_door) {
        delete_planned(s, host, m.dos_prefix + name, name, out);
        continue;
      }
      if (in_home) {
        platform::ops.remove(dos_of(host_of(name)).c_str());
        continue;
      }
      if (m.wildcard && !copied_unchanged(s, host)) {
        out.put("Copy failed, not deleted: " + m.dos_prefix + name + "\n");
        continue;
      }
      platform::ops.remove(dos_of(host).c_str());
    }
  }
}

void command_echo(Session& s, std::string_view line, const Out& out) {
  // The text is everything after the one blank that follows the word.
  std::string_view text = line.size() > 5 ? line.substr(5) : std::string_view{};
  std::string word = lower_ascii(trim(text));
  if (word == "off" || word == "on") {
    s.echo = word == "on";
  } else if (word.empty()) {
    out.put(s.echo ? "ECHO is on\n" : "ECHO is off\n");
  } else {
    out.put(std::string(text) + "\n");
  }
}

bool execute(Session& s, const std::string& raw, bool in_batch);

// The lines of a batch file, read whole before any runs (it may delete
// itself), with DOS text conventions.
std::vector<std::string> batch_lines(const std::string& host) {
  std::vector<std::string> lines;
  shareio::TextReader reader(dos_of(host).c_str());
  std::string line;
  std::array<char, 512> piece;
  while (reader.get_line(piece.data(), static_cast<std::int16_t>(piece.size()))) {
    line += piece.data();
    if (line.back() != '\n') continue;
    line.pop_back();
    lines.push_back(line);
    line.clear();
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void run_batch(Session& s, const std::string& host) {
  if (s.depth >= max_batch_depth) return;
  std::vector<std::string> lines = batch_lines(host);
  ++s.depth;
  for (const std::string& line : lines)
    // Running another batch file passes control to it for good.
    if (execute(s, line, true)) break;
  --s.depth;
}

// The batch file a command word names: the word itself when it ends in .bat,
// else the word with .bat added. Empty when there is none.
std::string batch_for(const std::string& word) {
  std::string name = lower_ascii(word).ends_with(".bat") ? word : word + ".bat";
  if (!platform::unmapped_drive(name.c_str()).empty()) return {};
  std::string host = host_of(name);
  return kind_of(host, false) == platform::FileKind::regular ? host : std::string();
}

// The host directory a DOS path's file lies in.
std::string directory_of(const std::string& dos) {
  std::string host = platform::host_path(dos.c_str());
  std::size_t cut = host.find_last_of("/\\");
  return cut == std::string::npos ? std::string(".") : cut == 0 ? std::string("/") : host.substr(0, cut);
}

// Takes ">FILE" or ">>FILE" out of the line.
std::string take_redirection(std::string& line, bool* append) {
  std::size_t at = line.find('>');
  if (at == std::string::npos) return {};
  *append = at + 1 < line.size() && line[at + 1] == '>';
  std::size_t start = at + (*append ? 2 : 1);
  while (start < line.size() && is_blank(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !is_blank(line[end]) && line[end] != '>') ++end;
  std::string target = line.substr(start, end - start);
  line = line.substr(0, at) + line.substr(end);
  return target;
}

bool is_nul(const std::string& target) {
  std::string l = lower_ascii(target);
  return l == "nul" || l == "nul:";
}

// Returns true when the line passed control to a batch file.
bool execute(Session& s, const std::string& raw, bool in_batch) {
  std::string line = trim(raw);
  bool quiet = !line.empty() && line[0] == '@';
  if (quiet) line = trim(std::string_view(line).substr(1));
  if (line.empty()) return false;
  Out console{s.console, nullptr};
  if (in_batch && s.echo && !quiet) console.put("\n>" + line + "\n");
  bool append = false;
  std::string target = take_redirection(line, &append);
  line = trim(line);
  Out out = console;
  platform::File redirected;
  if (!target.empty()) {
    // A redirected command writes a DOS text file: its line ends become CR LF.
    out.console = nullptr;
    if (!is_nul(target)) {
      if (unmapped(target, console)) return false;
      std::string dos_target = dos_of(host_of(target));
      redirected = platform::ops.open(dos_target.c_str(), append ? "a" : "w", 0, nullptr);
      if (redirected && platform::ops.take_after(redirected, directory_of(target).c_str(),
                                                 platform::Likeness::owner_as_root) != 0) {
        redirected.close();
        platform::ops.remove(dos_target.c_str());
      }
      if (!redirected) {
        console.put("File creation error\n");
        return false;
      }
      out.file = &redirected;
    }
  }
  std::vector<std::string> w = words(line);
  std::string verb = w.empty() ? std::string() : lower_ascii(w[0]);
  bool chained = false;
  if (verb.empty() || verb == "rem") {
  } else if (verb == "cls") {
    out.put("\x1b[2J\x1b[H");
  } else if (verb == "echo") {
    command_echo(s, line, out);
  } else if (verb == "copy") {
    command_copy(s, w, out);
  } else if (verb == "del" || verb == "erase") {
    command_del(s, w, out);
  } else if (std::string batch = batch_for(w[0]); !batch.empty()) {
    run_batch(s, batch);
    chained = true;
  } else {
    out.put("Bad command or file name\n");
  }
  redirected.close();
  std::fflush(s.console);
  return chained;
}

}  // namespace

bool dos_match(std::string_view pattern, std::string_view name) {
  std::string_view pattern_base, pattern_ext, name_base, name_ext;
  split_name(pattern, &pattern_base, &pattern_ext);
  split_name(name, &name_base, &name_ext);
  return match_part(pattern_base, name_base) && match_part(pattern_ext, name_ext);
}

int interpret(const char* command, std::FILE* console, CollectionPlan* plan) {
  Session s;
  s.console = console;
  s.plan = plan;
  if (plan != nullptr) plan->ran = true;
  execute(s, command, false);
  std::fflush(console);
  return 0;
}

}  // namespace run
