// The process's own surroundings on Windows: its environment, its current
// directory and the user it runs as.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform {

bool set_environment(const char* name, const std::string& value) {
  return ::_putenv_s(name, value.c_str()) == 0;
}

std::string change_directory(const std::string& host_dir) {
  if (::SetCurrentDirectoryA(host_dir.c_str())) return {};
  return host::error_text(static_cast<long>(::GetLastError()), true);
}

std::string user_name() {
  char name[257];
  DWORD size = sizeof name;
  if (!::GetUserNameA(name, &size)) return "this user";
  return name;
}

// Windows keeps no owners and permission bits of the kind kolva copies.
std::string likeness_of(const char*, Likeness, bool* can_give) {
  *can_give = true;
  return "what Windows gives a new file there";
}

}  // namespace platform
