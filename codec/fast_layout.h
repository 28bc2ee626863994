// The match tree, for every work area the compressor accepts: its links are
// 8 bytes wide from compress_work_size_fast bytes on (the importer gives its
// whole 40000-byte block) and 4 bytes wide below. It takes the format's own
// course and so gives the same stream; it only makes each step cheaper. What
// it keeps true:
//
// - The ring is mirrored: its first 16 bytes stand again past its end, so
//   the 17-byte key of every position lies whole in memory.
// - A link is one word: the child's first key bytes (six in a 64-bit link,
//   two in a 32-bit one) as a big-endian number over the offset of the
//   child's links (twice the link's width times its index, so the walk needs
//   no multiply); 0 is no child. Node 0 never enters the tree, so no link to
//   a node is 0.
// - The key of a node in the tree does not change while it is there: a ring
//   byte is written only once every position whose key covers it has left
//   the tree. A link, made when it is set, therefore stays true, and links
//   move between nodes as they are.
// - For every byte value b, tops holds the link of the shallowest node whose
//   key starts with b, or 0 when there is none. The walk of a key starting
//   with b passes through that node, and every node above it shares no byte
//   with the key, so the walk may start there.
// - For every node in the tree, places holds where the link to it lies, so
//   a removal changes that link without looking at the parent's children.
// - A walk's start (its key, its first node and that node's children) is
//   read a walk ahead, and taken again in the rare case that the tree
//   changed it meanwhile: the walk then need not wait for those loads.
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

// Work area: the mirrored ring, then links, places and tops. The source is
// read and the stream written in place, so no buffers are needed.
constexpr std::size_t fast_ring_size = 1088;  // 1024, a 16-byte mirror, padding
constexpr int mirrored = 16;

// Links of `Width` bytes: 8 where the work area has room for them, 4 in the
// smallest one, which then keeps two key bytes in each link.
template <int Width>
struct Layout {
  static constexpr std::size_t links_offset = fast_ring_size;
  static constexpr std::size_t places_offset = links_offset + 2 * Width * 1025;
  static constexpr std::size_t tops_offset = places_offset + 2 * 1025;
  static constexpr std::size_t size = tops_offset + Width * 256;
};
static_assert(Layout<4>::size <= compress_work_size);
static_assert(Layout<8>::size == compress_work_size_fast);

template <int Width> struct LinkWord;
template <> struct LinkWord<8> {
  using type = std::uint64_t;
  static type key(const std::uint8_t* p) { return load_be64(p); }
};
template <> struct LinkWord<4> {
  using type = std::uint32_t;
  static type key(const std::uint8_t* p) { return static_cast<type>(load_be64(p) >> 32); }
};

// The links of node n lie at links + 2 Width n (smaller, then larger), the
// place of the link to it at places + 2n, the top of byte b at tops + Width b.
// A node's first key byte is ring[node].
template <int Width>
struct FastTree {
  using Link = typename LinkWord<Width>::type;
  std::uint8_t* links;
  std::uint8_t* places;
  std::uint8_t* tops;
  const std::uint8_t* ring;

  static constexpr Link offset_mask = 0xFFFF;
  static constexpr int link_pair = 2 * Width;
  static constexpr int top_shift = 8 * Width - 8;  // a link's first key byte
  static constexpr int cached = Width - 2;          // key bytes in a link

  static Link load(const std::uint8_t* at) {
    Link v;
    std::memcpy(&v, at, Width);
    return v;
  }
  static void store(std::uint8_t* at, Link v) { std::memcpy(at, &v, Width); }
  static Link key(const std::uint8_t* p) { return LinkWord<Width>::key(p); }
  std::uint8_t* link_at(int n, int side) const { return links + link_pair * n + Width * side; }
  Link link_for(int node) const {
    Link link = (key(ring + node) & ~offset_mask) | static_cast<Link>(link_pair * node);
    return link & static_cast<Link>(-static_cast<Link>(node != 0));
  }
  static int node_of(Link link) { return static_cast<int>(link & offset_mask) / link_pair; }
  int child(int n, int side) const { return node_of(load(link_at(n, side))); }
  void set_child(int n, int side, int value) const { store(link_at(n, side), link_for(value)); }
  static int offset_of(int n, int side) { return link_pair * n + Width * side; }
  // Where the link to n lies, as an offset into links; 0 (node 0's, never
  // used) while n is not in the tree. A removal then finds the link to
  // change with one load, not two.
  int place(int n) const {
    std::uint16_t v;
    std::memcpy(&v, places + 2 * n, 2);
    return v;
  }
  void set_place(int n, int offset) const {
    const auto v = static_cast<std::uint16_t>(offset);
    std::memcpy(places + 2 * n, &v, 2);
  }
  // Link by link: a walk soon reads them one at a time.
  void copy_children(int from, int to) const {
    store(link_at(to, smaller), load(link_at(from, smaller)));
    store(link_at(to, larger), load(link_at(from, larger)));
  }
  void put_ring(std::uint8_t* r, int slot, std::uint8_t c) const {
    r[slot] = c;
    if (slot < mirrored) r[ring_size + slot] = c;
  }
  Link top(int b) const { return load(tops + Width * b); }
  int top_node(int b) const { return node_of(top(b)); }
  void set_top(int b, int node) const { store(tops + Width * b, link_for(node)); }
  // The shallowest node of the subtree at n whose key starts with b, or 0.
  int highest_with(int n, int b) const {
    while (n != 0 && ring[n] != b) n = child(n, ring[n] < b ? larger : smaller);
    return n;
  }
  void start(int first) const {
    set_child(anchor, larger, first);
    set_place(first, offset_of(anchor, larger));
    set_top(ring[first], first);
  }
};

// Takes p out of the tree as the format does (a node with two children gives
// its place to its predecessor), keeping the shallowest node of each first byte.
// Only the removed node and its predecessor change their place among the
// others, so only their bytes' entries can change.
template <int Width>
void remove_position(const FastTree<Width>& t, int p) {
  using T = FastTree<Width>;
  using Link = typename T::Link;
  const int p_place = t.place(p);
  if (p == 0 || p_place == 0) return;
  // The links move as they are: a link stays true while its node is in the
  // tree, and a link's top byte is its node's first key byte.
  std::uint8_t* at_p = t.link_at(p, smaller);
  const Link low = T::load(at_p);
  const Link high = T::load(at_p + Width);
  const int b = t.ring[p];
  const bool was_top = t.top_node(b) == p;
  std::uint8_t* to_p = t.links + p_place;
  if (low == 0 || high == 0) {
    const Link only = low | high;
    t.set_place(T::node_of(only), p_place);
    T::store(to_p, only);
    t.set_place(p, 0);
    if (was_top) t.set_top(b, t.highest_with(T::node_of(only), b));
    return;
  }
  // The predecessor r, the link that leads to it, and the first node of the
  // run of r's first byte that ends the path to it.
  std::uint8_t* to_r = at_p;
  Link r_link = low;
  Link run = low;
  for (;;) {
    std::uint8_t* right = t.links + (r_link & T::offset_mask) + Width;
    const Link next = T::load(right);
    if (next == 0) break;
    run = (next >> T::top_shift) == (r_link >> T::top_shift) ? run : next;
    to_r = right;
    r_link = next;
  }
  const int r = T::node_of(r_link);
  const int c = static_cast<int>(r_link >> T::top_shift);
  // r rises to p's place: above the top of its byte when that lies between,
  // which is then the first of its run.
  const int first = T::node_of(run);
  const bool rises = c != b && first != r && t.top_node(c) == first;
  const Link r_low = T::load(t.links + (r_link & T::offset_mask));
  t.set_place(T::node_of(r_low), static_cast<int>(to_r - t.links));
  T::store(to_r, r_low);
  T::store(to_p, r_link);
  t.set_place(r, p_place);
  t.copy_children(p, r);
  t.set_place(t.child(r, smaller), T::offset_of(r, smaller));
  t.set_place(T::node_of(high), T::offset_of(r, larger));
  t.set_place(p, 0);
  if (c == b) {
    if (was_top) t.set_top(b, r);
    return;
  }
  // Keys below r start with bytes below b: what is left of b lies above.
  if (was_top) t.set_top(b, t.highest_with(T::node_of(high), b));
  if (rises) t.set_top(c, r);
}

// A node whose key comes again gives its place to the newer position. Node 0
// never enters the tree, so it takes the writes meant for no node: fewer
// branches that guess badly.
template <int Width>
[[gnu::always_inline]] inline void replace_node(const FastTree<Width>& t, int old_node, int new_node) {
  using T = FastTree<Width>;
  const int at = t.place(old_node);
  T::store(t.links + at, t.link_for(new_node));
  const int low = t.child(old_node, smaller);
  const int high = t.child(old_node, larger);
  t.set_place(new_node, at);
  t.copy_children(old_node, new_node);
  t.set_place(low, T::offset_of(new_node, smaller));
  t.set_place(high, T::offset_of(new_node, larger));
  t.set_place(old_node, 0);
}

// The new key (its bytes from the `from`th and from the ninth) against the
// whole key at `at`, once their first `from` bytes are known to be equal.
template <int from>
inline Comparison compare_whole(std::uint64_t after_cached, std::uint64_t after9,
                                const std::uint8_t* at) {
  // Bytes from to from + 7, then 9 to 16: one test settles the shorter lengths.
  std::uint64_t t = load_be64(at + from);
  if (t != after_cached) return {from + equal_leading_bytes(t ^ after_cached), after_cached > t};
  t = load_be64(at + 9);
  if (t != after9) return {9 + equal_leading_bytes(t ^ after9), after9 > t};
  return {max_match, false};
}

// Enters p into the tree and returns the longest match met on the way; on
// equal lengths the node met later wins. The walk is the format's own, from
// the shallowest node of the key's first byte on: each step compares the key
// with the bytes in the link it came by, and reads the ring only when they
// are equal.
// The start of p's walk, read a walk ahead, before the removals and ring
// bytes that come first: the key (its last two bytes, written meanwhile, are
// put in by hand, since a load over a byte just stored waits for the store), the
// node the walk starts at (the top of its first byte, else the root) and its
// children's links, which the removal seldom changes.
template <int Width>
struct WalkStart {
  typename FastTree<Width>::Link head;
  std::uint64_t after_cached;  // key bytes from the last cached one on
  std::uint64_t after9;        // key bytes 9 to 16
  typename FastTree<Width>::Link link;
  typename FastTree<Width>::Link low;
  typename FastTree<Width>::Link high;

  void last_byte(std::uint8_t c) { after9 = (after9 & ~std::uint64_t{0xFF}) | c; }
  void second_last_byte(std::uint8_t c) {
    after9 = (after9 & ~std::uint64_t{0xFF00}) | static_cast<std::uint64_t>(c) << 8;
  }
};

template <int Width>
WalkStart<Width> walk_start(const FastTree<Width>& t, const std::uint8_t* ring, int p) {
  using T = FastTree<Width>;
  using Link = typename T::Link;
  const Link head = T::key(ring + p);
  Link link = t.top(static_cast<int>(head >> T::top_shift));
  if (link == 0) link = T::load(t.link_at(anchor, larger));
  const std::uint8_t* pair = t.links + (link & T::offset_mask);
  return {head,          load_be64(ring + p + T::cached), load_be64(ring + p + 9), link,
          T::load(pair), T::load(pair + Width)};
}

template <int Width>
int insert_position(const FastTree<Width>& t, const std::uint8_t* ring, int p, int& match_position,
                    WalkStart<Width> start) {
  using T = FastTree<Width>;
  using Link = typename T::Link;
  constexpr int cached = T::cached;
  if (p == 0) return 0;
  const Link head = start.head;
  const std::uint64_t after_cached = start.after_cached;
  const std::uint64_t after9 = start.after9;
  const int first = static_cast<int>(head >> T::top_shift);
  Link link = start.link;
  Link low = start.low;
  Link high = start.high;
  // The walk goes on from what was read early and is called back only in
  // the rare case that the removal changed it: a branch, not a wait for the
  // loads.
  Link now = t.top(first);
  if (now == 0) now = T::load(t.link_at(anchor, larger));
  std::uint8_t* pair = t.links + (now & T::offset_mask);
  if (__builtin_expect((now ^ link) | (T::load(pair) ^ low) | (T::load(pair + Width) ^ high), 0)) {
    asm volatile("" ::: "memory");
    link = now;
    low = T::load(pair);
    high = T::load(pair + Width);
  }
  // The best length so far as Width - 1 minus it: what the highest set bit
  // of a difference gives, with no more work.
  int shortfall = Width - 1;
  Link found = link;  // the link of the best node
  for (;;) {
    // Both children's links are at hand while the key is compared; the
    // comparison then only picks one, so a step costs about one load.
    const Link diff = head ^ link;
    int missing;
    Link next;
    // Each way picks its child itself, so the choice needs no flag kept.
    if (diff > T::offset_mask) [[likely]] {
      missing = highest_differing_byte(diff);  // diff is not 0
      next = head > link ? high : low;
    } else {
      // Only here can the whole key be equal.
      const int test = T::node_of(link);
      const Comparison c = compare_whole<cached>(after_cached, after9, ring + test);
      if (c.length == max_match) {
        if (t.top_node(first) == test) t.set_top(first, p);
        replace_node(t, test, p);
        match_position = test;
        return max_match;
      }
      missing = Width - 1 - c.length;
      next = c.greater ? high : low;
    }
    // As cmoves: whether this node is the best so far is as good as random.
    const bool take = missing <= shortfall;
    shortfall = take ? missing : shortfall;
    found = take ? link : found;
    if (next == 0) {
      const bool greater =
          diff > T::offset_mask
              ? head > link
              : compare_whole<cached>(after_cached, after9, ring + T::node_of(link)).greater;
      // p's link from its key at hand.
      const Link to_p = (head & ~T::offset_mask) | static_cast<Link>(T::link_pair * p);
      T::store(pair + Width * greater, to_p);
      t.set_place(p, static_cast<int>(pair - t.links) + Width * greater);
      T::store(t.link_at(p, smaller), 0);
      T::store(t.link_at(p, larger), 0);
      if (t.top(first) == 0) T::store(t.tops + Width * first, to_p);
      break;
    }
    link = next;
    pair = t.links + (link & T::offset_mask);
    low = T::load(pair);
    high = T::load(pair + Width);
  }
  match_position = T::node_of(found);  // the first node is always taken
  return Width - 1 - shortfall;
}

}  // namespace
}  // namespace codec::detail
