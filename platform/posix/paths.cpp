// DOS path mapping on POSIX: backslashes, drive letters and case-insensitive
// names, as a DOS emulator presents a host directory to DOS programs.
// Never creates anything; only looks at what exists.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `name` ignoring ASCII case, or `name`
// itself when there is none. An exact match is preferred, so a tree holding
// both README and readme keeps them apart.
std::string match_component(const std::string& dir, const std::string& name) {
  std::string exact = dir.empty() ? name : (dir == "/" ? "/" + name : dir + "/" + name);
  if (name == "." || name == ".." || exists(exact)) return exact;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return exact;
  std::string found;
  while (struct dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  if (found.empty()) return exact;
  return dir.empty() ? found : (dir == "/" ? "/" + found : dir + "/" + found);
}

}  // namespace

std::string host_path(const char* dos_path) {
  std::string rest = dos_path;
  std::string base;  // empty: the current directory
  if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':') {
    std::string var = "DOS_DRIVE_";
    var += static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    const char* mapped = std::getenv(var.c_str());
    base = (mapped != nullptr && *mapped != '\0') ? mapped : "/";
    rest.erase(0, 2);
  } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    base = "/";
  }
  // Strip a trailing slash of a mapped drive so components join cleanly.
  while (base.size() > 1 && base.back() == '/') base.pop_back();

  std::string path = base;
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t j = rest.find_first_of("\\/", i);
    if (j == std::string::npos) j = rest.size();
    std::string component = rest.substr(i, j - i);
    if (!component.empty()) path = match_component(path, component);
    i = j + 1;
  }
  // Returned rather than assigned: g++ 12 warns of an overlap that cannot
  // happen (-Wrestrict) in `path = "."` once this function is inlined.
  return path.empty() ? std::string(".") : path;
}

std::string command_path(const char* dos_path) { return host_path(dos_path); }

// Mapping a host path again finds the same file: every component exists as
// spelled (or is created so), and a host path has no drive letter.
std::string dos_path_for(const std::string& host) { return host; }

std::string unmapped_drive(const char* dos_path) {
  if (!std::isalpha(static_cast<unsigned char>(dos_path[0])) || dos_path[1] != ':') return {};
  std::string var = "DOS_DRIVE_";
  var += static_cast<char>(std::toupper(static_cast<unsigned char>(dos_path[0])));
  const char* mapped = std::getenv(var.c_str());
  return mapped != nullptr && *mapped != '\0' ? std::string() : var;
}

}  // namespace platform
