// The expander: reads the bit stream back into text through the ring of the
// format, and stops with Status::limit once the text reaches 36864 bytes.
// Bits come from a 64-bit buffer refilled eight bytes at a time; once the
// source is exhausted every further bit reads as 1. Never allocates, never
// reads past the source, never writes more than 36864 bytes to the
// destination, nor more than its capacity.
#include <cstring>

#include "codec/bits.h"
#include "codec/memory_streams.h"
#include "codec/text_codec.h"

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
      std::uint64_t word = load_be64(s.buffer + s.index);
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

// The ring, laid out straight: the text is built in the output buffer, and
// the 1024 bytes just before it hold the end of the previous piece (zero at
// the start, as the ring starts zero-filled). Ring index r then is the text
// byte `distance` back from the write index, and a copy is a copy within one
// straight array. Work area: history 1024, output buffer 4096, input 4096.
constexpr std::size_t history_size = 1024;
constexpr std::size_t piece_offset = history_size;
constexpr std::size_t source_offset = piece_offset + piece_size;

inline void copy8(std::uint8_t* to, const std::uint8_t* from) {
  std::uint64_t v;
  std::memcpy(&v, from, 8);
  std::memcpy(to, &v, 8);
}

struct Expansion {
  Source in;
  Destination out;
  std::uint8_t* piece = nullptr;  // the output buffer

  // Delivers the full piece and keeps its last 1024 bytes as history; false
  // once the text has reached the limit or passed the destination's capacity.
  bool next_piece() {
    deliver_piece(out);
    if (out.bytes_out > text_limit || out.overflow) return false;
    std::memcpy(piece - history_size, piece + piece_size - history_size, history_size);
    return true;
  }

  bool put(std::uint8_t b) {
    piece[out.index++] = b;
    return out.index != piece_size || next_piece();
  }

  // A copy of n bytes (2 to 17) from `distance` bytes back (1 to 1024). Away
  // from the piece's end it moves eight bytes at a time and may write up to
  // 24 bytes; what lies past the n bytes is written over before it counts.
  bool copy(int distance, int n) {
    if (out.index + 24 <= piece_size) {
      std::uint8_t* to = piece + out.index;
      if (distance >= 8) {
        copy8(to, to - distance);
        copy8(to + 8, to + 8 - distance);
        copy8(to + 16, to + 16 - distance);
      } else {
        for (int i = 0; i < n; ++i) to[i] = to[i - distance];  // reads what it writes
      }
      out.index = static_cast<std::uint16_t>(out.index + n);
      return true;
    }
    for (int i = 0; i < n; ++i)
      if (!put(piece[out.index - distance])) return false;
    return true;
  }
};

}  // namespace

Result expand(const std::uint8_t* source, std::uint16_t source_length,
              std::uint8_t* destination, std::size_t capacity, std::uint8_t* work,
              std::size_t work_size) {
  if (work_size < expand_work_size) return {Status::small_work, 0};
  Expansion x;
  std::memset(work, 0, expand_work_size);
  x.in.place = source;
  x.in.remaining = source_length;
  x.in.buffer = work + source_offset;
  x.out.place = destination;
  x.out.room = capacity < expand_destination_size ? capacity : expand_destination_size;
  x.out.buffer = work + piece_offset;
  x.piece = x.out.buffer;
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
      if (x.out.overflow) return {Status::no_room, 0};
      return {Status::ok, x.out.bytes_out};
    }
    int code = static_cast<int>(reader.bits >> 49) & 0xF;
    reader.skip(15);
    // The write index is (text length + 1) mod 1024; the slot at the write
    // index itself is the byte written 1024 bytes back.
    std::uint32_t length = x.out.bytes_out + x.out.index;
    int distance = static_cast<int>((length + 1 - static_cast<std::uint32_t>(position)) & ring_mask);
    if (!x.copy(distance == 0 ? ring_size : distance, code + 2)) break;
  }
  if (x.out.overflow) return {Status::no_room, 0};
  return {Status::limit, expand_limit};
}

}  // namespace codec
