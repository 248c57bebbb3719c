// The reader's half of the token-stream coder: decodes a token-stream record in coded form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/compress/decode/stream_reader.h"

namespace pack::compress {

// Decodes the coded-form record that starts at in[0] (its u16 n, which is not 0xFFFF) and
// lies within in[0 .. available). Writes the n token bytes to tokens (room for capacity
// bytes) and sets *n and *consumed (the record's length in bytes, padding included).
ReadError decode_coded_record(const std::uint8_t* in, std::size_t available,
                              std::uint8_t* tokens, std::size_t capacity, std::size_t* n,
                              std::size_t* consumed);

}  // namespace pack::compress
