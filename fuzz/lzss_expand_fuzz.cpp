// Fuzz target: the expander on any bytes. It must not crash, must not read
// past the stream or write past its 36864-byte destination (all three blocks
// are exactly sized, so the sanitizers see a stray byte), must give a text of
// at most 36863 bytes or tell the limit with its first 36864 bytes, and must
// agree with the step-by-step oracle on the result and on every byte of the
// destination.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/text_codec.h"
#include "tests/support/reference_lzss.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65535) size = 65535;
  std::vector<std::uint8_t> stream(data, data + size);
  std::vector<std::uint8_t> work(codec::expand_work_size);
  std::vector<std::uint8_t> mine(codec::expand_destination_size, 0xA5);
  std::vector<std::uint8_t> theirs(codec::expand_destination_size, 0xA5);
  auto length = static_cast<std::uint16_t>(size);
  codec::Result n = codec::expand(stream.data(), length, mine.data(), mine.size(), work.data(),
                                  work.size());
  codec::Result m = reference::lzss_expand(stream.data(), length, theirs.data(), work.data());
  if (n.status == codec::Status::ok ? n.length >= codec::expand_limit
                                    : n.status != codec::Status::limit ||
                                          n.length != codec::expand_limit)
    std::abort();
  if (n != m || mine != theirs) std::abort();
  return 0;
}
