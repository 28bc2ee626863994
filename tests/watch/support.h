// What the tests of kolva left unattended share: a scratch tree holding a
// small TriBBS system, the importer's home directory and a door directory;
// the real kolva program started as a process of its own (waited for, asked
// to stop, or killed); and the message base read back by its documented
// offsets, with what is wrong in it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace watchtest {

#ifdef _WIN32
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

// Messages in conference 1 of the tree before any import; the first new
// one is numbered 42.
constexpr std::size_t messages_before = 3;
constexpr std::int32_t first_new_number = 42;

// A fresh tree under TMPDIR (or the host's temporary folder), removed with
// everything in it when the object goes: TRIBBS (the BBS), KOLVA (the home
// directory: SYSDAT2.DAT, NODE.DAT, kolva.cfg) and DOOR.
class Tree {
 public:
  Tree();
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  const std::string& root() const { return root_; }
  std::string at(const std::string& relative) const { return root_ + "/" + relative; }
  std::string home(const std::string& name = "") const { return at("KOLVA/" + name); }
  std::string door(const std::string& name = "") const { return at("DOOR/" + name); }
  // kolva.cfg naming the tree's KOLVA and DOOR as the host reaches them.
  void write_config() const;
  // The environment a run in this tree needs (POSIX: drive C: on the root,
  // no COMSPEC, so the built-in interpreter runs kolva.bat).
  std::vector<std::pair<std::string, std::optional<std::string>>> environment() const;

 private:
  std::string root_;
};

void write_file(const std::string& path, const std::string& bytes);
void append_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// The names in a directory.
std::set<std::string> names_in(const std::string& dir);
// The sdmsg.* names in a directory.
std::set<std::string> message_names_in(const std::string& dir);
// Pauses this thread.
void sleep_ms(unsigned ms);
// Milliseconds on a clock that only goes forward.
std::int64_t now_ms();

// A message of the door's kind that no other message has: "PLAYERn x",
// then its lines.
std::string message_text(int n, int lines = 2);

// One run of a program to its end: its status (-1 when it did not end
// within the limit and was killed) and what it wrote.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

struct Start {
  std::string program;
  std::vector<std::string> args;
  std::string dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::string out_file;  // where its standard output and error go
  std::string err_file;
};

// A program running as a process of its own.
class Process {
 public:
  explicit Process(const Start& start);
  ~Process();  // kills it when it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool started() const;
  // Waits up to `ms` for the end; its exit status, or -1 while it runs
  // (and -2 when it was ended by a signal).
  int wait(unsigned ms);
  // Asks it to stop as the host's service manager or its user would:
  // SIGTERM on POSIX, Ctrl-Break on Windows.
  void request_stop();
  // SIGINT on POSIX (Ctrl-C at a terminal), Ctrl-C on Windows.
  void interrupt();
  // Ends it at once, as a crash or a power loss would.
  void kill();
  std::string out() const;
  std::string err() const;

 private:
  Start start_;
  bool running_ = false;
  int status_ = -1;
#ifdef _WIN32
  void* process_ = nullptr;
  unsigned long id_ = 0;
#else
  int pid_ = -1;
#endif
};

// Starts a program and waits for its end, at most `seconds`.
Ran run_program(const Start& start, unsigned seconds = 120);

// One message of conference 1 as the base holds it.
struct Posted {
  std::int32_t number = 0;
  std::string to_name;
  std::string text;  // the plain body, each line followed by a NUL
  std::uint16_t stored = 0;  // the text entry's bytes
  bool compressed = false;
};

// The messages of conference 1 past those the tree began with, in record
// order, and everything found wrong with the conference's files: headers
// and index records that disagree, numbers not following each other, a
// highest number in MCONF.DAT other than the last header's, a text entry
// that cannot be read back.
struct Base {
  std::vector<Posted> posted;
  std::vector<std::string> faults;
};
Base read_base(const Tree& tree);

// The body kolva stores for a DOS text: each line followed by a NUL, an
// empty line as " ".
std::string body_of(const std::string& dos_text);

// Lines of a program's output, without carriage returns.
std::vector<std::string> lines_of(const std::string& text);
// Whether `line` is a log line: "YYYY-MM-DD HH:MM:SS " then `rest_pattern`
// (an ECMAScript regular expression for the rest).
bool log_line(const std::string& line, const std::string& rest_pattern);

}  // namespace watchtest
