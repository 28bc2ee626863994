// Stand-in for <sys/wait.h> in the Windows build of the tests: there are no
// child processes to wait for (see posix_compat.h), so waitpid always fails.
#pragma once

#include "posix_compat.h"

#define WIFEXITED(status) (((status) & 0x7f) == 0)
#define WEXITSTATUS(status) (((status) >> 8) & 0xff)
#define WIFSIGNALED(status) (((status) & 0x7f) != 0 && ((status) & 0x7f) != 0x7f)
#define WTERMSIG(status) ((status) & 0x7f)
