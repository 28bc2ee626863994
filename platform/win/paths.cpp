// DOS paths on Windows are native paths already: drive letters are real and
// the file system ignores case by itself. Only slashes become backslashes.
#include <string>

#include "platform/platform.h"

namespace platform {

std::string host_path(const char* dos_path) {
  std::string path = dos_path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path.empty() ? std::string(".") : path;
}

}  // namespace platform
