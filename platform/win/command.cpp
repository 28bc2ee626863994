// Running one command through the command interpreter on Windows. The C
// run-time's system() starts the program named by COMSPEC (cmd.exe) with
// "/c command", as DOS did, so kolva.bat and "cls" run as they stand.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/host.h"

namespace platform::host {

int run_command(const char* command) {
  // The banner must stand on the screen before the script prints.
  std::fflush(stdout);
  if (std::system(nullptr) == 0) return -1;  // no interpreter to be found
  return std::system(command);
}

// COMSPEC /c command with NUL for its input and output, in a hidden console
// of its own, which Ctrl-C, Ctrl-Break and the closing of kolva's console
// never reach: a collection, once begun, runs to its end.
int run_command_quietly(const char* command) {
  std::fflush(stdout);
  char comspec[MAX_PATH + 1];
  DWORD n = ::GetEnvironmentVariableA("COMSPEC", comspec, sizeof comspec);
  if (n == 0 || n > MAX_PATH) return -1;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE null = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, OPEN_EXISTING, 0, nullptr);
  if (null == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOA start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = null;
  start.hStdOutput = null;
  start.hStdError = null;
  PROCESS_INFORMATION process{};
  std::string line = std::string("\"") + comspec + "\" /c " + command;
  BOOL started = ::CreateProcessA(comspec, line.data(), nullptr, nullptr, TRUE,
                                  CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                                  &start, &process);
  ::CloseHandle(null);
  if (!started) return -1;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  bool known = ::GetExitCodeProcess(process.hProcess, &code) != 0;
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return known ? static_cast<int>(code) : -1;
}

}  // namespace platform::host
