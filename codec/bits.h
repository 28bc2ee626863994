// The codec's bit and byte helpers: it counts bits and loads big-endian
// words through these alone, all made of the compiler's builtins (g++ and
// clang++ alike). Every word whose leading bits are counted is known not to
// be 0, so the count needs none of std::countl_zero's test for 0, which cost
// the walk of the match tree several percent more instructions; the byte
// swap is one instruction where a load composed of bytes was not always
// turned into one. Internal to codec/.
#pragma once

#include <cstdint>

namespace codec::detail {

// Eight bytes as a big-endian number: compared as numbers, the larger word
// is the larger byte string, and the highest differing bit lies in the first
// differing byte.
inline std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v;
  __builtin_memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// The leading bytes two big-endian words share, given their difference,
// which must not be 0.
inline int equal_leading_bytes(std::uint64_t difference) {
  return __builtin_clzll(difference) >> 3;
}

// 7 less that: the number, counted from the low end, of the highest byte in
// which they differ. Written so, the compiler needs no subtraction.
inline int highest_differing_byte(std::uint64_t difference) {
  return (63 ^ __builtin_clzll(difference)) >> 3;
}

}  // namespace codec::detail
