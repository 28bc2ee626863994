// A small DOS command interpreter for POSIX hosts without COMSPEC, so that
// the importer's collection script really moves the door's files on Linux.
//
// It knows only what the importer's scripts use: cls, echo (off, on, text),
// copy with wildcards, del with wildcards, rem, the @ prefix, output
// redirection with > and >>, and batch files run by name. Every path goes
// through host_path, so DOS paths, drive letters and case-insensitive names
// work as they do for the rest of the system. A line is never handed to a
// shell: an unknown command prints "Bad command or file name" and the script
// goes on. It runs in-process and never waits for input.
#include "platform/posix/interpreter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace platform::posix {
namespace {

// A batch file that runs batch files: DOS passes control on each time; the
// bound stops a script that runs itself from looping for ever.
constexpr int max_batch_depth = 32;

struct Session {
  std::FILE* console;
  bool echo = true;
  int depth = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trim(std::string_view s) {
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && is_blank(s[a])) ++a;
  while (b > a && is_blank(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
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

struct Stat {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  struct stat st {};
};

Stat stat_of(const std::string& path) {
  Stat s;
  if (::stat(path.c_str(), &s.st) != 0) return s;
  s.exists = true;
  s.regular = S_ISREG(s.st.st_mode);
  s.directory = S_ISDIR(s.st.st_mode);
  return s;
}

// The files a DOS name or pattern stands for: the host directory, the DOS
// directory prefix as typed, and the matching names in sorted order.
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
  m.host_dir = m.dos_prefix.empty() ? "." : host_path(m.dos_prefix.c_str());
  m.wildcard = has_wildcard(pattern);
  if (whole_directory && !m.wildcard && stat_of(host_path(dos.c_str())).directory) {
    m.host_dir = host_path(dos.c_str());
    m.dos_prefix = dos + "\\";
    pattern = "*.*";
    m.wildcard = true;
  }
  DIR* d = ::opendir(m.host_dir.c_str());
  if (d == nullptr) return m;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || !dos_match(pattern, name)) continue;
    if (stat_of(m.host_dir + "/" + name).regular) m.names.push_back(name);
  }
  ::closedir(d);
  std::sort(m.names.begin(), m.names.end());
  // An exact name wins over other spellings of it, as host_path prefers it.
  if (!m.wildcard && m.names.size() > 1) {
    auto exact = std::find(m.names.begin(), m.names.end(), pattern);
    if (exact != m.names.end()) m.names = {pattern};
    else m.names.resize(1);
  }
  return m;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// Appends the file at `from` to the open descriptor `to`.
bool append_file(const std::string& from, int to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::vector<char> buffer(65536);
  bool ok = true;
  for (;;) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!write_all(to, buffer.data(), static_cast<std::size_t>(got))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  return ok;
}

// Copies one file over `to`, keeping its time of last writing as DOS does.
// Refuses to copy a file onto itself, which would empty it.
bool copy_one(const std::string& from, const std::string& to, std::FILE* console) {
  Stat src = stat_of(from);
  Stat dst = stat_of(to);
  if (dst.exists && dst.st.st_dev == src.st.st_dev && dst.st.st_ino == src.st.st_ino) {
    std::fputs("File cannot be copied onto itself\n", console);
    return false;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    std::fputs("File creation error\n", console);
    return false;
  }
  bool ok = append_file(from, out);
  if (ok) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = src.st.st_mtim;
    ::futimens(out, times);
    // The collection script deletes the door's file next: the copy must be
    // on the disk first.
    ok = ::fsync(out) == 0;
  }
  ::close(out);
  return ok;
}

std::vector<std::string> arguments(const std::vector<std::string>& w) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < w.size(); ++i)
    if (w[i][0] != '/') out.push_back(w[i]);  // switches such as /y or /b
  return out;
}

void command_copy(const std::vector<std::string>& w, std::FILE* console) {
  std::vector<std::string> args = arguments(w);
  if (args.empty()) {
    std::fputs("Required parameter missing\n", console);
    return;
  }
  Matches m = find_files(args[0], true);
  if (m.names.empty()) {
    std::fprintf(console, "File not found - %s\n", args[0].c_str());
    std::fprintf(console, "%9d file(s) copied\n", 0);
    return;
  }
  std::string target = args.size() > 1 ? args[1] : std::string(".");
  std::string target_host = host_path(target.c_str());
  bool into_dir = stat_of(target_host).directory;
  if (!into_dir && has_wildcard(target)) {
    // "dir\*.*" keeps the names, in that directory.
    std::size_t cut = target.find_last_of("\\/");
    target_host = cut == std::string::npos ? "." : host_path(target.substr(0, cut + 1).c_str());
    into_dir = true;
  }
  int copied = 0;
  if (into_dir || m.names.size() == 1) {
    for (const std::string& name : m.names) {
      std::string to = into_dir ? host_path((target_host + "/" + name).c_str()) : target_host;
      if (m.wildcard) std::fprintf(console, "%s%s\n", m.dos_prefix.c_str(), name.c_str());
      if (copy_one(m.host_dir + "/" + name, to, console)) ++copied;
    }
  } else {
    // Several files onto one name: DOS joins them into it.
    int out = ::open(target_host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
      std::fputs("File creation error\n", console);
    } else {
      bool ok = true;
      for (const std::string& name : m.names) {
        std::fprintf(console, "%s%s\n", m.dos_prefix.c_str(), name.c_str());
        ok = append_file(m.host_dir + "/" + name, out) && ok;
      }
      ::close(out);
      copied = ok ? 1 : 0;
    }
  }
  std::fprintf(console, "%9d file(s) copied\n", copied);
}

void command_del(const std::vector<std::string>& w, std::FILE* console) {
  std::vector<std::string> args = arguments(w);
  if (args.empty()) {
    std::fputs("Required parameter missing\n", console);
    return;
  }
  for (const std::string& arg : args) {
    // DOS asks before emptying a directory; this interpreter never asks,
    // so a directory's name deletes nothing.
    Matches m = find_files(arg, false);
    if (m.names.empty()) std::fputs("File not found\n", console);
    for (const std::string& name : m.names) ::unlink((m.host_dir + "/" + name).c_str());
  }
}

void command_echo(Session& s, std::string_view line, std::FILE* console) {
  // The text is everything after the one blank that follows the word.
  std::string_view text = line.size() > 5 ? line.substr(5) : std::string_view{};
  std::string word = lower(trim(text));
  if (word == "off" || word == "on") {
    s.echo = word == "on";
  } else if (word.empty()) {
    std::fputs(s.echo ? "ECHO is on\n" : "ECHO is off\n", console);
  } else {
    std::fprintf(console, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
}

bool execute(Session& s, const std::string& raw, bool in_batch);

// Runs a batch file; its lines are read with DOS text conventions.
void run_batch(Session& s, const std::string& host) {
  if (s.depth >= max_batch_depth) return;
  std::FILE* file = posix::open(host.c_str(), "r", 0, nullptr);
  if (file == nullptr) return;
  std::string text;
  std::array<char, 4096> chunk;
  std::size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) text.append(chunk.data(), got);
  posix::close(file);
  ++s.depth;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Running another batch file passes control to it for good.
    if (execute(s, text.substr(start, end - start), true)) break;
    start = end + 1;
  }
  --s.depth;
}

// The batch file a command word names: the word itself when it ends in .bat,
// else the word with .bat added. Empty when there is none.
std::string batch_for(const std::string& word) {
  std::string name = lower(word).ends_with(".bat") ? word : word + ".bat";
  std::string host = host_path(name.c_str());
  return stat_of(host).regular ? host : std::string();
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
  std::string l = lower(target);
  return l == "nul" || l == "nul:";
}

// A redirected command writes a DOS text file: its line ends become CR LF.
std::FILE* open_output(const std::string& target, bool append) {
  if (is_nul(target)) return std::fopen("/dev/null", "w");
  return posix::open(target.c_str(), append ? "a" : "w", 0, nullptr);
}

// Returns true when the line passed control to a batch file.
bool execute(Session& s, const std::string& raw, bool in_batch) {
  std::string line = trim(raw);
  bool quiet = !line.empty() && line[0] == '@';
  if (quiet) line = trim(std::string_view(line).substr(1));
  if (line.empty()) return false;
  if (in_batch && s.echo && !quiet) std::fprintf(s.console, "\n>%s\n", line.c_str());
  bool append = false;
  std::string target = take_redirection(line, &append);
  line = trim(line);
  std::FILE* console = s.console;
  if (!target.empty()) {
    console = open_output(target, append);
    if (console == nullptr) {
      std::fputs("File creation error\n", s.console);
      return false;
    }
  }
  std::vector<std::string> w = words(line);
  std::string verb = w.empty() ? std::string() : lower(w[0]);
  bool chained = false;
  if (verb.empty() || verb == "rem") {
  } else if (verb == "cls") {
    std::fputs("\x1b[2J\x1b[H", console);
  } else if (verb == "echo") {
    command_echo(s, line, console);
  } else if (verb == "copy") {
    command_copy(w, console);
  } else if (verb == "del" || verb == "erase") {
    command_del(w, console);
  } else if (std::string batch = batch_for(w[0]); !batch.empty()) {
    run_batch(s, batch);
    chained = true;
  } else {
    std::fputs("Bad command or file name\n", console);
  }
  std::fflush(console);
  if (console != s.console) {
    if (is_nul(target))
      std::fclose(console);
    else
      posix::close(console);
  }
  return chained;
}

}  // namespace

bool dos_match(std::string_view pattern, std::string_view name) {
  std::string_view pattern_base, pattern_ext, name_base, name_ext;
  split_name(pattern, &pattern_base, &pattern_ext);
  split_name(name, &name_base, &name_ext);
  return match_part(pattern_base, name_base) && match_part(pattern_ext, name_ext);
}

int interpret(const char* command, std::FILE* console) {
  Session s{console};
  execute(s, command, false);
  std::fflush(console);
  return 0;
}

}  // namespace platform::posix
