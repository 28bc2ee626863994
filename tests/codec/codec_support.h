// Helpers of the codec tests: either codec (production or the step-by-step
// oracle) run on byte vectors with exactly sized work areas and destinations,
// so that the sanitizers see any byte written past them, and a reader of the
// items of a stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "codec/text_codec.h"
#include "tests/support/codec_inputs.h"
#include "tests/support/reference_lzss.h"

namespace codec {

inline const char* status_name(Status s) {
  switch (s) {
    case Status::ok: return "ok";
    case Status::no_room: return "no_room";
    case Status::limit: return "limit";
    case Status::small_work: return "small_work";
  }
  return "?";
}

inline std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << status_name(r.status) << " " << r.length;
}

}  // namespace codec

namespace codectest {

using testsupport::Bytes;

struct Codec {
  const char* name;
  codec::Result (*compress)(const std::uint8_t*, std::uint16_t, std::uint8_t*, std::uint8_t*);
  codec::Result (*expand)(const std::uint8_t*, std::uint16_t, std::uint8_t*, std::uint8_t*);
  std::size_t compress_work = codec::compress_work_size;
};

// The production codec with a destination of exactly the bound and a work
// area of `work_size`: 4-byte links at compress_work_size, 8-byte links from
// compress_work_size_fast on, as the importer calls it with its block.
template <std::size_t work_size>
codec::Result production_compress(const std::uint8_t* source, std::uint16_t length,
                                  std::uint8_t* destination, std::uint8_t* work) {
  return codec::compress(source, length, destination, codec::max_compressed_size(length), work,
                         work_size);
}

inline codec::Result production_expand(const std::uint8_t* source, std::uint16_t length,
                                       std::uint8_t* destination, std::uint8_t* work) {
  return codec::expand(source, length, destination, codec::expand_destination_size, work,
                       codec::expand_work_size);
}

inline codec::Result oracle_compress(const std::uint8_t* source, std::uint16_t length,
                                     std::uint8_t* destination, std::uint8_t* work) {
  return {codec::Status::ok, testsupport::reference_lzss_compress(source, length, destination, work)};
}

inline const Codec production{"production", production_compress<codec::compress_work_size>,
                              production_expand};
inline const Codec production_fast{"production, 8-byte links",
                                   production_compress<codec::compress_work_size_fast>,
                                   production_expand, codec::compress_work_size_fast};
// The importer's 40000-byte block as the work area.
inline const Codec production_block{"production, the importer's block",
                                    production_compress<40000>, production_expand, 40000};
inline const Codec oracle{"reference", oracle_compress, testsupport::reference_lzss_expand};

// The stream, in a destination of exactly the bound.
inline Bytes compress(const Codec& c, const Bytes& text) {
  Bytes work(c.compress_work, 0xEE);
  Bytes out(codec::max_compressed_size(text.size()), 0xA5);
  codec::Result r = c.compress(text.data(), static_cast<std::uint16_t>(text.size()), out.data(),
                               work.data());
  EXPECT_EQ(r.status, codec::Status::ok) << c.name << ": a destination of the bound is too small";
  out.resize(r.length <= out.size() ? r.length : out.size());
  return out;
}

struct Expanded {
  codec::Result result{};
  Bytes destination;  // all 36864 bytes, filled with 0xA5 before the call
  Bytes text() const { return Bytes(destination.begin(), destination.begin() + result.length); }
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

// The whole text of `length` bytes.
inline codec::Result whole(std::size_t length) {
  return {codec::Status::ok, static_cast<std::uint32_t>(length)};
}

// The text ran into the limit: its first expand_limit bytes are there.
inline bool is_limit(const Expanded& e) {
  return e.result.status == codec::Status::limit && e.result.length == codec::expand_limit;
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
