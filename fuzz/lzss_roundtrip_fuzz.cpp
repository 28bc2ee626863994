// Fuzz target: compress, then expand. The first two bytes choose a room for
// the bounded compressor, the rest is the text. The stream must equal the
// step-by-step oracle's, expand back to the text (or to its first 36864
// bytes and the limit once the text reaches that many), and the compressor
// told a smaller room must give the same stream when it fits and write
// nothing past its room.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/text_codec.h"
#include "tests/support/reference_lzss.h"

namespace {

void check_bounded(const std::vector<std::uint8_t>& text, const std::vector<std::uint8_t>& stream,
                   std::size_t room, std::vector<std::uint8_t>& work) {
  std::vector<std::uint8_t> out(room);  // exactly the room: a byte past it is seen
  codec::Result r = codec::compress(text.data(), static_cast<std::uint16_t>(text.size()),
                                    out.data(), room, work.data(), work.size());
  if (stream.size() <= room) {
    if (r.status != codec::Status::ok || r.length != stream.size() ||
        !std::equal(stream.begin(), stream.end(), out.begin()))
      std::abort();
  } else if (r.status != codec::Status::no_room) {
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
  codec::Result r = codec::compress(text.data(), length, stream.data(), stream.size(),
                                    work.data(), work.size());
  std::uint32_t m = reference::lzss_compress(text.data(), length, oracle.data(), work.data());
  if (r.status != codec::Status::ok || r.length > stream.size() || r.length != m ||
      stream != oracle)
    std::abort();
  std::uint32_t n = r.length;
  stream.resize(n);

  std::vector<std::uint8_t> plain(codec::expand_destination_size);
  codec::Result back = codec::expand(stream.data(), static_cast<std::uint16_t>(n), plain.data(),
                                     plain.size(), work.data(), work.size());
  if (text.size() < codec::expand_limit) {
    if (back.status != codec::Status::ok || back.length != text.size() ||
        !std::equal(text.begin(), text.end(), plain.begin()))
      std::abort();
  } else if (back.status != codec::Status::limit || back.length != codec::expand_limit ||
             !std::equal(plain.begin(), plain.end(), text.begin())) {
    std::abort();
  }
  check_bounded(text, stream, wanted_room % (n + 2), work);
  return 0;
}
