// Running one command through the command interpreter on POSIX.
// When COMSPEC names a program, the command runs as "COMSPEC /C command",
// as DOS runs it. The line is passed as one argument and never to a shell.
// Without COMSPEC, or when it names no executable program, the caller is
// told to run the command with the built-in interpreter (run/interpreter),
// which knows the collection's few commands.
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform::host {

int run_command(const char* command) {
  std::fflush(stdout);
  const char* comspec = std::getenv("COMSPEC");
  if (comspec == nullptr || *comspec == '\0') return use_builtin_interpreter;
  std::string program = host_path(comspec);
  // A COMSPEC left over from a DOS setup names no program here.
  if (::access(program.c_str(), X_OK) != 0) return use_builtin_interpreter;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // kolva's own choice, not the interpreter's
    char slash_c[] = "/C";
    char* argv[] = {const_cast<char*>(program.c_str()), slash_c, const_cast<char*>(command),
                    nullptr};
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform::host
