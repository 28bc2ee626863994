// The compressor's match tree: every position of the ring that may start a
// copy is a node, ordered by its 17-byte key (the bytes from that position
// on). Inserting the newest position walks down as the format's writer walks
// it and meets the longest earlier match on the way; the walk's exact course
// decides every item of the stream. This file holds the tree's constants and
// the comparison of keys; the tree itself is in fast_layout.h. Internal to
// codec/.
#pragma once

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

// The two children of every node lie side by side (smaller, larger): the
// descent reads one child by its side without a branch.
constexpr int smaller = 0;
constexpr int larger = 1;
struct Comparison {
  int length;    // bytes equal from the start, 0 to 17
  int greater;   // 1 when the new key is the larger (meaningless at 17)
};

}  // namespace
}  // namespace codec::detail
