// The compressor: greedy LZSS over a 1024-byte ring, the longest earlier match
// found by the match tree (fast_layout.h), items written as a bit stream most
// significant bit first. Speed comes from how each step is done: the walk
// starts at the shallowest node of the key's first byte, keys are compared
// several bytes at a time from the links, bits gather in a 64-bit word. The
// source is read and the stream written in place, so every work area from
// compress_work_size on holds the same tree, with wider links where there is
// room for them. Never allocates, never writes past the room it was given.
#include <cstring>

#include "codec/fast_layout.h"
#include "codec/match_tree.h"
#include "codec/text_codec.h"

namespace codec {

namespace {

using namespace detail;

// Bits gather in a 64-bit word and leave as whole bytes after each item,
// eight written at once straight into the destination while the room allows
// (what lies past the whole bytes is written over by the next item); a
// stream that would pass the room is only marked, since it can only grow.
struct BitWriter {
  std::uint8_t* out;
  std::size_t capacity;
  std::size_t length = 0;  // whole bytes of the stream so far
  bool overflow = false;
  std::uint64_t bits = 0;  // the last `count` bits are still to go
  int count = 0;

  void put(std::uint32_t value, int n) {
    bits = (bits << n) | value;
    count += n;
    if (capacity - length >= 8) [[likely]] {
      std::uint64_t word = __builtin_bswap64(bits << (64 - count));
      std::memcpy(out + length, &word, 8);
      length += static_cast<std::size_t>(count >> 3);
      count &= 7;
      return;
    }
    for (; count >= 8; count -= 8) {
      if (length == capacity) {
        overflow = true;
        return;
      }
      out[length++] = static_cast<std::uint8_t>(bits >> (count - 8));
    }
  }
  // The rest, the last byte padded with zero bits.
  void finish() {
    if (count == 0 || overflow) return;
    if (length == capacity) {
      overflow = true;
      return;
    }
    out[length++] = static_cast<std::uint8_t>(bits << (8 - count));
  }
};

constexpr Result no_room{Status::no_room, 0};

template <int Width>
Result compress_with(const FastTree<Width>& tree, std::uint8_t* ring, const std::uint8_t* source,
                     std::uint16_t source_length, std::uint8_t* destination, std::size_t capacity) {
  const std::uint8_t* next = source;
  const std::uint8_t* const end = source + source_length;
  BitWriter writer{destination, capacity};
  int cur = 1;
  int lookahead = 0;
  for (; lookahead < max_match && next != end; ++next)
    tree.put_ring(ring, 1 + lookahead++, *next);
  tree.start(1);

  int match_length = 0;
  int match_position = 0;
  // The start of the next walk, read a walk ahead.
  WalkStart<Width> ahead = walk_start(tree, ring, (cur + 1) & ring_mask);
  while (lookahead > 0) {
    if (match_length > lookahead) match_length = lookahead;
    // A literal or a copy, picked without a branch: which comes next is as
    // good as random in text.
    const bool literal = match_length <= 1;
    const std::uint32_t copy = (static_cast<std::uint32_t>(match_position) << 4) |
                               static_cast<std::uint32_t>(match_length - 2);
    writer.put(literal ? 0x100u | ring[cur] : copy, literal ? 9 : 15);
    const int step = literal ? 1 : match_length;
    // A stream that has passed the room already will only grow.
    if (writer.overflow) return no_room;
    for (int k = 0; k < step; ++k) {
      int slot = (cur + max_match) & ring_mask;
      cur = (cur + 1) & ring_mask;
      WalkStart<Width> start = ahead;
      ahead = walk_start(tree, ring, (cur + 1) & ring_mask);
      remove_position(tree, slot);
      if (next == end) {
        --lookahead;
      } else {
        start.last_byte(*next);
        ahead.second_last_byte(*next);
        tree.put_ring(ring, slot, *next++);
      }
      if (lookahead != 0) match_length = insert_position(tree, ring, cur, match_position, start);
    }
  }
  writer.put(0, 11);
  writer.finish();
  if (writer.overflow) return no_room;
  return {Status::ok, static_cast<std::uint32_t>(writer.length)};
}

template <int Width>
Result compress_in(const std::uint8_t* source, std::uint16_t source_length,
                   std::uint8_t* destination, std::size_t capacity, std::uint8_t* work) {
  using L = Layout<Width>;
  std::memset(work, 0, L::size);
  const FastTree<Width> tree{work + L::links_offset, work + L::places_offset,
                             work + L::tops_offset, work};
  return compress_with(tree, work, source, source_length, destination, capacity);
}

}  // namespace

Result compress(const std::uint8_t* source, std::uint16_t source_length,
                std::uint8_t* destination, std::size_t capacity, std::uint8_t* work,
                std::size_t work_size) {
  if (work_size < compress_work_size) return {Status::small_work, 0};
  if (work_size < compress_work_size_fast)
    return compress_in<4>(source, source_length, destination, capacity, work);
  return compress_in<8>(source, source_length, destination, capacity, work);
}

}  // namespace codec
