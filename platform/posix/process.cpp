// The process's own surroundings on POSIX: its environment, its current
// directory and the user it runs as.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform {

std::optional<std::string> get_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool set_environment(const char* name, const std::string& value) {
  return ::setenv(name, value.c_str(), 1) == 0;
}

std::string change_directory(const std::string& host_dir) {
  if (::chdir(host_dir.c_str()) == 0) return {};
  return host::error_text(errno, false);
}

std::string user_name() {
  uid_t uid = ::geteuid();
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  std::string id = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return id;
  return std::string(found->pw_name) + " (" + id + ")";
}

}  // namespace platform
