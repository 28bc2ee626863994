// Generated inputs of the codec tests and benchmark: message-like text,
// random bytes, long runs of one byte, repeating patterns, and a bit packer
// for building streams by hand. Deterministic for a given generator state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;
using Random = std::mt19937;

inline std::size_t below(Random& rng, std::size_t n) { return rng() % n; }

inline Bytes random_bytes(Random& rng, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Runs of one byte value, mostly long, now and then a short one.
inline Bytes run_bytes(Random& rng, std::size_t n) {
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    std::size_t length = below(rng, 4) == 0 ? 1 + below(rng, 5) : 1 + below(rng, 3000);
    std::uint8_t value = static_cast<std::uint8_t>(rng());
    for (std::size_t i = 0; i < length && out.size() < n; ++i) out.push_back(value);
  }
  return out;
}

// A random pattern of `period` bytes repeated, with a rare changed byte.
inline Bytes pattern_bytes(Random& rng, std::size_t n, std::size_t period) {
  Bytes pattern = random_bytes(rng, period);
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = pattern[i % period];
  for (std::size_t i = 0; i < n / 500; ++i) out[below(rng, n)] = static_cast<std::uint8_t>(rng());
  return out;
}

// Message-like English: words of a small vocabulary, common ones more often,
// sentences, and lines of up to 72 characters each ending with a NUL as a
// stored message body has them.
inline Bytes text_bytes(Random& rng, std::size_t n) {
  static constexpr std::array<std::string_view, 64> words = {
      "the",     "of",      "and",    "to",     "a",        "in",      "is",     "you",
      "that",    "it",      "he",     "was",    "for",      "on",      "are",    "as",
      "with",    "his",     "they",   "at",     "be",       "this",    "have",   "from",
      "your",    "ship",    "sector", "empire", "attacked", "fighters","planet", "credits",
      "trade",   "port",    "turns",  "player", "alliance", "message", "today",  "were",
      "destroyed","colonists","holds", "ore",    "organics", "equipment","warp", "mines",
      "torpedo", "shields", "cloak",  "score",  "ranking",  "galaxy",  "beacon", "probe",
      "Captain", "Federation","bank", "deposit","offer",    "accepted","lost",   "captured"};
  Bytes out;
  out.reserve(n + 80);
  std::size_t line = 0;
  bool sentence_start = true;
  while (out.size() < n) {
    std::size_t r = below(rng, words.size());
    std::string_view w = words[below(rng, 3) == 0 ? r : r * below(rng, words.size()) / words.size()];
    if (line + w.size() + 2 > 72) {
      out.push_back(0);
      line = 0;
    } else if (line != 0) {
      out.push_back(' ');
      ++line;
    }
    for (std::size_t i = 0; i < w.size(); ++i) {
      char c = w[i];
      if (i == 0 && sentence_start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      out.push_back(static_cast<std::uint8_t>(c));
    }
    line += w.size();
    sentence_start = below(rng, 9) == 0;
    if (sentence_start) {
      out.push_back(below(rng, 4) == 0 ? '!' : '.');
      ++line;
    } else if (below(rng, 15) == 0) {
      out.push_back(static_cast<std::uint8_t>('0' + below(rng, 10)));
      ++line;
    }
  }
  out.resize(n);
  return out;
}

// Packs fields most significant bit first, as the stream holds them.
struct BitPacker {
  Bytes bytes;
  int used = 8;  // bits used in the last byte

  void put(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      if ((value >> i) & 1) bytes.back() = static_cast<std::uint8_t>(bytes.back() | (0x80 >> used));
      ++used;
    }
  }
  void literal(std::uint8_t b) { put(0x100u | b, 9); }
  void copy(int position, int length) {
    put(0, 1);
    put(static_cast<std::uint32_t>(position), 10);
    put(static_cast<std::uint32_t>(length - 2), 4);
  }
  void end() { put(0, 11); }
};

// The stream that codes `text` with literals only.
inline Bytes literal_stream(const Bytes& text) {
  BitPacker p;
  for (std::uint8_t b : text) p.literal(b);
  p.end();
  return p.bytes;
}

}  // namespace testsupport
