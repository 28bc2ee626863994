// Shared pieces of the reliability tests. Programs are started with fork and
// execve, with everything the child needs built before the fork, so that
// several test threads can start them at once.
#include "tests/reliability/reliability.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/bbs_image.h"

#ifndef TBMSG_PROGRAM
#error "TBMSG_PROGRAM must name the tbmsg program"
#endif

extern char** environ;

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// The pointers lead into the given strings, so the vector must outlive them unchanged. The closing
// nullptr is the end mark execve needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Reads both pipes to their ends without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    // Waits without a limit of its own; the alarm set in the child bounds the run.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, including a hang-up without data, because only a read of 0
      // bytes shows the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe does not wake the loop again.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

void lay_out(const std::string& root) {
  testsupport::write_tree(root, sample::standard_bbs());
  std::ofstream(root + "/KOLVA/kolva.cfg", std::ios::binary) << "bob SMITH C:\\KOLVA C:\\DOOR 1\r\n";
}

Outcome run_in_tree(const std::string& root, const std::vector<std::string>& argv,
                    unsigned seconds) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string s = *e;
    // An inherited DOS_DRIVE_C is dropped because the tree's own is added below, and two entries
    // of one name would be ambiguous.
    if (s.rfind("COMSPEC=", 0) == 0 || s.rfind("DOS_DRIVE_C=", 0) == 0) continue;
    env.push_back(s);
  }
  env.push_back("DOS_DRIVE_C=" + root);
  std::vector<char*> arg_p = pointers(args);
  std::vector<char*> env_p = pointers(env);
  std::string home = root + "/KOLVA";
  int out_pipe[2];
  int err_pipe[2];
  Outcome o;
  // Close-on-exec keeps programs started by other threads from holding these write ends, which
  // would delay the end drain waits for. The dup2 copies do not carry the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return o;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return o;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // 126 marks a missing KOLVA directory and 127 a program that could not be started.
    if (::chdir(home.c_str()) != 0) ::_exit(126);
    ::alarm(seconds);  // survives the exec: a hung run is killed
    ::execve(arg_p[0], arg_p.data(), env_p.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Must come before waitpid: a child blocked on a full pipe would never exit.
  drain(out_pipe[0], err_pipe[0], o.out, o.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
  // Death by another signal leaves this false, with status still -1.
  o.timed_out = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
  return o;
}

bool Check::has(const std::string& kind) const {
  // Matches the exact bytes, so a blank after the colon would hide the kind.
  return json.find("\"kind\":\"" + kind + "\"") != std::string::npos;
}

Check tbmsg_check(const std::string& root) {
  Outcome o = run_in_tree(root, {TBMSG_PROGRAM, "--json", "check"});
  Check c;
  c.status = o.status;
  // Error text follows the JSON, so this suits a text search, not a parser.
  c.json = o.out + o.err;
  return c;
}


}  // namespace testsupport
