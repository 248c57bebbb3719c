// The token-stream coder: the second stage of the block coder. It reads a block's token
// stream (its chunk records) as symbols of a 433-symbol alphabet and writes them with two
// context-selected prefix codes rebuilt for the block from counts sent in the stream, or
// stores the token stream as it is (the raw form 0xFF 0xFF, u16 n, the n bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pack::compress {

// Builds the two built-in codes (count code and operand code) once per process and checks
// their tails. Returns 0, or 10 when a built-in code's tail bits exceed its storage.
std::uint16_t prepare_token_codes();

// The largest token stream of a block, and the largest record code_token_stream writes.
inline constexpr std::size_t kMaxTokenStream = 24592;
inline constexpr std::size_t kMaxTokenRecord = kMaxTokenStream + 4;

// Writes the token-stream record of tokens[0 .. n) into out (room for n + 4 bytes) and
// returns its length. marks is scratch of n bytes. any_raw_chunk forces the raw form.
std::size_t code_token_stream(const std::uint8_t* tokens, std::size_t n, bool any_raw_chunk,
                              std::uint8_t* marks, std::uint8_t* out);

}  // namespace pack::compress
