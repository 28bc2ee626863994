/*
 * Forks with the child's standard output sent into a pipe, and reads that to its end before
 * waiting, so a full pipe cannot block both.
 */
#include "tests/support/child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

ChildResult run_in_child(const std::function<void()>& body) {
  ChildResult result;
  int fds[2];
  if (::pipe(fds) != 0) return result;
  // Text still buffered here would be copied by fork() and appear in the caught output.
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    body();
    std::exit(0);
  }
  ::close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) result.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

}  // namespace testsupport
