// The compressed text form of conference text entries: an LZSS coder with a
// 1024-byte ring, copies of 2 to 17 bytes and a bit stream written most
// significant bit first.
//
// The caller owns every byte: source, destination and work area. The codec
// allocates nothing, prints nothing, and keeps no state between calls; each
// call works only in the work area it is given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

// Work area sizes: ring 1024, input 4096, output 4096, match tree 1025 x 6.
constexpr std::size_t compress_work_size = 15366;
// A work area this large lets the compressor keep the first key bytes of each
// node in the link that leads to it (ring 1088, input 4096, output 4096,
// links 1025 x 16, parents 1025 x 2, a 256 x 8 index): the same stream,
// found faster.
constexpr std::size_t compress_work_size_fast = 29778;
constexpr std::size_t expand_work_size = 9216;
// Expansion stops with the limit text once the text reaches this many bytes.
constexpr std::uint32_t expand_limit = 36864;
// The expander's destination must hold this many bytes.
constexpr std::size_t expand_destination_size = 36864;

// The longest stream a source of n bytes can give: (9n + 18) / 8.
constexpr std::size_t max_compressed_size(std::size_t n) { return (9 * n + 18) / 8; }

// Compresses source_length bytes of source into destination, which must hold
// max_compressed_size(source_length) bytes; work holds compress_work_size.
// Returns the length of the stream.
std::uint32_t lzss_compress(const std::uint8_t* source, std::uint16_t source_length,
                            std::uint8_t* destination, std::uint8_t* work);

// Returned by lzss_compress_bounded when the stream does not fit.
constexpr std::uint32_t lzss_overflow = 0xFFFFFFFFu;

// As lzss_compress, but never writes more than `capacity` bytes: returns
// lzss_overflow once the stream would be longer. A stream that fits is the
// same, byte for byte, as lzss_compress gives.
std::uint32_t lzss_compress_bounded(const std::uint8_t* source, std::uint16_t source_length,
                                    std::uint8_t* destination, std::size_t capacity,
                                    std::uint8_t* work);

// As lzss_compress_bounded, told the size of the work area (at least
// compress_work_size); from compress_work_size_fast on it takes the faster
// layout. The stream is the same either way.
std::uint32_t lzss_compress_bounded(const std::uint8_t* source, std::uint16_t source_length,
                                    std::uint8_t* destination, std::size_t capacity,
                                    std::uint8_t* work, std::size_t work_size);

// Expands a stream into destination (expand_destination_size bytes); work holds
// expand_work_size. Returns the length of the text, or 3 with the limit text
// 0x20 0x00 0x00 when the text reaches expand_limit bytes.
std::uint32_t lzss_expand(const std::uint8_t* source, std::uint16_t source_length,
                          std::uint8_t* destination, std::uint8_t* work);

}  // namespace codec
