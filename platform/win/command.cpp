// Running one command through the command interpreter on Windows. The C
// run-time's system() starts the program named by COMSPEC (cmd.exe) with
// "/c command", as DOS did, so "cls" clears the console as it stands.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/host.h"

namespace platform::host {

int run_command(const char* command) {
  // The banner must stand on the screen before the script prints.
  std::fflush(stdout);
  if (std::system(nullptr) == 0) return -1;  // no interpreter to be found
  return std::system(command);
}

}  // namespace platform::host
