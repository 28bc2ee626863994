// The compressed text form of conference text entries: an LZSS coder with a
// 1024-byte ring, copies of 2 to 17 bytes and a bit stream written most
// significant bit first.
//
// The caller owns every byte and every bound: source, destination and its
// capacity, work area and its size. The codec allocates nothing, prints
// nothing, and keeps no state between calls; each call works only in the
// work area it is given and writes nothing past the capacity it is told.
// Each call returns a Status and the length it wrote.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

// Work area sizes. The smallest stay as they were, though the codec uses
// less of them. The compressor keeps its ring (1024 bytes and a 16-byte mirror,
// padded to 1088) and a match tree of 1025 nodes: two links of 4 bytes and
// the place of the link to it, 2 bytes, each, and a 256-entry index of
// 4-byte links: 12362 bytes.
constexpr std::size_t compress_work_size = 15366;
// From this size on the links are 8 bytes wide (and so the index) and carry
// six key bytes in place of two: the same stream, found faster.
constexpr std::size_t compress_work_size_fast = 21586;
// The expander keeps 1024 bytes of the text before a 4096-byte piece of it.
constexpr std::size_t expand_work_size = 9216;
// Expansion stops with Status::limit once the text reaches this many bytes.
constexpr std::uint32_t expand_limit = 36864;
// A destination of this many bytes holds every result of expand.
constexpr std::size_t expand_destination_size = 36864;

// The longest stream a source of n bytes can give: (9n + 18) / 8. A
// destination of this capacity holds every result of compress.
constexpr std::size_t max_compressed_size(std::size_t n) { return (9 * n + 18) / 8; }

enum class Status : std::uint8_t {
  ok,          // the whole result is in the destination
  no_room,     // the result is longer than the capacity; length is 0 and
               // what the destination holds means nothing
  limit,       // expand only: the text reached expand_limit bytes; its first
               // expand_limit bytes are in the destination, length is
               // expand_limit
  small_work,  // the work area is smaller than the call needs; nothing was
               // written, length is 0
};

struct [[nodiscard]] Result {
  Status status;
  std::uint32_t length;  // bytes of the result at the destination's start

  friend bool operator==(const Result&, const Result&) = default;
};

// Compresses source_length bytes of source into destination, writing at most
// `capacity` bytes. The work area holds at least compress_work_size bytes;
// from compress_work_size_fast on the wider links are taken. The stream is
// the same, byte for byte, whatever the work area or the capacity: it comes
// whole with ok, or not at all with no_room.
Result compress(const std::uint8_t* source, std::uint16_t source_length,
                std::uint8_t* destination, std::size_t capacity, std::uint8_t* work,
                std::size_t work_size);

// Expands a stream into destination, writing at most `capacity` bytes; the
// work area holds at least expand_work_size bytes. Any bytes are a stream:
// one without an end marker reads on with 1 bits and so runs into the limit.
// The expander never reads past source_length bytes of source.
Result expand(const std::uint8_t* source, std::uint16_t source_length,
              std::uint8_t* destination, std::size_t capacity, std::uint8_t* work,
              std::size_t work_size);

}  // namespace codec
