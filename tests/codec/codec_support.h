// Helpers of the codec tests: either codec (production or the step-by-step
// oracle) run on byte vectors with exactly sized work areas and destinations,
// so that the sanitizers see any byte written past them, and a reader of the
// items of a stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/lzss.h"
#include "tests/support/codec_inputs.h"
#include "tests/support/reference_lzss.h"

namespace codectest {

using testsupport::Bytes;

struct Codec {
  const char* name;
  std::uint32_t (*compress)(const std::uint8_t*, std::uint16_t, std::uint8_t*, std::uint8_t*);
  std::uint32_t (*expand)(const std::uint8_t*, std::uint16_t, std::uint8_t*, std::uint8_t*);
  std::size_t compress_work = codec::compress_work_size;
};

// The production compressor in its faster layout, as the importer calls it
// with the work area's size.
inline std::uint32_t compress_fast_layout(const std::uint8_t* source, std::uint16_t length,
                                          std::uint8_t* destination, std::uint8_t* work) {
  return codec::lzss_compress_bounded(source, length, destination,
                                      codec::max_compressed_size(length), work,
                                      codec::compress_work_size_fast);
}

inline const Codec production{"production", codec::lzss_compress, codec::lzss_expand};
inline const Codec production_fast{"production, fast layout", compress_fast_layout,
                                   codec::lzss_expand, codec::compress_work_size_fast};
inline const Codec oracle{"reference", testsupport::reference_lzss_compress, testsupport::reference_lzss_expand};

// The stream, in a destination of exactly the bound.
inline Bytes compress(const Codec& c, const Bytes& text) {
  Bytes work(c.compress_work, 0xEE);
  Bytes out(codec::max_compressed_size(text.size()), 0xA5);
  std::uint32_t n = c.compress(text.data(), static_cast<std::uint16_t>(text.size()), out.data(),
                               work.data());
  out.resize(n <= out.size() ? n : out.size());
  return out;
}

struct Expanded {
  std::uint32_t result = 0;
  Bytes destination;  // all 36864 bytes, filled with 0xA5 before the call
  Bytes text() const { return Bytes(destination.begin(), destination.begin() + result); }
};

inline Expanded expand(const Codec& c, const Bytes& stream) {
  Bytes work(codec::expand_work_size, 0xEE);
  Expanded e;
  e.destination.assign(codec::expand_destination_size, 0xA5);
  // An exactly sized copy, so that a read past the stream is seen too.
  std::vector<std::uint8_t> source(stream);
  e.result = c.expand(source.data(), static_cast<std::uint16_t>(source.size()),
                      e.destination.data(), work.data());
  return e;
}

inline bool is_limit(const Expanded& e) {
  return e.result == 3 && e.destination[0] == 0x20 && e.destination[1] == 0 &&
         e.destination[2] == 0;
}

struct Item {
  bool literal;
  std::uint32_t text_offset;  // where in the text the item starts
  int position;               // copy only
  int length;                 // 1 for a literal
};

struct Parsed {
  std::vector<Item> items;
  bool ended = false;           // the end marker was met
  std::size_t bits_used = 0;    // up to the end marker's last bit
};

// Reads items until the end marker or the end of the bytes.
inline Parsed parse_stream(const Bytes& stream) {
  Parsed p;
  std::size_t bit = 0;
  auto take = [&](int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) {
      int b = bit / 8 < stream.size() ? (stream[bit / 8] >> (7 - bit % 8)) & 1 : 1;
      v = (v << 1) | static_cast<std::uint32_t>(b);
    }
    return v;
  };
  std::uint32_t offset = 0;
  while (bit < 8 * stream.size()) {
    if (take(1) == 1) {
      take(8);
      p.items.push_back({true, offset, 0, 1});
      offset += 1;
      continue;
    }
    int position = static_cast<int>(take(10));
    if (position == 0) {
      p.ended = true;
      break;
    }
    int length = static_cast<int>(take(4)) + 2;
    p.items.push_back({false, offset, position, length});
    offset += static_cast<std::uint32_t>(length);
  }
  p.bits_used = bit;
  return p;
}

inline std::string hex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t v : b) {
    if (!s.empty()) s += ' ';
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

}  // namespace codectest
