// The faster layout of the match tree, for work areas of
// compress_work_size_fast bytes or more (the importer gives its whole
// 40000-byte block). It takes the same course as the plain layout and so
// gives the same stream; it only makes each step cheaper. What it keeps true:
//
// - The ring is mirrored: its first 16 bytes stand again past its end, so
//   the 17-byte key of every position lies whole in memory.
// - A link is one 64-bit word: the child's first six key bytes as a
//   big-endian number over the offset of the child's links (16 times its
//   index, so the walk needs no multiply); 0 is no child. Node 0 never
//   enters the tree, so no link to a node is 0.
// - The key of a node in the tree does not change while it is there: a ring
//   byte is written only once every position whose key covers it has left
//   the tree. A link, made when it is set, therefore stays true, and links
//   move between nodes as they are.
// - For every byte value b, tops holds the link of the shallowest node whose
//   key starts with b, or 0 when there is none. The walk of a key starting
//   with b passes through that node, and every node above it shares no byte
//   with the key, so the walk may start there.
//
// Internal to codec/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/bits.h"
#include "codec/match_tree.h"

namespace codec::detail {
// Only compress.cpp includes this: kept internal to it, the walk and the
// removal inline into the one loop that calls them.
namespace {

// Work area: the mirrored ring, input and output buffers, links, parents, tops.
constexpr std::size_t fast_ring_size = 1088;  // 1024, a 16-byte mirror, padding
constexpr int mirrored = 16;
constexpr std::size_t fast_input_offset = fast_ring_size;
constexpr std::size_t fast_output_offset = fast_input_offset + piece_size;
constexpr std::size_t fast_links_offset = fast_output_offset + piece_size;
constexpr std::size_t fast_parents_offset = fast_links_offset + 16 * 1025;
constexpr std::size_t fast_tops_offset = fast_parents_offset + 2 * 1025;
static_assert(fast_tops_offset + 8 * 256 == compress_work_size_fast);

// The links of node n lie at links + 16n (smaller, then larger), its parent
// at parents + 2n, the top of byte b at tops + 8b. A node's first key byte
// is ring[node].
struct FastTree {
  std::uint8_t* links;
  std::uint8_t* parents;
  std::uint8_t* tops;
  const std::uint8_t* ring;

  static constexpr std::uint64_t offset_mask = 0xFFFF;
  static constexpr int link_pair = 16;

  static std::uint64_t load(const std::uint8_t* at) {
    std::uint64_t v;
    std::memcpy(&v, at, 8);
    return v;
  }
  static void store(std::uint8_t* at, std::uint64_t v) { std::memcpy(at, &v, 8); }
  std::uint8_t* link_at(int n, int side) const { return links + link_pair * n + 8 * side; }
  std::uint64_t link_for(int node) const {
    std::uint64_t link = (load_be64(ring + node) & ~offset_mask) | static_cast<std::uint64_t>(link_pair * node);
    return link & -static_cast<std::uint64_t>(node != 0);
  }
  static int node_of(std::uint64_t link) { return static_cast<int>(link & offset_mask) / link_pair; }
  int child(int n, int side) const { return node_of(load(link_at(n, side))); }
  void set_child(int n, int side, int value) const { store(link_at(n, side), link_for(value)); }
  int parent(int n) const { return Tree::load(parents + 2 * n); }
  void set_parent(int n, int value) const { Tree::store(parents + 2 * n, value); }
  int side_of(int up, int old_node) const { return child(up, smaller) == old_node ? smaller : larger; }
  void copy_children(int from, int to) const { std::memcpy(link_at(to, smaller), link_at(from, smaller), 16); }
  void put_ring(std::uint8_t* r, int slot, std::uint8_t c) const {
    r[slot] = c;
    if (slot < mirrored) r[ring_size + slot] = c;
  }
  std::uint64_t top(int b) const { return load(tops + 8 * b); }
  int top_node(int b) const { return node_of(top(b)); }
  void set_top(int b, int node) const { store(tops + 8 * b, link_for(node)); }
  // The shallowest node of the subtree at n whose key starts with b, or 0.
  int highest_with(int n, int b) const {
    while (n != 0 && ring[n] != b) n = child(n, ring[n] < b ? larger : smaller);
    return n;
  }
  void start(int first) const {
    set_child(anchor, larger, first);
    set_parent(first, anchor);
    set_top(ring[first], first);
  }
};

// As remove_position above, keeping the shallowest node of each first byte.
// Only the removed node and its predecessor change their place among the
// others, so only their bytes' entries can change.
void remove_position(const FastTree& t, int p) {
  if (p == 0 || t.parent(p) == 0) return;
  // The links move as they are: a link stays true while its node is in the
  // tree, and a link's top byte is its node's first key byte.
  std::uint8_t* at_p = t.link_at(p, smaller);
  const std::uint64_t low = FastTree::load(at_p);
  const std::uint64_t high = FastTree::load(at_p + 8);
  const int b = t.ring[p];
  const bool was_top = t.top_node(b) == p;
  const int up = t.parent(p);
  std::uint8_t* to_p = t.link_at(up, smaller);
  to_p += 8 * (FastTree::node_of(FastTree::load(to_p)) != p);
  if (low == 0 || high == 0) {
    const std::uint64_t only = low | high;
    t.set_parent(FastTree::node_of(only), up);
    FastTree::store(to_p, only);
    t.set_parent(p, 0);
    if (was_top) t.set_top(b, t.highest_with(FastTree::node_of(only), b));
    return;
  }
  // The predecessor r, the link that leads to it, and the first node of the
  // run of r's first byte that ends the path to it.
  std::uint8_t* to_r = at_p;
  std::uint64_t r_link = low;
  std::uint64_t run = low;
  for (;;) {
    std::uint8_t* right = t.links + (r_link & FastTree::offset_mask) + 8;
    const std::uint64_t next = FastTree::load(right);
    if (next == 0) break;
    run = (next >> 56) == (r_link >> 56) ? run : next;
    to_r = right;
    r_link = next;
  }
  const int r = FastTree::node_of(r_link);
  const int c = static_cast<int>(r_link >> 56);
  // r rises to p's place: above the top of its byte when that lies between,
  // which is then the first of its run.
  const int first = FastTree::node_of(run);
  const bool rises = c != b && first != r && t.top_node(c) == first;
  const std::uint64_t r_low = FastTree::load(t.links + (r_link & FastTree::offset_mask));
  t.set_parent(FastTree::node_of(r_low), t.parent(r));
  FastTree::store(to_r, r_low);
  FastTree::store(to_p, r_link);
  t.set_parent(r, up);
  t.copy_children(p, r);
  t.set_parent(t.child(r, smaller), r);
  t.set_parent(FastTree::node_of(high), r);
  t.set_parent(p, 0);
  if (c == b) {
    if (was_top) t.set_top(b, r);
    return;
  }
  // Keys below r start with bytes below b: what is left of b lies above.
  if (was_top) t.set_top(b, t.highest_with(FastTree::node_of(high), b));
  if (rises) t.set_top(c, r);
}

// The new key (its bytes from the sixth and from the ninth) against the
// whole key at `at`, once their first six bytes are known to be equal.
inline Comparison compare_whole(std::uint64_t after6, std::uint64_t after9, const std::uint8_t* at) {
  // Bytes 6 to 13, then 9 to 16: one test settles the lengths of 6 to 13.
  std::uint64_t t = load_be64(at + 6);
  if (t != after6) return {6 + equal_leading_bytes(t ^ after6), after6 > t};
  t = load_be64(at + 9);
  if (t != after9) return {9 + equal_leading_bytes(t ^ after9), after9 > t};
  return {max_match, false};
}

// As insert_position above, the same walk: each step compares the key with
// the six bytes in the link it came by, and reads the ring only when they
// are equal.
int insert_position(const FastTree& t, const std::uint8_t* ring, int p, int& match_position) {
  if (p == 0) return 0;
  const std::uint64_t head = load_be64(ring + p);
  const std::uint64_t after6 = load_be64(ring + p + 6);
  const std::uint64_t after9 = load_be64(ring + p + 9);
  const int first = static_cast<int>(head >> 56);
  std::uint64_t link = t.top(first);
  if (link == 0) link = FastTree::load(t.link_at(anchor, larger));
  // The best length so far as 7 minus it: what the highest set bit of a
  // difference gives, with no more work.
  int shortfall = 7;
  std::uint64_t found = link;  // the link of the best node
  for (;;) {
    // Both children's links load while the key is compared; the comparison
    // then only picks one, so a step costs about one load.
    std::uint8_t* pair = t.links + (link & FastTree::offset_mask);
    const std::uint64_t low = FastTree::load(pair);
    const std::uint64_t high = FastTree::load(pair + 8);
    const std::uint64_t diff = head ^ link;
    int missing;
    std::uint64_t next;
    // Each way picks its child itself, so the choice needs no flag kept.
    if (diff > FastTree::offset_mask) [[likely]] {
      missing = highest_differing_byte(diff);  // diff is not 0
      next = head > link ? high : low;
    } else {
      // Only here can the whole key be equal.
      const int test = FastTree::node_of(link);
      const Comparison c = compare_whole(after6, after9, ring + test);
      if (c.length == max_match) {
        if (t.top_node(first) == test) t.set_top(first, p);
        replace_node(t, test, p);
        match_position = test;
        return max_match;
      }
      missing = 7 - c.length;
      next = c.greater ? high : low;
    }
    // As cmoves: whether this node is the best so far is as good as random.
    const bool take = missing <= shortfall;
    shortfall = take ? missing : shortfall;
    found = take ? link : found;
    if (next == 0) {
      const bool greater = diff > FastTree::offset_mask
                               ? head > link
                               : compare_whole(after6, after9, ring + FastTree::node_of(link)).greater;
      // p's link from its key at hand.
      const std::uint64_t to_p = (head & ~FastTree::offset_mask) | (FastTree::link_pair * p);
      FastTree::store(pair + 8 * greater, to_p);
      t.set_parent(p, FastTree::node_of(link));
      FastTree::store(t.link_at(p, smaller), 0);
      FastTree::store(t.link_at(p, larger), 0);
      if (t.top(first) == 0) FastTree::store(t.tops + 8 * first, to_p);
      break;
    }
    link = next;
  }
  match_position = FastTree::node_of(found);  // the first node is always taken
  return 7 - shortfall;
}

}  // namespace
}  // namespace codec::detail
