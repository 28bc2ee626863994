// Programs started by the tests as processes of their own, on POSIX and on
// Windows: run to their end within a time limit, or left running in the
// background to be waited for, asked to stop, interrupted or killed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A program to start: its arguments, its working directory, the variables
// to set (or, without a value, to remove) in its environment, and a time
// limit for launch. With `as_nobody` (POSIX) it runs as the user nobody, via
// setpriv.
struct Launch {
  std::string program;
  std::vector<std::string> args;
  std::string dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  bool as_nobody = false;
  unsigned seconds = 300;
  // POSIX: a descriptor of this process (a pipe's end) to be its standard
  // output in place of the file; -1 for the file.
  int out_fd = -1;
};

struct Ran {
  int status = -1;         // exit status; -1 when it did not exit by itself
  bool timed_out = false;  // stopped at its time limit
  std::string out;         // standard output (and standard error, without err_file)
  std::string err;         // standard error, with err_file
};

// Starts the program with its standard output in `out_file` and its
// standard error in `err_file` (or in `out_file` too, when empty), waits for
// it at most its time limit, killing it there, and reads its output back.
Ran launch(const Launch& what, const std::string& out_file, const std::string& err_file = "");

// A program running as a process of its own.
class Process {
 public:
  // Starts it; its streams go as with launch. The time limit is not used.
  Process(const Launch& what, const std::string& out_file, const std::string& err_file = "");
  ~Process();  // kills it when it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool started() const;
  // Waits up to `ms` for the end; its exit status, or -1 while it runs
  // (and -2 when it was ended by a signal or killed).
  int wait(unsigned ms);
  // Asks it to stop as the host's service manager or its user would:
  // SIGTERM on POSIX, Ctrl-Break on Windows.
  void request_stop();
  // SIGINT on POSIX (Ctrl-C at a terminal), Ctrl-C on Windows.
  void interrupt();
  // Ends it at once, as a crash or a power loss would.
  void kill();
  // What it has written so far ("" before it has opened its files).
  std::string out() const;
  std::string err() const;

 private:
  std::string out_file_;
  std::string err_file_;
  bool running_ = false;
  int status_ = -1;
#ifdef _WIN32
  void* process_ = nullptr;
  unsigned long id_ = 0;
#else
  int pid_ = -1;
#endif
};

// A path as the host's own programs take it: on Windows absolute, with
// backslashes; on POSIX as it stands.
std::string native_path(const std::string& path);

// Pauses this thread.
void sleep_ms(unsigned ms);
// Milliseconds on a clock that only goes forward.
std::int64_t now_ms();

}  // namespace testsupport
