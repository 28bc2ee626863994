// The step-by-step codec used as the oracle of the codec tests and the
// benchmark: a call per bit, a modulo per ring index, the work area laid out
// as ring, input buffer, output buffer, match tree. Written for plainness, not
// speed; never used by the importer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testsupport {

// Size of the pieces in which the source is read into the input buffer: 4096
// as the importer's codec works. Tests change it (1 to 4096) to show that a
// stream carries no mark of where the pieces met.
extern std::size_t reference_source_piece;

// As codec::lzss_compress: destination holds (9n + 18) / 8 bytes, work 15366.
std::uint32_t reference_lzss_compress(const std::uint8_t* source, std::uint16_t source_length,
                                      std::uint8_t* destination, std::uint8_t* work);

// As codec::lzss_expand: destination holds 36864 bytes, work 9216.
std::uint32_t reference_lzss_expand(const std::uint8_t* source, std::uint16_t source_length,
                                    std::uint8_t* destination, std::uint8_t* work);

}  // namespace testsupport
