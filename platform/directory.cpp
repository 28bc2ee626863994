// Listing a directory, for both hosts: the standard library's directory
// iteration over the mapped host path.
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace platform {

std::vector<std::string> list_directory(const char* dos_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(host_path(dos_dir), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

}  // namespace platform
