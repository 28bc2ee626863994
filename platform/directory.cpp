// What both hosts share: listing a directory through the standard library,
// deleting many files at once, comparing file identities, the current
// directory, the HostLock that holds a directory's name, and reading the
// environment.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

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

void remove_many(const std::vector<std::string>& host_paths, std::vector<int>* results) {
  results->assign(host_paths.size(), -1);
  // A helper for every four files, up to eight: each takes every k-th
  // file, so the first files go first whatever the share.
  constexpr std::size_t files_per_helper = 4;
  constexpr std::size_t helpers_limit = 8;
  std::size_t parts = std::clamp<std::size_t>(host_paths.size() / files_per_helper, 1, helpers_limit);
  auto remove_part = [&host_paths, results, parts](std::size_t k) {
    for (std::size_t i = k; i < host_paths.size(); i += parts)
      (*results)[i] = host::remove_path(host_paths[i].c_str());
  };
  std::vector<std::jthread> helpers;  // joined when they go
  for (std::size_t k = 1; k < parts; ++k) {
    try {
      helpers.emplace_back(remove_part, k);
    } catch (const std::system_error&) {
      remove_part(k);  // no thread: this part is done here
    }
  }
  remove_part(0);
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
