// The production codec against the step-by-step oracle on generated inputs:
// text-like, random, runs of one byte, ramps, one byte value throughout,
// repeating patterns of 1 to 20 bytes, sizes around the ring, the pieces and
// the limit, and damaged streams for the expander; the compressor with each
// work area it treats apart. Over a million input bytes per run. The seed is printed; set
// KOLVA_CODEC_SEED to run one again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/codec/codec_support.h"

using namespace codectest;
using testsupport::Random;

namespace {

std::uint32_t run_seed() {
  static const std::uint32_t seed = [] {
    const char* given = std::getenv("KOLVA_CODEC_SEED");
    std::uint32_t s = given != nullptr ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                                       : std::random_device{}();
    std::cout << "codec differential seed: KOLVA_CODEC_SEED=" << s << "\n";
    return s;
  }();
  return seed;
}

// Input bytes each test covers; together over a million.
constexpr std::size_t text_budget = 300000;
constexpr std::size_t random_budget = 200000;
constexpr std::size_t runs_budget = 200000;
constexpr std::size_t pattern_budget = 200000;  // the boundary sizes come on top
static_assert(text_budget + random_budget + runs_budget + pattern_budget >= 900000);

std::size_t first_difference(const Bytes& a, const Bytes& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// The codecs on one text: the same stream from the production compressor
// with each work area (the smallest, the first with 8-byte links, the
// importer's block) and from the oracle, and the same expansion of it,
// the whole destination included.
void expect_same(const Bytes& text, const std::string& what) {
  SCOPED_TRACE(what + ", size " + std::to_string(text.size()) + ", seed " +
               std::to_string(run_seed()));
  Bytes theirs = compress(oracle, text);
  for (const Codec* c : {&production, &production_fast, &production_block}) {
    Bytes mine = compress(*c, text);
    ASSERT_TRUE(mine == theirs) << c->name << ": streams differ from byte "
                                << first_difference(mine, theirs) << " (lengths " << mine.size()
                                << ", " << theirs.size() << ")";
  }
  Expanded a = expand(production, theirs);
  Expanded b = expand(oracle, theirs);
  ASSERT_EQ(a.result, b.result);
  ASSERT_TRUE(a.destination == b.destination)
      << "destinations differ from byte " << first_difference(a.destination, b.destination);
}

// Sizes up to 39999, many small, some near the limit.
std::size_t some_size(Random& rng) {
  switch (rng() % 4) {
    case 0: return rng() % 300;
    case 1: return rng() % 5000;
    default: return rng() % 40000;
  }
}

template <typename Make>
void cover(std::size_t budget, const char* what, Make make) {
  Random rng(run_seed() ^ static_cast<std::uint32_t>(std::hash<std::string>{}(what)));
  std::size_t covered = 0;
  while (covered < budget) {
    Bytes text = make(rng, some_size(rng));
    covered += text.size();
    expect_same(text, what);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(LzssDifferential, Text) {
  cover(text_budget, "text", [](Random& r, std::size_t n) { return testsupport::text_bytes(r, n); });
}

TEST(LzssDifferential, Random) {
  cover(random_budget, "random",
        [](Random& r, std::size_t n) { return testsupport::random_bytes(r, n); });
}

TEST(LzssDifferential, Runs) {
  cover(runs_budget, "runs", [](Random& r, std::size_t n) { return testsupport::run_bytes(r, n); });
}

// A ramp (each byte one more than the one before, from a random start, now
// and then a step of another size) and one byte value throughout: the walks
// these give are the longest and the shortest.
Bytes ramp_bytes(Random& rng, std::size_t n) {
  Bytes out(n);
  std::uint8_t b = static_cast<std::uint8_t>(rng());
  for (std::size_t i = 0; i < n; ++i, ++b) {
    if (rng() % 2000 == 0) b = static_cast<std::uint8_t>(b + rng() % 7);
    out[i] = b;
  }
  return out;
}

TEST(LzssDifferential, RampsAndOneByteValue) {
  cover(runs_budget / 2, "ramp", ramp_bytes);
  if (HasFatalFailure()) return;
  cover(runs_budget / 4, "one byte value",
        [](Random& r, std::size_t n) { return Bytes(n, static_cast<std::uint8_t>(r())); });
}

TEST(LzssDifferential, PatternsOf1To20Bytes) {
  Random rng(run_seed());
  std::size_t per_period = pattern_budget / 20;
  for (std::size_t period = 1; period <= 20; ++period) {
    for (std::size_t covered = 0; covered < per_period;) {
      Bytes text = testsupport::pattern_bytes(rng, 1 + rng() % 12000, period);
      covered += text.size();
      expect_same(text, "pattern of " + std::to_string(period));
      if (HasFatalFailure()) return;
    }
  }
}

TEST(LzssDifferential, SizesAroundTheBoundaries) {
  Random rng(run_seed() + 1);
  for (std::size_t base : {1023, 1024, 4095, 4096, 4097, 36863, 36864, 39999}) {
    for (std::size_t n : {base - 1, base, base + 1}) {
      if (n > 39999) continue;
      expect_same(testsupport::text_bytes(rng, n), "text");
      expect_same(testsupport::random_bytes(rng, n), "random");
      expect_same(testsupport::run_bytes(rng, n), "runs");
      expect_same(ramp_bytes(rng, n), "ramp");
      if (HasFatalFailure()) return;
    }
  }
}

// Streams no compressor made: bits flipped, cut, or noise. Both expanders
// must agree on the result and on every byte of the destination.
TEST(LzssDifferential, DamagedStreams) {
  Random rng(run_seed() + 2);
  for (int round = 0; round < 300; ++round) {
    Bytes stream = compress(production, testsupport::text_bytes(rng, rng() % 3000));
    switch (round % 3) {
      case 0:
        for (int k = 0; k < 3; ++k) stream[rng() % stream.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1: stream.resize(rng() % stream.size()); break;
      default: stream = testsupport::random_bytes(rng, rng() % 4000); break;
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(run_seed()));
    Expanded a = expand(production, stream);
    Expanded b = expand(oracle, stream);
    ASSERT_EQ(a.result, b.result);
    ASSERT_TRUE(a.destination == b.destination);
  }
}

}  // namespace
