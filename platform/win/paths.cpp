// DOS paths on Windows are native paths: the file system ignores case by
// itself and drive letters are real. Slashes become backslashes. A drive
// "X:" is taken elsewhere only when DOS_DRIVE_X names a directory, as on
// POSIX: for a tree laid out as some DOS machine saw it.
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace platform {

std::string host_path(const char* dos_path) {
  std::string path = dos_path;
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    std::string var = "DOS_DRIVE_";
    var += static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    const char* mapped = std::getenv(var.c_str());
    if (mapped != nullptr && *mapped != '\0') {
      std::string base = mapped;
      while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
      std::string rest = path.substr(2);
      path = base;
      if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') path += '\\';
      path += rest;
    }
  }
  for (char& c : path)
    if (c == '/') c = '\\';
  return path.empty() ? std::string(".") : path;
}

std::string command_path(const char* dos_path) {
  std::string path = dos_path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path.empty() ? std::string(".") : path;
}

std::string unmapped_drive(const char*) { return {}; }

// The file system matches case itself: there is nothing to keep.
PathCache::PathCache() = default;
PathCache::~PathCache() = default;

std::string dos_path_for(const std::string& host) {
  if (host_path(host.c_str()) == command_path(host.c_str())) return host;
  char full[MAX_PATH];
  if (::_fullpath(full, host.c_str(), sizeof full) == nullptr) return host;
  return std::string("\\\\?\\") + full;
}

}  // namespace platform
