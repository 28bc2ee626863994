// The compressor: greedy LZSS over a 1024-byte ring, the longest earlier match
// found by the match tree (match_tree.h, or its faster layout in
// fast_layout.h when the work area is large enough), items written as a bit
// stream most significant bit first. Speed comes from how each step is done:
// keys compared eight bytes at a time, a 64-bit bit buffer, no calls per bit.
// Never allocates, never writes past the room it was given.
#include <cstring>

#include "codec/fast_layout.h"
#include "codec/match_tree.h"
#include "codec/memory_streams.h"
#include "codec/text_codec.h"

namespace codec {

namespace {

using namespace detail;

// Bits gather in a 64-bit word and leave four bytes at a time. The output
// buffer fills in steps of four until the last bytes, and 4096 is a multiple
// of four, so a step never straddles a delivery.
struct BitWriter {
  std::uint64_t bits = 0;
  int count = 0;

  void put(Destination& d, std::uint32_t value, int n) {
    bits = (bits << n) | value;
    count += n;
    if (count < 32) return;
    count -= 32;
    std::uint32_t word = static_cast<std::uint32_t>(bits >> count);
    std::uint8_t* out = d.buffer + d.index;
    out[0] = static_cast<std::uint8_t>(word >> 24);
    out[1] = static_cast<std::uint8_t>(word >> 16);
    out[2] = static_cast<std::uint8_t>(word >> 8);
    out[3] = static_cast<std::uint8_t>(word);
    d.index = static_cast<std::uint16_t>(d.index + 4);
    if (d.index == piece_size) deliver_piece(d);
  }
  // The rest, the last byte padded with zero bits.
  void finish(Destination& d) {
    for (; count > 0; count -= 8) {
      int shift = count - 8;
      std::uint64_t byte = shift >= 0 ? bits >> shift : bits << -shift;
      put_byte(d, static_cast<std::uint8_t>(byte));
    }
  }
};

// Bytes the stream has reached so far, delivered or waiting.
inline std::size_t produced(const Destination& d) {
  return static_cast<std::size_t>(d.bytes_out) + d.index;
}

constexpr Result no_room{Status::no_room, 0};

template <typename T>
Result compress_with(const T& tree, std::uint8_t* ring, Source& in, Destination& out,
                     std::size_t capacity) {
  BitWriter writer;
  int cur = 1;
  int lookahead = 0;
  for (int c; lookahead < max_match && (c = get_byte(in)) != -1;)
    tree.put_ring(ring, 1 + lookahead++, static_cast<std::uint8_t>(c));
  tree.start(1);

  int match_length = 0;
  int match_position = 0;
  while (lookahead > 0) {
    if (match_length > lookahead) match_length = lookahead;
    int step = 1;
    if (match_length <= 1) {
      writer.put(out, 0x100u | ring[cur], 9);
    } else {
      std::uint32_t item = (static_cast<std::uint32_t>(match_position) << 4) |
                           static_cast<std::uint32_t>(match_length - 2);
      writer.put(out, item, 15);
      step = match_length;
    }
    // A stream that has passed the room already will only grow.
    if (produced(out) > capacity) return no_room;
    for (int k = 0; k < step; ++k) {
      int slot = (cur + max_match) & ring_mask;
      remove_position(tree, slot);
      int c = get_byte(in);
      if (c == -1)
        --lookahead;
      else
        tree.put_ring(ring, slot, static_cast<std::uint8_t>(c));
      cur = (cur + 1) & ring_mask;
      if (lookahead != 0) match_length = insert_position(tree, ring, cur, match_position);
    }
  }
  writer.put(out, 0, 11);
  writer.finish(out);
  flush_output(out);
  if (out.overflow) return no_room;
  return {Status::ok, out.bytes_out};
}

}  // namespace

Result compress(const std::uint8_t* source, std::uint16_t source_length,
                std::uint8_t* destination, std::size_t capacity, std::uint8_t* work,
                std::size_t work_size) {
  if (work_size < compress_work_size) return {Status::small_work, 0};
  Source in;
  Destination out;
  start_streams(in, source, source_length, out, destination, capacity, work);
  if (work_size < compress_work_size_fast) {
    std::memset(work, 0, compress_work_size);
    return compress_with(Tree{work + tree_offset}, work + ring_offset, in, out, capacity);
  }
  std::memset(work, 0, compress_work_size_fast);
  in.buffer = work + fast_input_offset;
  out.buffer = work + fast_output_offset;
  const FastTree tree{work + fast_links_offset, work + fast_parents_offset, work + fast_tops_offset,
                      work};
  return compress_with(tree, work, in, out, capacity);
}

}  // namespace codec
