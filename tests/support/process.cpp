/*
 * Starts a child program with its output normally going to files, which can be read while it runs
 * and after it has ended. The constructor starts the child; waiting, signalling and killing then
 * go by running_, and the final result is kept in status_. Once running_ is false the child has
 * been collected and those calls do nothing more to it, which matters on POSIX because its pid may
 * by then belong to another process. launch puts the steps together into one run with a time
 * limit.
 */
#include "tests/support/process.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsupport {

namespace {

// A file the child may not have made yet reads as empty.
std::string read_if_there(const std::string& path) {
  // When the open fails, streaming the buffer adds no characters and only marks s as failed, so
  // the result is an empty string and no exception.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

void sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

#ifdef _WIN32

std::string native_path(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  char full[MAX_PATH];
  // A path that cannot be resolved, or does not fit in MAX_PATH, comes back with only its slashes
  // turned.
  return ::_fullpath(full, p.c_str(), sizeof full) != nullptr ? std::string(full) : p;
}

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The environment block of this process with the launch's changes; names
// compared without case, as Windows does.
std::string environment_block(const Launch& what) {
  std::map<std::string, std::string> entries;  // by upper-case name: "Name=value"
  char* block = ::GetEnvironmentStringsA();
  for (char* p = block; *p != '\0'; p += std::strlen(p) + 1) {
    std::string entry = p;
    // Searching from index 1 keeps such a name whole: "=C:=C:\work" is split at the second '=',
    // giving the name "=C:".
    std::size_t eq = entry.find('=', 1);  // names of drives' directories begin with '='
    if (eq != std::string::npos) entries[upper(entry.substr(0, eq))] = entry;
  }
  ::FreeEnvironmentStringsA(block);
  for (const auto& [name, value] : what.env) {
    if (value)
      entries[upper(name)] = name + "=" + *value;
    else
      entries.erase(upper(name));
  }
  std::string out;
  // Each entry ends with its own NUL, and one more NUL after the last ends the block.
  for (const auto& [key, entry] : entries) out += entry + '\0';
  return out + '\0';
}

HANDLE open_output(const std::string& path) {
  // TRUE makes the handle inheritable; without it the child could not use it as a standard stream.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileA(native_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Process::Process(const Launch& what, const std::string& out_file, const std::string& err_file)
    : out_file_(out_file), err_file_(err_file) {
  HANDLE out = open_output(out_file);
  // With no err_file both streams share one handle and so one file position, which makes their
  // text follow on instead of overwriting each other.
  HANDLE err = err_file.empty() ? out : open_output(err_file);
  STARTUPINFOA info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  info.hStdOutput = out;
  info.hStdError = err;
  PROCESS_INFORMATION pi{};
  std::string program = native_path(what.program);
  std::string command = "\"" + program + "\"";
  for (const std::string& a : what.args) command += " \"" + a + "\"";
  std::string env = environment_block(what);
  std::string dir = native_path(what.dir);
  // A group of its own: Ctrl-Break can be sent to it alone.
  if (out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
      ::CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_NEW_PROCESS_GROUP, env.data(), dir.c_str(), &info, &pi)) {
    process_ = pi.hProcess;
    id_ = pi.dwProcessId;
    ::CloseHandle(pi.hThread);
    running_ = true;
  }
  // The child holds its own inherited handles, so this process gives up its copies whether or not
  // the start succeeded. A shared handle is closed once.
  if (err != out && err != INVALID_HANDLE_VALUE) ::CloseHandle(err);
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
}

Process::~Process() {
  if (running_) kill();
  if (process_ != nullptr) ::CloseHandle(static_cast<HANDLE>(process_));
}

bool Process::started() const { return process_ != nullptr; }

int Process::wait(unsigned ms) {
  if (!running_) return status_;
  if (::WaitForSingleObject(static_cast<HANDLE>(process_), ms) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
  running_ = false;
  status_ = static_cast<int>(code);
  return status_;
}

void Process::request_stop() {
  // The child was made the root of a new process group, so its process id is also the group id
  // wanted here.
  if (running_) ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_);
}

void Process::interrupt() {
  if (running_) ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, id_);
}

void Process::kill() {
  if (!running_) return;
  ::TerminateProcess(static_cast<HANDLE>(process_), 255);
  ::WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
  running_ = false;
  status_ = -2;
}

#else

std::string native_path(const std::string& path) { return path; }

Process::Process(const Launch& what, const std::string& out_file, const std::string& err_file)
    : out_file_(out_file), err_file_(err_file) {
  std::vector<std::string> argv;
  if (what.as_nobody)
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.push_back(what.program);
  argv.insert(argv.end(), what.args.begin(), what.args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // The directory changes before the files are opened and the program is run, so relative paths
    // are taken from what.dir here, while out() and err() read from this process's own directory.
    // Absolute paths mean the same in both. Leaving by _exit keeps the child from running this
    // process's exit handlers or flushing its copied stdio buffers.
    if (::chdir(what.dir.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : what.env) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    int out = what.out_fd >= 0 ? what.out_fd : ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = err_file.empty() ? out : ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) ::_exit(126);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  // Only a failed fork counts as not started. A child that could not set itself up ends with
  // status 126, and one whose exec failed with 127, both seen through wait.
  running_ = pid_ > 0;
}

Process::~Process() {
  if (running_) kill();
}

bool Process::started() const { return pid_ > 0; }

// Polls without blocking every 5 ms until the deadline. The child is asked before the clock is, so
// wait(0) still notices one that has already ended; wait(12) looks at about 0, 5, 10 and 15 ms and
// then returns -1.
int Process::wait(unsigned ms) {
  std::int64_t end = now_ms() + ms;
  while (running_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      running_ = false;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      break;
    }
    if (now_ms() >= end) return -1;
    sleep_ms(5);
  }
  return status_;
}

void Process::request_stop() {
  if (running_) ::kill(pid_, SIGTERM);
}

void Process::interrupt() {
  if (running_) ::kill(pid_, SIGINT);
}

void Process::kill() {
  if (!running_) return;
  ::kill(pid_, SIGKILL);
  // Collecting the killed child here keeps it from staying behind as a zombie.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  running_ = false;
  status_ = -2;
}

#endif

std::string Process::out() const { return read_if_there(out_file_); }
std::string Process::err() const { return err_file_.empty() ? std::string() : read_if_there(err_file_); }

Ran launch(const Launch& what, const std::string& out_file, const std::string& err_file) {
  Ran r;
  {
    Process p(what, out_file, err_file);
    int status = p.wait(what.seconds * 1000);
    // wait also gives -1 at once for a program that never started, since status_ still has its
    // first value; started() keeps that from being reported as a timeout.
    if (status == -1 && p.started()) {
      p.kill();
      r.timed_out = true;
    }
    // An end by signal or kill (-2) is folded into -1, so timed_out is what tells a time limit
    // from other abnormal ends.
    r.status = status >= 0 ? status : -1;
    r.out = p.out();
    r.err = p.err();
  }
  return r;
}

}  // namespace testsupport
