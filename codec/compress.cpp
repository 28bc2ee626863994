// The compressor: greedy LZSS over a 1024-byte ring, the longest earlier match
// found by an ordered tree of 17-byte keys, items written as a bit stream most
// significant bit first. The exact tree decides every item, so it is walked as
// the format's writer walks it; speed comes from how each step is done (keys
// compared eight bytes at a time, a 64-bit bit buffer, no calls per bit).
// Given a large enough work area, each link also holds the first six key
// bytes of the node it leads to, so most steps of the walk need one load.
// Never allocates, never writes past the room it was given.
#include <array>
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

inline std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// A 17-byte key as two big-endian words and a last byte: compared as
// numbers, the larger word is the larger key, and the highest differing bit
// lies in the first differing byte.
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
    if (a.head != b.head) return {std::countl_zero(a.head ^ b.head) >> 3, a.head > b.head};
    if (a.middle != b.middle) return {8 + (std::countl_zero(a.middle ^ b.middle) >> 3), a.middle > b.middle};
    return {a.last == b.last ? max_match : 16, a.last > b.last};
  }
  std::uint64_t t = load_be64(ring + test);
  if (t != a.head) return {std::countl_zero(t ^ a.head) >> 3, a.head > t};
  t = load_be64(ring + test + 8);
  if (t != a.middle) return {8 + (std::countl_zero(t ^ a.middle) >> 3), a.middle > t};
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

// The faster layout. The ring is mirrored past its end, so every key lies
// whole in memory. A link is one 64-bit word: the child's first six key bytes
// as a big-endian number over the offset of the child's links (16 times its
// index, so the walk needs no multiply), 0 for none. The keys of the
// nodes in the tree stay put while they are in it, so a link, written when
// it is set, stays true.
constexpr std::size_t fast_ring_size = 1088;  // 1024, a 16-byte mirror, padding
constexpr int mirrored = 16;
constexpr std::size_t fast_input_offset = fast_ring_size;
constexpr std::size_t fast_output_offset = fast_input_offset + piece_size;
constexpr std::size_t fast_links_offset = fast_output_offset + piece_size;
constexpr std::size_t fast_parents_offset = fast_links_offset + 16 * 1025;
constexpr std::size_t fast_tops_offset = fast_parents_offset + 2 * 1025;
static_assert(fast_tops_offset + 8 * 256 == compress_work_size_fast);

// Beside the tree, for every byte value b, the shallowest node whose key
// starts with b (as a link, 0 for none): the walk of a key starting with b
// passes through it, and every node above it shares no byte with the key, so
// the walk may start there. The node's first byte is ring[node].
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
  if (t != after6) return {6 + (std::countl_zero(t ^ after6) >> 3), after6 > t};
  t = load_be64(at + 9);
  if (t != after9) return {9 + (std::countl_zero(t ^ after9) >> 3), after9 > t};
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
      missing = (63 ^ __builtin_clzll(diff)) >> 3;  // diff is not 0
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

template <typename T>
std::uint32_t compress_with(const T& tree, std::uint8_t* ring, Source& in, Destination& out,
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
    if (produced(out) > capacity) return lzss_overflow;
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
  return out.overflow ? lzss_overflow : out.bytes_out;
}

std::uint32_t compress(const std::uint8_t* source, std::uint16_t source_length,
                       std::uint8_t* destination, std::size_t capacity, std::uint8_t* work,
                       std::size_t work_size) {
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

}  // namespace

std::uint32_t lzss_compress(const std::uint8_t* source, std::uint16_t source_length,
                            std::uint8_t* destination, std::uint8_t* work) {
  return compress(source, source_length, destination, max_compressed_size(source_length), work,
                  compress_work_size);
}

std::uint32_t lzss_compress_bounded(const std::uint8_t* source, std::uint16_t source_length,
                                    std::uint8_t* destination, std::size_t capacity,
                                    std::uint8_t* work) {
  return compress(source, source_length, destination, capacity, work, compress_work_size);
}

std::uint32_t lzss_compress_bounded(const std::uint8_t* source, std::uint16_t source_length,
                                    std::uint8_t* destination, std::size_t capacity,
                                    std::uint8_t* work, std::size_t work_size) {
  return compress(source, source_length, destination, capacity, work, work_size);
}

}  // namespace codec
