// Fuzz target: compress, then expand. The first two bytes choose a room for
// the bounded compressor, the rest is the text. The stream must equal the
// step-by-step oracle's, expand back to the text (or to the limit text once
// the text reaches 36864 bytes), and the bounded compressor must give the
// same stream when it fits and write nothing past its room.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/lzss.h"
#include "tests/support/reference_lzss.h"

namespace {

void check_bounded(const std::vector<std::uint8_t>& text, const std::vector<std::uint8_t>& stream,
                   std::size_t room, std::vector<std::uint8_t>& work) {
  std::vector<std::uint8_t> out(room);  // exactly the room: a byte past it is seen
  std::uint32_t n = codec::lzss_compress_bounded(
      text.data(), static_cast<std::uint16_t>(text.size()), out.data(), room, work.data());
  if (stream.size() <= room) {
    if (n != stream.size() || !std::equal(stream.begin(), stream.end(), out.begin())) std::abort();
  } else if (n != codec::lzss_overflow) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t wanted_room = static_cast<std::size_t>(data[0] | (data[1] << 8));
  std::vector<std::uint8_t> text(data + 2, data + std::min<std::size_t>(size, 65535 + 2));
  auto length = static_cast<std::uint16_t>(text.size());

  std::vector<std::uint8_t> work(codec::compress_work_size);
  std::vector<std::uint8_t> stream(codec::max_compressed_size(text.size()));
  std::vector<std::uint8_t> oracle(stream.size());
  std::uint32_t n = codec::lzss_compress(text.data(), length, stream.data(), work.data());
  std::uint32_t m = testsupport::reference_lzss_compress(text.data(), length, oracle.data(), work.data());
  if (n > stream.size() || n != m || stream != oracle) std::abort();
  stream.resize(n);

  std::vector<std::uint8_t> plain(codec::expand_destination_size);
  std::uint32_t back = codec::lzss_expand(stream.data(), static_cast<std::uint16_t>(n),
                                          plain.data(), work.data());
  if (text.size() < codec::expand_limit) {
    if (back != text.size() || !std::equal(text.begin(), text.end(), plain.begin())) std::abort();
  } else if (back != 3 || plain[0] != 0x20 || plain[1] != 0 || plain[2] != 0) {
    std::abort();
  }
  check_bounded(text, stream, wanted_room % (n + 2), work);
  return 0;
}
