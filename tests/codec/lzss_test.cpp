// The codec against the format's worked examples and edge cases, for the
// production codec and the step-by-step oracle alike; round trips; the marks
// a stream must not carry; the expander's limit; the bounds the caller tells:
// the compressor's and the expander's capacity, their work areas.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/codec/codec_support.h"

using namespace codectest;
using codecinputs::BitPacker;
using codecinputs::literal_stream;
using codecinputs::Random;

namespace {

// Compares exact stream bytes, expands streams packed bit by bit, and tries sizes just below, at
// and above the points where the codec's answer changes. Many tests go through the compress and
// expand helpers with a Codec; the bounded ones call codec::compress and codec::expand directly,
// to choose capacity and work area themselves. Their buffers are first filled with 0xA5 or 0xEE,
// so a changed byte shows a write. Random inputs come from fixed seeds and are the same on every
// run. The tests share one changeable setting, reference::source_piece, which has to be back at
// 4096 when a test ends.
const std::array<const Codec*, 2> both = {&production, &oracle};
const std::array<const Codec*, 3> compressors = {&production, &production_fast, &oracle};

Bytes repeat(std::uint8_t b, std::size_t n) { return Bytes(n, b); }
Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes all_byte_values() {
  Bytes b(256);
  // The counter is an int because a byte would wrap from 255 to 0 and never reach 256.
  for (int i = 0; i < 256; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// A text of 1100 distinct-looking bytes, then a copy from ring index 1020
// with length 17, which runs through index 0.
struct WrapCopy {
  Bytes text;
  Bytes stream;
  // The text followed by the 17 copied bytes, 1117 in all.
  Bytes expected;
};

// The first byte goes to ring index 1, so text byte k lies at (k + 1) % 1024: byte 1022 at 1023,
// byte 1023 at 0, and the last, byte 1099, at 76. The copy writes from index 77 on and so never
// touches the slots it reads, 1020 to 1023 and then 0 to 12.
WrapCopy wrap_copy() {
  WrapCopy w;
  // The k / 256 term makes two bytes that share a ring slot differ. Slot 12 gets byte 11, value
  // 77, and later byte 1035, value 81, so an expander that kept the older byte would give another
  // text.
  for (int k = 0; k < 1100; ++k) w.text.push_back(static_cast<std::uint8_t>(k * 7 + k / 256));
  BitPacker p;
  for (std::uint8_t b : w.text) p.literal(b);
  p.copy(1020, 17);
  p.end();
  w.stream = p.bytes;
  w.expected = w.text;
  // Ring index r holds the text byte written last at r: k = r - 1 + 1024 j.
  for (int r : {1020, 1021, 1022, 1023}) w.expected.push_back(w.text[r - 1]);
  // These 13 slots hold bytes 1023 to 1035, from the second time round the ring; with the four
  // before them they make up the length of 17.
  for (int r = 0; r <= 12; ++r) w.expected.push_back(w.text[r - 1 + 1024]);
  return w;
}

struct Golden {
  const char* name;
  Bytes text;
  Bytes stream;
};

// A literal is a 1 bit and the byte, 9 bits; a copy is a 0 bit, 10 bits of position and 4 bits of
// length less 2; the end marker is a 0 bit and position 0, 11 bits. Four bytes of 0x61 become one
// literal, then position 1 with length code 1, a copy of 3 that reads bytes it has just written,
// then the end: 9 + 15 + 11 = 35 bits, padded with zeros to 5 bytes.
std::vector<Golden> golden_table() {
  return {
      {"empty", {}, {0x00, 0x00}},
      {"one byte", ascii("a"), {0xB0, 0x80, 0x00}},
      {"five literals", ascii("abcde"), {0xB0, 0xD8, 0xAC, 0x76, 0x4B, 0x28, 0x00}},
      {"four equal bytes", repeat(0x61, 4), {0xB0, 0x80, 0x11, 0x00, 0x00}},
      {"abc", ascii("abc"), {0xB0, 0xD8, 0xAC, 0x60, 0x00}},
      {"eighteen equal bytes", repeat(0x61, 18), {0xB0, 0x80, 0x1F, 0x00, 0x00}},
      {"all 256 byte values", all_byte_values(), literal_stream(all_byte_values())},
  };
}

TEST(LzssGolden, CompressAndExpandTheWorkedExamples) {
  for (const Codec* c : compressors) {
    for (const Golden& g : golden_table()) {
      SCOPED_TRACE(std::string(c->name) + ": " + g.name);
      EXPECT_EQ(hex(compress(*c, g.text)), hex(g.stream));
      Expanded e = expand(*c, g.stream);
      EXPECT_EQ(e.result, whole(g.text.size()));
      EXPECT_EQ(hex(e.text()), hex(g.text));
    }
  }
  // No value occurs twice, so there is nothing to copy: 256 * 9 + 11 = 2315 bits, which take 290
  // bytes.
  EXPECT_EQ(compress(production, all_byte_values()).size(), 290u);
}

TEST(LzssGolden, ExpandStreamsMadeByHand) {
  WrapCopy w = wrap_copy();
  struct Case {
    const char* name;
    Bytes stream;
    Bytes text;  // empty with limit: the limit text is expected
    bool limit;
  };
  // The first stream holds position 5 with length code 0, two bytes from slots nothing has written
  // yet; they come out as zeros only if the ring starts zeroed. A source that runs out before an
  // end marker, even an empty one, gives the limit result and not a short text.
  const std::vector<Case> cases = {
      {"copy of unwritten slots", {0x00, 0xA0, 0x00, 0x00}, {0x00, 0x00}, false},
      {"no end marker", {0xB0, 0x80, 0x11}, {}, true},
      {"empty source", {}, {}, true},
      {"copy through ring index 0", w.stream, w.expected, false},
      {"bytes after the end marker", {0xB0, 0x80, 0x00, 0xFF, 0x12}, ascii("a"), false},
  };
  for (const Codec* c : both) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(c->name) + ": " + k.name);
      Expanded e = expand(*c, k.stream);
      if (k.limit) {
        EXPECT_TRUE(is_limit(e)) << e.result;
      } else {
        EXPECT_EQ(e.result, whole(k.text.size()));
        EXPECT_EQ(hex(e.text()), hex(k.text));
      }
    }
  }
}

// 36863 is the longest text that still expands whole, one byte under the limit. The other sizes
// lie around the longest copy (17), the ring (1024) and the 4096-byte piece.
TEST(LzssRoundTrip, EveryKindAndSizeUpToTheLimit) {
  Random rng(7);
  for (std::size_t n : {0, 1, 2, 3, 16, 17, 18, 1022, 1023, 1024, 1025, 4095, 4096, 4097, 20000,
                        36862, 36863}) {
    for (int kind = 0; kind < 4; ++kind) {
      Bytes text = kind == 0   ? codecinputs::text_bytes(rng, n)
                   : kind == 1 ? codecinputs::random_bytes(rng, n)
                   : kind == 2 ? codecinputs::run_bytes(rng, n)
                               : codecinputs::pattern_bytes(rng, n, 1 + n % 20);
      SCOPED_TRACE("size " + std::to_string(n) + " kind " + std::to_string(kind));
      Bytes stream = compress(production, text);
      EXPECT_LE(stream.size(), codec::max_compressed_size(n));
      Expanded e = expand(production, stream);
      // Fatal, because the comparison of the texts means nothing once the result is wrong.
      ASSERT_EQ(e.result, whole(n));
      EXPECT_TRUE(e.text() == text);
    }
  }
}

TEST(LzssLimit, TextsReachingTheLimitAreToldSo) {
  Random rng(11);
  // The destination is compared over its whole length below, so no text here may be shorter than
  // it.
  for (std::size_t n : {36864, 36865, 39999}) {
    for (const Bytes& text : {codecinputs::text_bytes(rng, n), repeat(0x41, n)}) {
      SCOPED_TRACE(n);
      for (const Codec* c : both) {
        Expanded e = expand(*c, compress(production, text));
        EXPECT_TRUE(is_limit(e)) << c->name << ": " << e.result;
        // The text up to the limit reached the destination; nothing after.
        EXPECT_TRUE(std::equal(e.destination.begin(), e.destination.end(), text.begin()))
            << c->name;
      }
    }
  }
}

TEST(LzssLimit, StreamsCutBeforeTheirEndMarker) {
  Random rng(5);
  for (std::size_t n : {1, 40, 1000, 5000}) {
    Bytes stream = compress(production, codecinputs::text_bytes(rng, n));
    // The last byte of a stream holds at least one bit of the end marker, so dropping it is enough
    // to spoil the marker. A text of one byte gives 9 + 11 = 20 bits in 3 bytes; cut to 2 bytes, 7
    // of the marker's 11 bits are left.
    for (std::size_t cut : {stream.size() - 1, stream.size() / 2, std::size_t{1}}) {
      SCOPED_TRACE("text " + std::to_string(n) + " cut to " + std::to_string(cut));
      Bytes part(stream.begin(), stream.begin() + cut);
      for (const Codec* c : both) EXPECT_TRUE(is_limit(expand(*c, part))) << c->name;
    }
  }
}

// Items and their places, read back from streams of several kinds.
TEST(LzssStream, ItemsAtRingIndexZeroAreLiteralsAndStreamsEndCleanly) {
  Random rng(3);
  int items_at_zero = 0;
  for (int kind = 0; kind < 4; ++kind) {
    // The period shapes the patterns and is the byte value of the last kind. The text and run
    // kinds ignore it, but the generator has moved on, so they still get five different texts.
    for (std::size_t period : {1, 2, 3, 5, 17}) {
      Bytes text = kind == 0   ? codecinputs::pattern_bytes(rng, 9000, period)
                   : kind == 1 ? codecinputs::text_bytes(rng, 9000)
                   : kind == 2 ? codecinputs::run_bytes(rng, 9000)
                               : repeat(static_cast<std::uint8_t>(period), 9000);
      Bytes stream = compress(production, text);
      Parsed p = parse_stream(stream);
      ASSERT_TRUE(p.ended);
      EXPECT_EQ((p.bits_used + 7) / 8, stream.size()) << "no byte after the end marker";
      // The bits left over in the last byte must be zero. With 35 bits used, 35 % 8 = 3 and the
      // mask 0xFF >> 3 = 0x1F covers the five unused low bits.
      if (p.bits_used % 8 != 0) {
        EXPECT_EQ(stream.back() & (0xFF >> (p.bits_used % 8)), 0);
      }
      ASSERT_FALSE(p.items.empty());
      EXPECT_TRUE(p.items.front().literal);
      for (const Item& it : p.items) {
        // The byte at text offset t goes to ring index (t + 1) % 1024, so offset 1023 is the first
        // to land on index 0.
        if ((it.text_offset + 1) % 1024 == 0) {
          ++items_at_zero;
          EXPECT_TRUE(it.literal) << "item at text offset " << it.text_offset;
        }
        // Position 0 is the end marker, so a copy from there would end the text early.
        if (!it.literal) {
          EXPECT_NE(it.position, 0);
        }
      }
    }
  }
  // A text of 9000 bytes passes index 0 eight times, but a copy may run across it, so the number
  // of items starting there depends on the input. Without this count the check above could pass
  // with nothing checked.
  EXPECT_GT(items_at_zero, 10) << "the inputs should put items at ring index 0";
}

// The oracle reads its source in pieces of any size; the stream must not
// depend on where the pieces met.
TEST(LzssStream, SourcePiecesLeaveNoMark) {
  Random rng(9);
  for (std::size_t n : {4095, 4096, 4097, 8193}) {
    for (const Bytes& text :
         {codecinputs::text_bytes(rng, n), codecinputs::run_bytes(rng, n), repeat(0x20, n)}) {
      Bytes expected = compress(production, text);
      for (std::size_t piece : {1, 17, 1000, 4096}) {
        SCOPED_TRACE("size " + std::to_string(n) + " piece " + std::to_string(piece));
        reference::source_piece = piece;
        EXPECT_TRUE(compress(oracle, text) == expected);
      }
      // The setting outlives this test, and the oracle would go on reading in the last size tried.
      // The checks in the loop above are the non-fatal kind, so a failed one still gets here.
      reference::source_piece = 4096;
    }
  }
}

// Random sources of lengths near the one whose literal-only stream is 4096
// bytes; one of them gives exactly one full output buffer.
Bytes source_with_4096_byte_stream() {
  // With literals alone, 3639 bytes give 3639 * 9 + 11 = 32762 bits, which fill 4096 bytes, while
  // 3640 bytes need 4097. Chance copies shorten a stream, so lengths from 3620 to 3659 are tried
  // in turn. An empty result means none fitted, and the caller must check for it.
  Random rng(1);
  for (int attempt = 0; attempt < 2000; ++attempt) {
    Bytes text = codecinputs::random_bytes(rng, 3620 + attempt % 40);
    if (compress(production, text).size() == 4096) return text;
  }
  return {};
}

// Work sizes of the compressor, both layouts and the border between them.
// Exactly sized, so that the sanitizers see a byte used past the area.
constexpr std::array<std::size_t, 4> work_sizes = {
    codec::compress_work_size, codec::compress_work_size_fast - 1, codec::compress_work_size_fast,
    40000};

const codec::Result no_room{codec::Status::no_room, 0};

// Compresses into a destination with 64 spare bytes past the capacity it tells the codec, so that
// a write too far lands in memory the test can inspect. The 0xEE fill shows that the compressor
// does not count on a zeroed work area. The text must not exceed 65535 bytes, or the cast would
// cut its length.
codec::Result bounded(const Bytes& text, std::size_t capacity, Bytes* out,
                      std::size_t work_size) {
  Bytes work(work_size, 0xEE);
  out->assign(capacity + 64, 0xA5);
  return codec::compress(text.data(), static_cast<std::uint16_t>(text.size()), out->data(),
                         capacity, work.data(), work_size);
}

TEST(LzssStream, StreamOfExactlyOneFullBuffer) {
  Bytes text = source_with_4096_byte_stream();
  ASSERT_FALSE(text.empty()) << "no source found";
  for (const Codec* c : compressors) EXPECT_EQ(compress(*c, text).size(), 4096u) << c->name;
  Expanded e = expand(production, compress(production, text));
  EXPECT_TRUE(e.text() == text);
  Bytes out;
  for (std::size_t w : work_sizes) {
    // The stream fits with no byte to spare; one byte less of capacity must give no_room, not a
    // shortened stream.
    EXPECT_EQ(bounded(text, 4096, &out, w), whole(4096)) << "work " << w;
    EXPECT_EQ(bounded(text, 4095, &out, w), no_room) << "work " << w;
  }
}

TEST(LzssBounded, SameStreamWhenItFitsAndNothingPastTheRoom) {
  Random rng(13);
  const std::vector<Bytes> texts = {
      {},
      ascii("abc"),
      codecinputs::text_bytes(rng, 39999),
      codecinputs::random_bytes(rng, 39999),
      codecinputs::random_bytes(rng, 35554),
      codecinputs::run_bytes(rng, 39999),
      codecinputs::random_bytes(rng, 5000),
  };
  for (const Bytes& text : texts) {
    Bytes full = compress(production, text);
    // Even the empty text has a stream of 2 bytes, so full.size() - 1 cannot wrap below zero.
    for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, full.size() - 1, full.size(),
                                 full.size() + 1, std::size_t{4096}, std::size_t{40000}}) {
      for (std::size_t w : work_sizes) {
        SCOPED_TRACE("size " + std::to_string(text.size()) + " capacity " +
                     std::to_string(capacity) + " work " + std::to_string(w));
        Bytes out;
        codec::Result r = bounded(text, capacity, &out, w);
        if (full.size() <= capacity) {
          ASSERT_EQ(r, whole(full.size()));
          EXPECT_TRUE(std::equal(full.begin(), full.end(), out.begin()));
        } else {
          EXPECT_EQ(r, no_room);
        }
        // Checked after a refusal too: no_room may leave part of a stream inside the capacity, but
        // nothing beyond it.
        for (std::size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "byte " << i;
      }
    }
  }
}

TEST(LzssBounded, TheImportersBlocks) {
  // 35554 random bytes still fit 40000 bytes; 39999 do not.
  Random rng(17);
  Bytes out;
  // With literals alone this is the longest text for 40000 bytes: 35554 * 9 + 11 = 319997 bits,
  // 40000 bytes exactly. One more byte would need 40001.
  Bytes fits = codecinputs::random_bytes(rng, 35554);
  Bytes too_long = codecinputs::random_bytes(rng, 39999);
  Bytes text = codecinputs::text_bytes(rng, 39999);
  Bytes stream = compress(oracle, text);
  for (std::size_t w : work_sizes) {
    SCOPED_TRACE("work " + std::to_string(w));
    EXPECT_EQ(bounded(fits, 40000, &out, w), whole(compress(production, fits).size()));
    EXPECT_EQ(bounded(too_long, 40000, &out, w), no_room);
    ASSERT_EQ(bounded(text, 40000, &out, w), whole(stream.size()));
    EXPECT_LT(stream.size(), 39999u);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), out.begin()));
  }
}

// The expander told a smaller destination: the whole text when it fits,
// otherwise no_room, and never a byte past the capacity.
TEST(LzssBounded, ExpandWithinTheCapacity) {
  Random rng(19);
  const std::vector<Bytes> texts = {{}, ascii("abc"), codecinputs::text_bytes(rng, 5000),
                                    codecinputs::text_bytes(rng, 36863),
                                    codecinputs::text_bytes(rng, 36864)};
  for (const Bytes& text : texts) {
    Bytes stream = compress(production, text);
    for (std::size_t capacity :
         {std::size_t{0}, std::size_t{1}, text.size() - 1, text.size(), text.size() + 1,
          std::size_t{4096}, std::size_t{36863}, std::size_t{36864}, std::size_t{40000}}) {
      if (capacity > 40000) continue;  // text.size() - 1 of the empty text
      SCOPED_TRACE("size " + std::to_string(text.size()) + " capacity " + std::to_string(capacity));
      Bytes work(codec::expand_work_size, 0xEE);
      Bytes out(capacity + 64, 0xA5);
      codec::Result r = codec::expand(stream.data(), static_cast<std::uint16_t>(stream.size()),
                                      out.data(), capacity, work.data(), work.size());
      // The limit result needs both a text and a capacity that reach the limit. A text of 36864
      // bytes with a capacity of 36863 runs out of room first and gives no_room.
      if (text.size() >= codec::expand_limit && capacity >= codec::expand_limit) {
        EXPECT_EQ(r, (codec::Result{codec::Status::limit, codec::expand_limit}));
      } else if (text.size() <= capacity) {
        ASSERT_EQ(r, whole(text.size()));
        EXPECT_TRUE(std::equal(text.begin(), text.end(), out.begin()));
      } else {
        EXPECT_EQ(r, no_room);
      }
      // The expander may use the destination up to this point even when the text is shorter, so
      // only the bytes from here on must keep their fill.
      std::size_t written = std::min<std::size_t>(capacity, codec::expand_destination_size);
      for (std::size_t i = written; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "byte " << i;
    }
  }
}

// A work area smaller than a call needs is refused before a byte is written,
// to the destination or to the work area.
TEST(LzssBounded, SmallWorkAreasAreRefused) {
  const codec::Result small{codec::Status::small_work, 0};
  Bytes text = ascii("abcabcabc");
  Bytes stream = compress(production, text);
  for (std::size_t w : {std::size_t{0}, codec::expand_work_size, codec::compress_work_size - 1}) {
    SCOPED_TRACE("compress, work " + std::to_string(w));
    // The extra byte gives data() real storage when w is 0, and shows a write just past the size
    // the codec was told.
    Bytes work(w + 1, 0xEE);
    Bytes out(64, 0xA5);
    EXPECT_EQ(codec::compress(text.data(), 9, out.data(), out.size(), work.data(), w), small);
    EXPECT_EQ(out, Bytes(64, 0xA5));
    EXPECT_EQ(work, Bytes(w + 1, 0xEE));
  }
  for (std::size_t w : {std::size_t{0}, codec::expand_work_size - 1}) {
    SCOPED_TRACE("expand, work " + std::to_string(w));
    Bytes work(w + 1, 0xEE);
    Bytes out(64, 0xA5);
    EXPECT_EQ(codec::expand(stream.data(), static_cast<std::uint16_t>(stream.size()), out.data(),
                            out.size(), work.data(), w),
              small);
    EXPECT_EQ(out, Bytes(64, 0xA5));
    EXPECT_EQ(work, Bytes(w + 1, 0xEE));
  }
}

}  // namespace
