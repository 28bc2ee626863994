// The oracle codec, step by step: every bit through put_bit or get_bit, every
// ring index taken modulo 1024, the match tree as three 16-bit words per node
// in the work area. Kept plain so that it can be checked against the format by
// reading; the production codec must give the same bytes.
#include "tests/support/reference_lzss.h"

#include <cstring>

namespace reference {

// The input area is 4096 bytes long, so a larger piece would run into the output buffer, and 0
// would look like the end of the source.
std::size_t source_piece = 4096;

namespace {

constexpr int ring_size = 1024;
// The length field has 4 bits and holds the length less 2, so 0 to 15 stand for matches of 2 to 17
// bytes.
constexpr int max_match = 17;
// A node number just past the ring's positions. Its larger child is the root of the tree, so the
// root has a parent like other nodes and needs no special case when it is unlinked or replaced.
constexpr int anchor = 1024;
constexpr std::size_t ring_offset = 0;
constexpr std::size_t input_offset = 1024;
constexpr std::size_t output_offset = 5120;
// Nodes 0 to 1024 take 6 bytes each: 9216 + 1025 * 6 = 15366, the work size the compressor clears.
constexpr std::size_t tree_offset = 9216;

// A link of 0 means no node, and a parent of 0 means the position is not in the tree. Position 0
// can therefore never be a node.
enum Field { parent = 0, smaller = 1, larger = 2 };

// Codec state, one operation at a time.
std::uint8_t* destination_place;
const std::uint8_t* source_place;
std::uint16_t source_remaining;
std::uint8_t bit_mask;
std::uint16_t bit_buffer;
std::uint8_t* tree;
std::uint32_t bytes_out;
std::uint16_t input_index;
std::uint16_t output_index;
std::uint16_t input_count;
std::uint8_t* output_buffer;
std::uint8_t* input_buffer;
std::uint8_t* ring;

std::uint16_t node(int n, Field f) {
  std::uint16_t v;
  std::memcpy(&v, tree + 6 * n + 2 * f, 2);
  return v;
}

void set_node(int n, Field f, int value) {
  std::uint16_t v = static_cast<std::uint16_t>(value);
  std::memcpy(tree + 6 * n + 2 * f, &v, 2);
}

void start(const std::uint8_t* source, std::uint16_t source_length, std::uint8_t* destination,
           std::uint8_t* work, std::size_t work_size) {
  source_place = source;
  source_remaining = source_length;
  destination_place = destination;
  // The zeros matter: they leave each node unlinked and give the ring its starting content, on
  // which comparisons past the data read so far depend.
  std::memset(work, 0, work_size);
  ring = work + ring_offset;
  input_buffer = work + input_offset;
  output_buffer = work + output_offset;
  tree = work + tree_offset;
  output_index = 0;
  input_count = 0;
  input_index = 0;
  bytes_out = 0;
  bit_buffer = 0;
  bit_mask = 0x80;
}

std::uint16_t read_source(std::uint8_t* buffer, std::uint16_t count) {
  if (source_remaining == 0) return 0;
  std::uint16_t n = count < source_remaining ? count : source_remaining;
  std::memcpy(buffer, source_place, n);
  source_place += n;
  source_remaining = static_cast<std::uint16_t>(source_remaining - n);
  return n;
}

std::uint16_t write_destination(const std::uint8_t* buffer, std::uint16_t count) {
  std::memcpy(destination_place, buffer, count);
  destination_place += count;
  return count;
}

int get_byte() {
  if (input_count == 0) {
    input_count = read_source(input_buffer, static_cast<std::uint16_t>(source_piece));
    input_index = 0;
    if (input_count == 0) return -1;
  }
  --input_count;
  return input_buffer[input_index++];
}

void put_byte(int b) {
  output_buffer[output_index++] = static_cast<std::uint8_t>(b);
  // bytes_out grows only when a full block is written, so during the run it lags behind by up to
  // 4095 bytes; flush_output adds the rest.
  if (output_index == 4096) {
    write_destination(output_buffer, output_index);
    output_index = 0;
    bytes_out += 4096;
  }
}

void flush_output() {
  if (output_index != 0) write_destination(output_buffer, output_index);
  bytes_out += output_index;
}

// --- bit writer

void put_bit(int bit) {
  if (bit != 0) bit_buffer = static_cast<std::uint16_t>(bit_buffer | bit_mask);
  bit_mask = static_cast<std::uint8_t>(bit_mask >> 1);
  if (bit_mask == 0) {
    put_byte(bit_buffer & 0xFF);
    bit_buffer = 0;
    bit_mask = 0x80;
  }
}

void put_bits(std::uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) put_bit(static_cast<int>((value >> i) & 1));
}

// --- match tree

void contract_node(int old_node, int new_node) {
  // Takes out a node with at most one child by hanging that child, or 0 for none, in its place.
  int up = node(old_node, parent);
  if (new_node != 0) set_node(new_node, parent, up);
  if (node(up, smaller) == old_node)
    set_node(up, smaller, new_node);
  else
    set_node(up, larger, new_node);
  set_node(old_node, parent, 0);
}

void replace_node(int old_node, int new_node) {
  int up = node(old_node, parent);
  if (node(up, smaller) == old_node)
    set_node(up, smaller, new_node);
  else
    set_node(up, larger, new_node);
  set_node(new_node, parent, up);
  set_node(new_node, smaller, node(old_node, smaller));
  set_node(new_node, larger, node(old_node, larger));
  if (node(new_node, smaller) != 0) set_node(node(new_node, smaller), parent, new_node);
  if (node(new_node, larger) != 0) set_node(node(new_node, larger), parent, new_node);
  set_node(old_node, parent, 0);
}

// Needs p to have a smaller child; the result is the largest node below p on that side and has no
// larger child itself.
int find_predecessor(int p) {
  int r = node(p, smaller);
  while (node(r, larger) != 0) r = node(r, larger);
  return r;
}

void remove_position(int p) {
  if (p == 0 || node(p, parent) == 0) return;
  if (node(p, larger) == 0) {
    contract_node(p, node(p, smaller));
  } else if (node(p, smaller) == 0) {
    contract_node(p, node(p, larger));
  } else {
    int r = find_predecessor(p);
    // The predecessor must leave its old place before it takes over p's links: it may be p's own
    // smaller child, and would otherwise end up linked to itself. Having no larger child, it goes
    // through contract_node, so the recursion is one level deep.
    remove_position(r);
    replace_node(p, r);
  }
}

// Walks down from the root comparing up to 17 bytes at each node, and links p where the path ends.
// Returns the longest match met and stores where it starts. Position 0 is not inserted and gives
// length 0, so the byte there goes out as a literal.
int insert_position(int p, int* match_position) {
  if (p == 0) return 0;
  int test = node(anchor, larger);
  int best = 0;
  for (;;) {
    int i = 0;
    int d = 0;
    for (; i < max_match; ++i) {
      d = ring[(p + i) % ring_size] - ring[(test + i) % ring_size];
      if (d != 0) break;
    }
    // With >= the last of equally long matches met on the way down wins; a plain > could choose
    // another position and so give a different stream.
    if (i >= best) {
      best = i;
      *match_position = test;
      if (best == max_match) {
        // All 17 bytes agree, so the two could not be ordered; the new position takes over the old
        // one's place.
        replace_node(test, p);
        return best;
      }
    }
    Field side = d > 0 ? larger : smaller;
    int child = node(test, side);
    if (child == 0) {
      set_node(test, side, p);
      set_node(p, parent, test);
      set_node(p, smaller, 0);
      set_node(p, larger, 0);
      return best;
    }
    test = child;
  }
}

// --- bit reader

int get_bit() {
  // A full mask means the last byte is used up. At the end of the source -1 becomes 0xFFFF, so
  // further bits read as ones, and a stream without its end mark yields bytes until the output
  // limit stops it.
  if (bit_mask == 0x80) bit_buffer = static_cast<std::uint16_t>(get_byte());
  int bit = bit_buffer & bit_mask;
  bit_mask = static_cast<std::uint8_t>(bit_mask >> 1);
  if (bit_mask == 0) bit_mask = 0x80;
  return bit;
}

std::uint32_t get_bits(int n) {
  std::uint32_t value = 0;
  for (int i = n - 1; i >= 0; --i)
    if (get_bit() != 0) value |= 1u << i;
  return value;
}

}  // namespace

std::uint32_t lzss_compress(const std::uint8_t* source, std::uint16_t source_length,
                            std::uint8_t* destination, std::uint8_t* work) {
  start(source, source_length, destination, work, 15366);
  // Text starts at position 1 because position 0 is the end mark. For "aaaa" the stream is a
  // literal 'a', a match at position 1 of length 3 (code 1), and the end mark: 9 + 15 + 11 = 35
  // bits, so 5 bytes.
  int cur = 1;
  int lookahead = 0;
  while (lookahead < max_match) {
    int c = get_byte();
    if (c == -1) break;
    ring[1 + lookahead] = static_cast<std::uint8_t>(c);
    ++lookahead;
  }
  set_node(anchor, larger, 1);
  set_node(1, parent, anchor);
  int match_length = 0;
  int match_position = 0;
  while (lookahead > 0) {
    // Near the end a comparison can run on into old ring content beyond the text, so the match is
    // cut to what is left.
    if (match_length > lookahead) match_length = lookahead;
    int step;
    // A match costs 15 bits and a literal 9, so a match pays from length 2 (15 against 18).
    if (match_length <= 1) {
      put_bit(1);
      put_bits(ring[cur], 8);
      step = 1;
    } else {
      put_bit(0);
      put_bits(static_cast<std::uint32_t>(match_position), 10);
      put_bits(static_cast<std::uint32_t>(match_length - 2), 4);
      step = match_length;
    }
    for (int k = 0; k < step; ++k) {
      // The position about to be overwritten leaves the tree first; its string would otherwise
      // change under the tree's ordering.
      remove_position((cur + max_match) % ring_size);
      int c = get_byte();
      if (c == -1)
        --lookahead;
      else
        ring[(cur + max_match) % ring_size] = static_cast<std::uint8_t>(c);
      cur = (cur + 1) % ring_size;
      // Each position passed over is inserted so that later text can match it, but only the last
      // insertion's match is used, for the next token.
      if (lookahead != 0) match_length = insert_position(cur, &match_position);
    }
  }
  put_bit(0);
  put_bits(0, 10);
  // A mask back at 0x80 means the last byte was just written; otherwise the unfinished byte goes
  // out with zeros in its low bits.
  if (bit_mask != 0x80) put_byte(bit_buffer & 0xFF);
  flush_output();
  return bytes_out;
}

codec::Result lzss_expand(const std::uint8_t* source, std::uint16_t source_length,
                          std::uint8_t* destination, std::uint8_t* work) {
  start(source, source_length, destination, work, 9216);
  int w = 1;
  for (;;) {
    if (get_bit() != 0) {
      int b = static_cast<int>(get_bits(8));
      put_byte(b);
      // bytes_out moves in steps of 4096, so this holds once the ninth block is written, at 36864.
      // The longest text that ends with ok is thus 36863 bytes.
      if (bytes_out > 36863) goto limit;
      ring[w] = static_cast<std::uint8_t>(b);
      w = (w + 1) % ring_size;
    } else {
      int position = static_cast<int>(get_bits(10));
      if (position == 0) break;
      int code = static_cast<int>(get_bits(4));
      // Copies code + 2 bytes one at a time, because a match may overlap its own output: from
      // position 1 with w at 2, the second byte read is the one just written.
      for (int i = 0; i <= code + 1; ++i) {
        int b = ring[(position + i) % ring_size];
        put_byte(b);
        if (bytes_out > 36863) goto limit;
        ring[w] = static_cast<std::uint8_t>(b);
        w = (w + 1) % ring_size;
      }
    }
  }
  flush_output();
  return {codec::Status::ok, bytes_out};
limit:
  return {codec::Status::limit, bytes_out};
}

}  // namespace reference
