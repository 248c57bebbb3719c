// The token-stream coder: the second stage of the block coder. It reads a block's token
// stream (its chunk records) as symbols of a 433-symbol alphabet and writes them with two
// context-selected prefix codes rebuilt for the block from counts sent in the stream, or
// stores the token stream as it is (the raw form 0xFF 0xFF, u16 n, the n bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/compress/common/token_format.h"

namespace pack::compress {

// Writes the token-stream record (at most kMaxTokenRecord bytes) of tokens[0 .. n) into out
// (room for n + 4 bytes) and returns its length. any_raw_chunk forces the raw form. Keeps
// all its state on the stack (about 200 KB) and in the buffers passed, so blocks may be coded
// on several threads at once.
std::size_t code_token_stream(const std::uint8_t* tokens, std::size_t n, bool any_raw_chunk,
                              std::uint8_t* out);

}  // namespace pack::compress
