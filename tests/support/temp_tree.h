// Temporary directory trees for tests, and file helpers.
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
// Adds `text` (or `bytes`) at the end of the file, making it when missing.
void append_file(const std::string& path, const std::string& text);
void append_file(const std::string& path, const Bytes& bytes);
bool file_exists(const std::string& path);
void make_dir(const std::string& path);

// The file descriptors of the C library this process holds open: the same
// count before and after a piece of work shows that it left no file open.
int open_descriptors();

}  // namespace testsupport
