// What both hosts share: listing a directory through the standard library,
// comparing file identities, the current directory, the HostLock that
// holds a directory's name, and reading the environment.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/host.h"
#include "platform/platform.h"

namespace platform {

std::optional<std::string> get_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool list_entries(const char* host_dir, std::vector<std::string>* names) {
  names->clear();
  std::error_code ec;
  std::filesystem::directory_iterator it(host_dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    names->push_back(it->path().filename().string());
  return !ec;
}

bool same_file(const FileStatus& a, const FileStatus& b) {
  return a.volume == b.volume && a.index == b.index;
}

bool same_file_unchanged(const FileStatus& a, const FileStatus& b) {
  return same_file(a, b) && a.kind == b.kind && a.size == b.size &&
         a.written.seconds == b.written.seconds && a.written.nanoseconds == b.written.nanoseconds;
}

std::string current_directory() {
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path(ec);
  return ec ? std::string(".") : here.string();
}

HostLock& HostLock::operator=(HostLock&& other) noexcept {
  if (this != &other) {
    unlock();
    native_ = std::exchange(other.native_, none);
  }
  return *this;
}

HostLock::~HostLock() { unlock(); }

void HostLock::unlock() {
  if (native_ != none) ops.unlock_host_wide(*this);
}

}  // namespace platform
