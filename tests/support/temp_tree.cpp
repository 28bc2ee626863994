/*
 * Gives a test a directory of its own that is deleted with the TempTree object, along with helpers
 * to make, read and extend files and to count open descriptors. The file helpers take paths as
 * given, so at() is what places a file inside the tree. Reading and writing throw when a file
 * cannot be opened.
 */
#include "tests/support/temp_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

TempTree::TempTree(bool enter) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/kolva-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable copy with its own NUL.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
  if (enter) {
    // Stays empty when the tree is not entered, which tells the destructor that there is no
    // directory to go back to.
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
  }
}

TempTree::~TempTree() {
  std::error_code ec;
  // The directory is left before it is removed, since Windows refuses to delete a process's
  // current directory. The error codes keep a failure here from throwing out of the destructor.
  if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempTree::at(const std::string& relative) const { return path_ + "/" + relative; }

Bytes patterned(std::size_t n, unsigned seed) {
  Bytes b(n);
  // The high bit is set in each byte, and the low seven repeat after 128 bytes. With seed 5 the
  // first two are 0x85 and 0xAA (37 + 5 = 42 = 0x2A).
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x80 | ((i * 37 + seed) & 0x7F));
  return b;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
  Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

void append_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
  // A failed open leaves the stream failed through the output above, so this one check covers
  // both.
  if (!out) throw std::runtime_error("cannot append to " + path);
}

void append_file(const std::string& path, const Bytes& bytes) {
  append_file(path, std::string(bytes.begin(), bytes.end()));
}

bool file_exists(const std::string& path) {
  struct stat st;
  // True for a directory as well as for a file.
  return ::stat(path.c_str(), &st) == 0;
}

void make_dir(const std::string& path) { std::filesystem::create_directories(path); }

#ifdef _WIN32
namespace {
// A descriptor out of use is no fault here: asked of, it only answers -1.
void ignore_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {}
}  // namespace
#endif

int open_descriptors() {
  int count = 0;
#ifdef _WIN32
  // The default handler may end the process when given an unused descriptor, so it is replaced for
  // the loop only.
  _invalid_parameter_handler previous = ::_set_invalid_parameter_handler(ignore_parameter);
  for (int fd = 0; fd < 2048; ++fd)
    if (::_get_osfhandle(fd) != -1) ++count;
  ::_set_invalid_parameter_handler(previous);
#else
  for (int fd = 0; fd < 4096; ++fd)
    if (::fcntl(fd, F_GETFD) != -1) ++count;
#endif
  return count;
}

}  // namespace testsupport
