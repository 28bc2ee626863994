// The step-by-step codec used as the oracle of the codec tests and the
// benchmark: a call per bit, a modulo per ring index, the work area laid out
// as ring, input buffer, output buffer, match tree. Written for plainness, not
// speed; never used by the importer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/text_codec.h"

namespace reference {

// Size of the pieces in which the source is read into the input buffer: 4096
// as the importer's codec works. Tests change it (1 to 4096) to show that a
// stream carries no mark of where the pieces met.
extern std::size_t source_piece;

// As codec::compress, with destination holding (9n + 18) / 8 bytes and work
// 15366: the length of the stream.
std::uint32_t lzss_compress(const std::uint8_t* source, std::uint16_t source_length,
                            std::uint8_t* destination, std::uint8_t* work);

// As codec::expand, with destination holding 36864 bytes and work 9216:
// Status::ok and the length of the text, or Status::limit and 36864.
codec::Result lzss_expand(const std::uint8_t* source, std::uint16_t source_length,
                          std::uint8_t* destination, std::uint8_t* work);

}  // namespace reference
