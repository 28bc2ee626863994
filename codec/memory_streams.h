// The ring's size and the expander's destination, which gathers the text in
// 4096-byte pieces in the caller's work area. Internal to codec/. Never
// allocates, never writes past the room the caller gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace codec::detail {

constexpr std::uint16_t piece_size = 4096;
constexpr int ring_size = 1024;
constexpr int ring_mask = ring_size - 1;

struct Destination {
  std::uint8_t* place = nullptr;   // where the next delivered byte goes
  std::size_t room = 0;            // bytes the destination may still take
  std::uint8_t* buffer = nullptr;  // the work area's output buffer
  std::uint16_t index = 0;         // bytes waiting in the buffer
  std::uint32_t bytes_out = 0;     // bytes delivered so far
  bool overflow = false;           // a delivery did not fit; nothing more is written
};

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

inline void flush_output(Destination& d) {
  if (d.index != 0) write_destination(d, d.buffer, d.index);
  d.bytes_out += d.index;
  d.index = 0;
}

}  // namespace codec::detail
