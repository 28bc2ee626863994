// lzss: a filter over the compressed text form of conference text entries.
// `lzss -c` compresses standard input to standard output, `lzss -d` expands.
// Input is at most 65535 bytes, as the codec's callers hand it; longer input
// is refused with exit status 2, as are unknown options. Exit status 1 when
// the result cannot be written.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/text_codec.h"

namespace {

constexpr std::size_t max_input = 65535;
// What TriBBS gives for a text that runs into the expander's limit: a space
// and two NULs. The filter gives the same.
constexpr std::array<std::uint8_t, 3> limit_text = {0x20, 0x00, 0x00};

int usage() {
  std::fputs("usage: lzss -c | -d  (standard input to standard output)\n", stderr);
  return 2;
}

// Reads all of standard input; false when it holds more than max_input bytes.
bool read_input(std::vector<std::uint8_t>& input) {
  input.resize(max_input + 1);
  std::size_t have = 0;
  while (have < input.size()) {
    std::size_t n = std::fread(input.data() + have, 1, input.size() - have, stdin);
    if (n == 0) break;
    have += n;
  }
  input.resize(have);
  return have <= max_input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return usage();
  bool compress = std::strcmp(argv[1], "-c") == 0;
  if (!compress && std::strcmp(argv[1], "-d") != 0) return usage();

  std::vector<std::uint8_t> input;
  if (!read_input(input)) {
    std::fputs("lzss: input longer than 65535 bytes\n", stderr);
    return 2;
  }
  if (std::ferror(stdin)) {
    std::fputs("lzss: cannot read standard input\n", stderr);
    return 1;
  }
  std::vector<std::uint8_t> work(codec::compress_work_size);
  std::vector<std::uint8_t> output;
  codec::Result r;
  auto length = static_cast<std::uint16_t>(input.size());
  if (compress) {
    output.resize(codec::max_compressed_size(input.size()));
    r = codec::compress(input.data(), length, output.data(), output.size(), work.data(),
                        work.size());
  } else {
    output.resize(codec::expand_destination_size);
    r = codec::expand(input.data(), length, output.data(), output.size(), work.data(),
                      work.size());
    if (r.status == codec::Status::limit) {
      std::copy(limit_text.begin(), limit_text.end(), output.begin());
      r.length = limit_text.size();
    }
  }
  std::size_t n = r.length;
  if (std::fwrite(output.data(), 1, n, stdout) != n || std::fflush(stdout) != 0) {
    std::fputs("lzss: cannot write standard output\n", stderr);
    return 1;
  }
  return 0;
}
