// The memory source and destination that both codec directions use, with
// their 4096-byte pieces in the caller's work area. Internal to codec/: the
// compressor and expander keep one of each on their stack for one call.
// Never allocates, never writes past the room the caller gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace codec::detail {

// Pieces of the work area, in this order.
constexpr std::size_t ring_offset = 0;      // 1024 bytes
constexpr std::size_t input_offset = 1024;  // 4096 bytes
constexpr std::size_t output_offset = 5120; // 4096 bytes
constexpr std::size_t tree_offset = 9216;   // 1025 nodes of three 16-bit words
constexpr std::uint16_t piece_size = 4096;
constexpr int ring_size = 1024;
constexpr int ring_mask = ring_size - 1;

struct Source {
  const std::uint8_t* place = nullptr;  // next byte not yet in the buffer
  std::uint16_t remaining = 0;          // bytes not yet in the buffer
  std::uint8_t* buffer = nullptr;       // the work area's input buffer
  std::uint16_t index = 0;              // next byte to take from the buffer
  std::uint16_t count = 0;              // bytes still waiting in the buffer
};

struct Destination {
  std::uint8_t* place = nullptr;   // where the next delivered byte goes
  std::size_t room = 0;            // bytes the destination may still take
  std::uint8_t* buffer = nullptr;  // the work area's output buffer
  std::uint16_t index = 0;         // bytes waiting in the buffer
  std::uint32_t bytes_out = 0;     // bytes delivered so far
  bool overflow = false;           // a delivery did not fit; nothing more is written
};

inline std::uint16_t read_source(Source& s, std::uint8_t* buffer, std::uint16_t count) {
  if (s.remaining == 0) return 0;
  std::uint16_t n = count < s.remaining ? count : s.remaining;
  std::memcpy(buffer, s.place, n);
  s.place += n;
  s.remaining = static_cast<std::uint16_t>(s.remaining - n);
  return n;
}

// Puts the next piece of the source into the buffer when it is empty; false
// once the source is exhausted.
inline bool refill(Source& s) {
  if (s.count != 0) return true;
  s.count = read_source(s, s.buffer, piece_size);
  s.index = 0;
  return s.count != 0;
}

// The next source byte, or -1 once the source is exhausted.
inline int get_byte(Source& s) {
  if (!refill(s)) return -1;
  --s.count;
  return s.buffer[s.index++];
}

// Copies count bytes to the destination when they fit in its room; otherwise
// marks the overflow and takes away the room, so that no later, shorter
// delivery lands in the wrong place.
inline void write_destination(Destination& d, const std::uint8_t* buffer, std::uint16_t count) {
  if (count > d.room) {
    d.overflow = true;
    d.room = 0;
    return;
  }
  std::memcpy(d.place, buffer, count);
  d.place += count;
  d.room -= count;
}

inline void deliver_piece(Destination& d) {
  write_destination(d, d.buffer, piece_size);
  d.index = 0;
  d.bytes_out += piece_size;
}

inline void put_byte(Destination& d, std::uint8_t b) {
  d.buffer[d.index++] = b;
  if (d.index == piece_size) deliver_piece(d);
}

inline void flush_output(Destination& d) {
  if (d.index != 0) write_destination(d, d.buffer, d.index);
  d.bytes_out += d.index;
  d.index = 0;
}

inline void start_streams(Source& s, const std::uint8_t* source, std::uint16_t source_length,
                          Destination& d, std::uint8_t* destination, std::size_t room,
                          std::uint8_t* work) {
  s.place = source;
  s.remaining = source_length;
  s.buffer = work + input_offset;
  d.place = destination;
  d.room = room;
  d.buffer = work + output_offset;
}

}  // namespace codec::detail
