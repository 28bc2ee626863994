// The compressor's match tree: every position of the ring that may start a
// copy is a node, ordered by its 17-byte key (the bytes from that position
// on). Inserting the newest position walks from the root as the format's
// writer walks it and meets the longest earlier match on the way; the walk's
// exact course decides every item of the stream, so both layouts of the tree
// take the same course. This file holds the keys, their comparison, the
// changes of shape both layouts share, and the plain layout, which fits the
// smallest work area. Internal to codec/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/bits.h"
#include "codec/memory_streams.h"
#include "codec/text_codec.h"

namespace codec::detail {
// Only compress.cpp includes this: kept internal to it, the walk and the
// removal inline into the one loop that calls them.
namespace {

constexpr int max_match = 17;
constexpr int anchor = 1024;
// Keys starting at or below this index lie whole inside the ring.
constexpr int last_straight_key = ring_size - max_match;

// The tree piece of the work area holds the two children of every node
// (smaller, larger) side by side, then the parents: the descent reads one
// child by its side without a branch.
constexpr int smaller = 0;
constexpr int larger = 1;
constexpr std::size_t parents_offset = 4 * 1025;

struct Tree {
  std::uint8_t* base;

  static int load(const std::uint8_t* at) {
    std::uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
  }
  static void store(std::uint8_t* at, int value) {
    std::uint16_t v = static_cast<std::uint16_t>(value);
    std::memcpy(at, &v, 2);
  }
  std::uint8_t* child_at(int n, int side) const { return base + 4 * n + 2 * side; }
  int child(int n, int side) const { return load(child_at(n, side)); }
  void set_child(int n, int side, int value) const { store(child_at(n, side), value); }
  int parent(int n) const { return load(base + parents_offset + 2 * n); }
  void set_parent(int n, int value) const { store(base + parents_offset + 2 * n, value); }
  int side_of(int up, int old_node) const { return child(up, smaller) == old_node ? smaller : larger; }
  void copy_children(int from, int to) const { std::memcpy(child_at(to, smaller), child_at(from, smaller), 4); }
  void put_ring(std::uint8_t* ring, int slot, std::uint8_t c) const { ring[slot] = c; }
  void start(int first) const {
    set_child(anchor, larger, first);
    set_parent(first, anchor);
  }
};


// A 17-byte key as two big-endian words and a last byte.
struct Key {
  std::uint64_t head;    // bytes 0 to 7
  std::uint64_t middle;  // bytes 8 to 15
  int last;              // byte 16
};

inline Key key_at(const std::uint8_t* ring, int p) {
  if (p <= last_straight_key) return {load_be64(ring + p), load_be64(ring + p + 8), ring[p + 16]};
  std::array<std::uint8_t, max_match> k;
  for (int i = 0; i < max_match; ++i) k[i] = ring[(p + i) & ring_mask];
  return {load_be64(k.data()), load_be64(k.data() + 8), k[16]};
}

struct Comparison {
  int length;    // bytes equal from the start, 0 to 17
  int greater;   // 1 when the new key is the larger (meaningless at 17)
};

// The new key `a` against the key of node `test`, read from the ring only as
// far as needed.
inline Comparison compare_with(const Key& a, const std::uint8_t* ring, int test) {
  if (test > last_straight_key) {
    Key b = key_at(ring, test);
    if (a.head != b.head) return {equal_leading_bytes(a.head ^ b.head), a.head > b.head};
    if (a.middle != b.middle) return {8 + equal_leading_bytes(a.middle ^ b.middle), a.middle > b.middle};
    return {a.last == b.last ? max_match : 16, a.last > b.last};
  }
  std::uint64_t t = load_be64(ring + test);
  if (t != a.head) return {equal_leading_bytes(t ^ a.head), a.head > t};
  t = load_be64(ring + test + 8);
  if (t != a.middle) return {8 + equal_leading_bytes(t ^ a.middle), a.middle > t};
  int d = a.last - ring[test + 16];
  return {d == 0 ? max_match : 16, d > 0};
}

// The tree's shape changes alike in both layouts. Node 0 never enters the
// tree and its parent is never read, so it takes the writes meant for no
// node: fewer branches that guess badly.
template <typename T>
[[gnu::always_inline]] inline void contract_node(const T& t, int old_node, int new_node) {
  int up = t.parent(old_node);
  t.set_parent(new_node, up);
  t.set_child(up, t.side_of(up, old_node), new_node);
  t.set_parent(old_node, 0);
}

template <typename T>
[[gnu::always_inline]] inline void replace_node(const T& t, int old_node, int new_node) {
  int up = t.parent(old_node);
  t.set_child(up, t.side_of(up, old_node), new_node);
  int low = t.child(old_node, smaller);
  int high = t.child(old_node, larger);
  t.set_parent(new_node, up);
  t.copy_children(old_node, new_node);
  t.set_parent(low, new_node);
  t.set_parent(high, new_node);
  t.set_parent(old_node, 0);
}

template <typename T>
void remove_position(const T& t, int p) {
  if (p == 0 || t.parent(p) == 0) return;
  int low = t.child(p, smaller);
  int high = t.child(p, larger);
  if (low == 0 || high == 0) {
    contract_node(t, p, low | high);  // the one child, if any
  } else {
    int r = low;  // the predecessor: the largest key below p
    for (int next = t.child(r, larger); next != 0; next = t.child(r, larger)) r = next;
    contract_node(t, r, t.child(r, smaller));
    replace_node(t, p, r);
  }
}

// Enters p into the tree and returns the longest match met on the way; on
// equal lengths the node met later wins.
int insert_position(const Tree& t, const std::uint8_t* ring, int p, int& match_position) {
  if (p == 0) return 0;
  const Key key = key_at(ring, p);
  int test = t.child(anchor, larger);
  int best = 0;
  int found = match_position;
  for (;;) {
    Comparison c = compare_with(key, ring, test);
    // Without branches: whether this node is the best so far is as good as
    // random, and a missed guess costs more than the masks.
    int keep = -static_cast<int>(c.length < best);
    best = (best & keep) | (c.length & ~keep);
    found = (found & keep) | (test & ~keep);
    if (best == max_match) {
      replace_node(t, test, p);
      break;
    }
    std::uint8_t* link = t.child_at(test, c.greater);
    int next = Tree::load(link);
    if (next == 0) {
      Tree::store(link, p);
      t.set_parent(p, test);
      t.set_child(p, smaller, 0);
      t.set_child(p, larger, 0);
      break;
    }
    test = next;
  }
  match_position = found;
  return best;
}

}  // namespace
}  // namespace codec::detail
