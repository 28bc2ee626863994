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

// Bits gather in a 64-bit word and leave four bytes at a time, straight into
// the destination; a stream that would pass the room is only marked, since
// it can only grow.
struct BitWriter {
  std::uint8_t* out;
  std::size_t capacity;
  std::size_t length = 0;  // bytes of the stream so far
  bool overflow = false;
  std::uint64_t bits = 0;
  int count = 0;

  void put(std::uint32_t value, int n) {
    bits = (bits << n) | value;
    count += n;
    if (count < 32) return;
    count -= 32;
    if (capacity - length < 4 || length > capacity) {
      overflow = true;
      length = capacity + 1;
      return;
    }
    std::uint32_t word = static_cast<std::uint32_t>(bits >> count);
    std::uint8_t* to = out + length;
    to[0] = static_cast<std::uint8_t>(word >> 24);
    to[1] = static_cast<std::uint8_t>(word >> 16);
    to[2] = static_cast<std::uint8_t>(word >> 8);
    to[3] = static_cast<std::uint8_t>(word);
    length += 4;
  }
  // The rest, the last byte padded with zero bits.
  void finish() {
    for (; count > 0 && !overflow; count -= 8) {
      if (length >= capacity) {
        overflow = true;
        return;
      }
      int shift = count - 8;
      std::uint64_t byte = shift >= 0 ? bits >> shift : bits << -shift;
      out[length++] = static_cast<std::uint8_t>(byte);
    }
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
  while (lookahead > 0) {
    if (match_length > lookahead) match_length = lookahead;
    int step = 1;
    if (match_length <= 1) {
      writer.put(0x100u | ring[cur], 9);
    } else {
      std::uint32_t item = (static_cast<std::uint32_t>(match_position) << 4) |
                           static_cast<std::uint32_t>(match_length - 2);
      writer.put(item, 15);
      step = match_length;
    }
    // A stream that has passed the room already will only grow.
    if (writer.overflow) return no_room;
    for (int k = 0; k < step; ++k) {
      int slot = (cur + max_match) & ring_mask;
      remove_position(tree, slot);
      if (next == end)
        --lookahead;
      else
        tree.put_ring(ring, slot, *next++);
      cur = (cur + 1) & ring_mask;
      if (lookahead != 0) match_length = insert_position(tree, ring, cur, match_position);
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
  const FastTree<Width> tree{work + L::links_offset, work + L::parents_offset,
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
