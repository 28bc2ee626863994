// The compressor: greedy LZSS over a 1024-byte ring, the longest earlier match
// found by an ordered tree of 17-byte keys, items written as a bit stream most
// significant bit first. The exact tree decides every item, so it is walked as
// the format's writer walks it; speed comes from how each step is done (keys
// compared eight bytes at a time, a 64-bit bit buffer, no calls per bit).
// Never allocates, never writes past the room it was given.
#include <bit>
#include <cstring>

#include "codec/lzss.h"
#include "codec/memory_streams.h"

namespace codec {

namespace {

using namespace detail;

constexpr int max_match = 17;
constexpr int anchor = 1024;
// Keys starting at or below this index lie whole inside the ring.
constexpr int last_straight_key = ring_size - max_match;

// Node fields, as byte offsets within a node of three 16-bit words.
constexpr int parent = 0;
constexpr int smaller = 2;
constexpr int larger = 4;

struct Tree {
  std::uint8_t* base;

  std::uint8_t* at(int n, int field) const { return base + 6 * n + field; }
  int get(int n, int field) const {
    std::uint16_t v;
    std::memcpy(&v, at(n, field), 2);
    return v;
  }
  void set(int n, int field, int value) const {
    std::uint16_t v = static_cast<std::uint16_t>(value);
    std::memcpy(at(n, field), &v, 2);
  }
  // The field of old's parent that points to old.
  int link_to(int old_node) const {
    int up = get(old_node, parent);
    return get(up, smaller) == old_node ? smaller : larger;
  }
};

struct Comparison {
  int length;    // bytes equal from the start, 0 to 17
  bool greater;  // p's key is the larger (meaningless at 17)
};

inline std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// Compares the keys of p and test. Read as big-endian words, the first
// differing byte is the highest differing bit, and the larger word is the
// larger key.
inline Comparison compare_keys(const std::uint8_t* ring, int p, int test) {
  if (p <= last_straight_key && test <= last_straight_key) {
    std::uint64_t a = load_be64(ring + p);
    std::uint64_t b = load_be64(ring + test);
    if (a != b) return {std::countl_zero(a ^ b) >> 3, a > b};
    a = load_be64(ring + p + 8);
    b = load_be64(ring + test + 8);
    if (a != b) return {8 + (std::countl_zero(a ^ b) >> 3), a > b};
    int d = ring[p + 16] - ring[test + 16];
    return {d == 0 ? max_match : 16, d > 0};
  }
  for (int i = 0; i < max_match; ++i) {
    int d = ring[(p + i) & ring_mask] - ring[(test + i) & ring_mask];
    if (d != 0) return {i, d > 0};
  }
  return {max_match, false};
}

void contract_node(const Tree& t, int old_node, int new_node) {
  int up = t.get(old_node, parent);
  if (new_node != 0) t.set(new_node, parent, up);
  t.set(up, t.link_to(old_node), new_node);
  t.set(old_node, parent, 0);
}

void replace_node(const Tree& t, int old_node, int new_node) {
  t.set(t.get(old_node, parent), t.link_to(old_node), new_node);
  std::memcpy(t.at(new_node, 0), t.at(old_node, 0), 6);
  int low = t.get(new_node, smaller);
  int high = t.get(new_node, larger);
  if (low != 0) t.set(low, parent, new_node);
  if (high != 0) t.set(high, parent, new_node);
  t.set(old_node, parent, 0);
}

void remove_position(const Tree& t, int p) {
  if (p == 0 || t.get(p, parent) == 0) return;
  int low = t.get(p, smaller);
  int high = t.get(p, larger);
  if (high == 0) {
    contract_node(t, p, low);
  } else if (low == 0) {
    contract_node(t, p, high);
  } else {
    int r = low;  // the predecessor: the largest key below p
    for (int next = t.get(r, larger); next != 0; next = t.get(r, larger)) r = next;
    contract_node(t, r, t.get(r, smaller));
    replace_node(t, p, r);
  }
}

// Enters p into the tree and returns the longest match met on the way; on
// equal lengths the node met later wins.
int insert_position(const Tree& t, const std::uint8_t* ring, int p, int& match_position) {
  if (p == 0) return 0;
  int test = t.get(anchor, larger);
  int best = 0;
  for (;;) {
    Comparison c = compare_keys(ring, p, test);
    if (c.length >= best) {
      best = c.length;
      match_position = test;
      if (best == max_match) {
        replace_node(t, test, p);
        return best;
      }
    }
    int side = c.greater ? larger : smaller;
    int child = t.get(test, side);
    if (child == 0) {
      t.set(test, side, p);
      t.set(p, parent, test);
      t.set(p, smaller, 0);
      t.set(p, larger, 0);
      return best;
    }
    test = child;
  }
}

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

std::uint32_t compress(const std::uint8_t* source, std::uint16_t source_length,
                       std::uint8_t* destination, std::size_t capacity, std::uint8_t* work) {
  Source in;
  Destination out;
  start_streams(in, source, source_length, out, destination, capacity, work);
  std::memset(work, 0, compress_work_size);
  std::uint8_t* ring = work + ring_offset;
  const Tree tree{work + tree_offset};
  BitWriter writer;

  int cur = 1;
  int lookahead = 0;
  for (int c; lookahead < max_match && (c = get_byte(in)) != -1;) ring[1 + lookahead++] = static_cast<std::uint8_t>(c);
  tree.set(anchor, larger, 1);
  tree.set(1, parent, anchor);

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
    if (produced(out) > capacity) return lzss_overflow;
    for (int k = 0; k < step; ++k) {
      int slot = (cur + max_match) & ring_mask;
      remove_position(tree, slot);
      int c = get_byte(in);
      if (c == -1)
        --lookahead;
      else
        ring[slot] = static_cast<std::uint8_t>(c);
      cur = (cur + 1) & ring_mask;
      if (lookahead != 0) match_length = insert_position(tree, ring, cur, match_position);
    }
  }
  writer.put(out, 0, 11);
  writer.finish(out);
  flush_output(out);
  return out.overflow ? lzss_overflow : out.bytes_out;
}

}  // namespace

std::uint32_t lzss_compress(const std::uint8_t* source, std::uint16_t source_length,
                            std::uint8_t* destination, std::uint8_t* work) {
  return compress(source, source_length, destination, max_compressed_size(source_length), work);
}

std::uint32_t lzss_compress_bounded(const std::uint8_t* source, std::uint16_t source_length,
                                    std::uint8_t* destination, std::size_t capacity,
                                    std::uint8_t* work) {
  return compress(source, source_length, destination, capacity, work);
}

}  // namespace codec
