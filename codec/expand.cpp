// The expander: reads the bit stream back into text through the ring of the
// format, and stops with Status::limit once the text reaches 36864 bytes.
// Bits come from a 64-bit buffer refilled eight bytes at a time; once the
// source is exhausted every further bit reads as 1. Never allocates, never
// reads past the source, never writes more than 36864 bytes to the
// destination, nor more than its capacity.
#include <array>
#include <cstring>

#include "codec/bits.h"
#include "codec/memory_streams.h"
#include "codec/text_codec.h"

namespace codec {

namespace {

using namespace detail;

constexpr std::uint32_t text_limit = expand_limit - 1;  // the longest text given in full

// The next bits of the stream stand at the top of `bits`; `count` of them are
// real, and the bits below them are 0 or the true bits that follow. Read
// straight from the source, never past its end; past it the stream goes on
// with 1 bits.
struct BitReader {
  std::uint64_t bits = 0;
  int count = 0;
  const std::uint8_t* next = nullptr;  // the first byte not wholly in `bits`
  const std::uint8_t* end = nullptr;

  bool whole_word() const { return end - next >= 8; }
  // Tops up to 56 bits or more from eight bytes that lie in the source;
  // the byte only partly taken is taken again whole next time.
  void refill_word() {
    bits |= load_be64(next) >> count;
    next += (63 - count) >> 3;
    count |= 56;
  }
  void refill() {
    if (whole_word()) {
      refill_word();
      return;
    }
    while (count <= 56) {
      std::uint64_t byte = next < end ? *next++ : 0xFF;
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
// straight array. Work area: history 1024, output buffer 4096.
constexpr std::size_t history_size = 1024;
constexpr std::size_t piece_offset = history_size;
// Three items from one refill write at most 17 + 17 + 24 bytes past the
// write index; the fast loop runs while they stay inside the piece.
constexpr int fast_room = 64;

inline std::uint64_t load8(const std::uint8_t* from) {
  std::uint64_t v;
  std::memcpy(&v, from, 8);
  return v;
}
inline void store8(std::uint8_t* to, std::uint64_t v) { std::memcpy(to, &v, 8); }
inline void copy8(std::uint8_t* to, const std::uint8_t* from) { store8(to, load8(from)); }

// A copy from fewer than eight bytes back repeats them: the first eight
// bytes are made in a register, the rest copied from a whole number of
// periods back, at least eight. May write up to 24 bytes.
inline void copy_short(std::uint8_t* to, int distance) {
  static constexpr std::array<std::uint8_t, 8> periods = {0, 8, 8, 9, 8, 10, 12, 14};
  std::uint64_t pattern = load8(to - distance) & (~std::uint64_t{0} >> (64 - 8 * distance));
  for (int s = 8 * distance; s < 64; s *= 2) pattern |= pattern << s;
  store8(to, pattern);
  const int back = periods[distance];
  copy8(to + 8, to + 8 - back);
  copy8(to + 16, to + 16 - back);
}

// Away from the ends of the source and of the piece: three items per
// refill (the longest has 15 bits), literals and copies alike without a
// branch between them, eight bytes moved at a time. The reader and the write
// index live in registers meanwhile. True once the end marker is read.
bool fast_items(BitReader& reader, std::uint8_t* piece, std::uint16_t& index,
                std::uint32_t bytes_out) {
  std::uint64_t bits = reader.bits;
  int count = reader.count;
  const std::uint8_t* next = reader.next;
  const std::uint8_t* const last_word = reader.end - 8;
  std::uint8_t* to = piece + index;
  std::uint8_t* const to_last = piece + (piece_size - fast_room);
  // The text's length at `to` is `to - base`.
  const std::uint8_t* const base = piece - bytes_out;
  bool ended = false;
  do {
    bits |= load_be64(next) >> count;
    next += (63 - count) >> 3;
    count |= 56;
    for (int k = 0; k < 3; ++k) {
      // All ones for a literal, 0 for a copy: the two kinds share one
      // course, chosen by masks, since which comes next is as good as random.
      const std::uint64_t literal = static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63);
      const std::uint32_t position = static_cast<std::uint32_t>(bits >> 53) & 0x3FF;
      if ((position | literal) == 0) {
        ended = true;
        break;
      }
      const auto length = static_cast<std::uint32_t>(to - base);
      // (length + 1 - position) mod 1024, where 0 stands for 1024: the slot
      // at the write index itself is the byte written 1024 bytes back. A
      // literal takes 1024, where nothing was written lately.
      const std::uint64_t distance =
          (((length - position) | static_cast<std::uint32_t>(literal)) & ring_mask) + 1;
      const std::uint64_t n = ((((bits >> 49) & 0xF) + 2) & ~literal) | (literal & 1);
      const std::uint64_t byte = (bits >> 55) & 0xFF;
      const int used = 15 - static_cast<int>(literal & 6);
      bits <<= used;
      count -= used;
      if (distance < 8) {
        copy_short(to, static_cast<int>(distance));
      } else {
        // A literal puts its byte first; what lies past the n bytes is
        // written over before it counts.
        const std::uint8_t* from = to - distance;
        std::uint64_t first = load8(from);
        first ^= (first ^ byte) & literal;
        store8(to, first);
        copy8(to + 8, from + 8);
        copy8(to + 16, from + 16);
      }
      to += n;
    }
  } while (!ended && next <= last_word && to <= to_last);
  reader.bits = bits;
  reader.count = count;
  reader.next = next;
  index = static_cast<std::uint16_t>(to - piece);
  return ended;
}

struct Expansion {
  BitReader reader;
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

  // A copy of n bytes (2 to 17) from `distance` bytes back (1 to 1024), a
  // byte at a time, across the end of the piece.
  bool copy(int distance, int n) {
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
  std::memset(work, 0, history_size);
  x.reader.next = source;
  x.reader.end = source + source_length;
  x.out.place = destination;
  x.out.room = capacity < expand_destination_size ? capacity : expand_destination_size;
  x.out.buffer = work + piece_offset;
  x.piece = x.out.buffer;
  BitReader& reader = x.reader;
  for (;;) {
    if (reader.whole_word() && x.out.index <= piece_size - fast_room) {
      if (fast_items(reader, x.piece, x.out.index, x.out.bytes_out)) break;
      continue;
    }
    if (reader.count < 15) reader.refill();
    if (reader.bits >> 63) {
      std::uint8_t b = static_cast<std::uint8_t>(reader.bits >> 55);
      reader.skip(9);
      if (!x.put(b)) return x.out.overflow ? Result{Status::no_room, 0} : Result{Status::limit, expand_limit};
      continue;
    }
    int position = static_cast<int>(reader.bits >> 53) & 0x3FF;
    if (position == 0) break;
    int code = static_cast<int>(reader.bits >> 49) & 0xF;
    reader.skip(15);
    std::uint32_t length = x.out.bytes_out + x.out.index;
    int distance = static_cast<int>((length - static_cast<std::uint32_t>(position)) & ring_mask) + 1;
    if (!x.copy(distance, code + 2))
      return x.out.overflow ? Result{Status::no_room, 0} : Result{Status::limit, expand_limit};
  }
  flush_output(x.out);
  if (x.out.overflow) return {Status::no_room, 0};
  return {Status::ok, x.out.bytes_out};
}

}  // namespace codec
