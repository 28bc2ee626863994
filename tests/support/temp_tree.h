// Temporary directory trees for tests, file helpers, and an error hook that
// throws the reported text back to the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under TMPDIR (or /tmp), removed with everything in it
// when the object dies. With `enter`, it is also the current directory until
// then.
class TempTree {
 public:
  explicit TempTree(bool enter = false);
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string at(const std::string& relative) const;

 private:
  std::string path_;
  std::string previous_;
};

// n bytes, every one 0x80 or above and each unlike its neighbours, so that a
// field written at the wrong offset or a byte not written back shows.
Bytes patterned(std::size_t n, unsigned seed);

Bytes read_file(const std::string& path);
std::string read_text(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
void make_dir(const std::string& path);

// Thrown by `throwing_hook` with the formatted report.
struct HookError {
  std::string text;
};
void throwing_hook(const char* format, ...);

// Installs `throwing_hook` as bbsdata::error_hook for the guard's lifetime.
struct HookGuard {
  HookGuard();
  ~HookGuard();
  HookGuard(const HookGuard&) = delete;
  HookGuard& operator=(const HookGuard&) = delete;
};

}  // namespace testsupport
