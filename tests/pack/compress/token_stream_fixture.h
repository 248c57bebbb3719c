// Token streams for the coder and reader tests: chunk records (u16 m, flag 1, token bytes)
// built from a seed, with the kinds of tokens the string matcher writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pack::compress::testing {

// Relative frequencies of the token kinds in a generated payload.
struct TokenMix {
  int literal = 60;         // a byte other than 0x9E, from a text-like alphabet
  int escaped_literal = 2;  // 9E 40
  int short_match = 15;     // 9E, 0x00-0x3F, distance
  int far_match = 10;       // 9E, 0x41-0x7F, distance 256..53500 (low, high)
  int long_match = 3;       // 9E 80, length, distance (low, high)
  int repeat = 10;          // one of the last few match tokens again
};

// Appends a chunk record holding payload.
void append_chunk_record(std::vector<std::uint8_t>* stream, const std::vector<std::uint8_t>& payload);

// A token stream of one or more chunk records with about `tokens` tokens in all.
std::vector<std::uint8_t> make_token_stream(std::uint32_t seed, std::size_t tokens,
                                            const TokenMix& mix = {});

// The token stream of a block of 24576 zero bytes: two chunks of 38 long matches of 322 bytes
// at distance 1, then a short match of 52 bytes.
std::vector<std::uint8_t> zero_block_tokens();

// Codes tokens with code_token_stream into a buffer of exactly n + 4 bytes followed by
// canary bytes, checks that the record fits and the canaries are untouched, and returns the
// record.
std::vector<std::uint8_t> code_tokens(const std::vector<std::uint8_t>& tokens,
                                      bool any_raw = false);

}  // namespace pack::compress::testing
