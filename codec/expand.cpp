// The expander: reads the bit stream back into text through the same ring,
// and stops with the limit text once the text reaches 36864 bytes. Bits come
// from a 64-bit buffer refilled eight bytes at a time; once the source is
// exhausted every further bit reads as 1. Never allocates, never writes more
// than 36864 bytes to the destination.
#include <bit>
#include <cstring>

#include "codec/lzss.h"
#include "codec/memory_streams.h"

namespace codec {

namespace {

using namespace detail;

constexpr std::uint32_t text_limit = expand_limit - 1;  // the longest text given in full

// The next bits of the stream stand at the top of `bits`; `count` of them are
// real. Past the end of the source the stream goes on with 1 bits.
struct BitReader {
  std::uint64_t bits = 0;
  int count = 0;

  void refill(Source& s) {
    if (s.count >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.buffer + s.index, 8);
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      int taken = (64 - count) >> 3;
      bits |= word >> count;
      count += 8 * taken;
      // Drop the bits of the byte only partly taken; it comes again whole.
      if (count < 64) bits &= ~(~std::uint64_t{0} >> count);
      s.index = static_cast<std::uint16_t>(s.index + taken);
      s.count = static_cast<std::uint16_t>(s.count - taken);
      return;
    }
    while (count <= 56) {
      int c = get_byte(s);
      std::uint64_t byte = c < 0 ? 0xFF : static_cast<std::uint64_t>(c);
      bits |= byte << (56 - count);
      count += 8;
    }
  }
  void skip(int n) {
    bits <<= n;
    count -= n;
  }
};

struct Expansion {
  Source in;
  Destination out;
  std::uint8_t* ring = nullptr;
  int w = 1;  // write index

  // Stores one text byte; false once the text has reached the limit.
  bool put(std::uint8_t b) {
    ring[w] = b;
    w = (w + 1) & ring_mask;
    out.buffer[out.index++] = b;
    if (out.index != piece_size) return true;
    deliver_piece(out);
    return out.bytes_out <= text_limit;
  }

  // A copy of n bytes (2 to 17) from ring index `from`. Byte by byte, since
  // a copy may read what it has just written.
  bool copy(int from, int n) {
    if (out.index + n < piece_size && from + n <= ring_size && w + n <= ring_size) {
      std::uint8_t* dst = out.buffer + out.index;
      for (int i = 0; i < n; ++i) {
        std::uint8_t b = ring[from + i];
        ring[w + i] = b;
        dst[i] = b;
      }
      w = (w + n) & ring_mask;
      out.index = static_cast<std::uint16_t>(out.index + n);
      return true;
    }
    for (int i = 0; i < n; ++i)
      if (!put(ring[(from + i) & ring_mask])) return false;
    return true;
  }
};

}  // namespace

std::uint32_t lzss_expand(const std::uint8_t* source, std::uint16_t source_length,
                          std::uint8_t* destination, std::uint8_t* work) {
  Expansion x;
  start_streams(x.in, source, source_length, x.out, destination, expand_destination_size, work);
  std::memset(work, 0, expand_work_size);
  x.ring = work + ring_offset;
  BitReader reader;
  for (;;) {
    if (reader.count < 15) reader.refill(x.in);  // the longest item has 15 bits
    if (reader.bits >> 63) {
      std::uint8_t b = static_cast<std::uint8_t>(reader.bits >> 55);
      reader.skip(9);
      if (!x.put(b)) break;
      continue;
    }
    int position = static_cast<int>(reader.bits >> 53) & 0x3FF;
    if (position == 0) {
      flush_output(x.out);
      return x.out.bytes_out;
    }
    int code = static_cast<int>(reader.bits >> 49) & 0xF;
    reader.skip(15);
    if (!x.copy(position, code + 2)) break;
  }
  destination[0] = 0x20;
  destination[1] = 0x00;
  destination[2] = 0x00;
  return 3;
}

}  // namespace codec
