// The string matcher: turns one chunk into token bytes by greedy matching against the
// window's history and the chunk's own earlier bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/compress/compression_engine.h"

namespace pack::compress {

// The escape byte in front of every match token, and the code byte that makes it a literal.
inline constexpr std::uint8_t kMatchEscape = 0x9E;
inline constexpr std::uint8_t kEscapedLiteral = 0x40;
inline constexpr std::uint8_t kFarMatchBase = 0x40;
inline constexpr std::uint8_t kLongMatchCode = 0x80;

// Match lengths and distances the tokens can carry.
inline constexpr std::size_t kMinMatch = 3;
inline constexpr std::size_t kMinFarMatch = 4;
inline constexpr std::size_t kMaxShortMatch = 66;
inline constexpr std::size_t kMaxMatch = 322;
inline constexpr std::size_t kShortDistances = 256;  // d = distance - 1 fits one byte
inline constexpr std::size_t kMaxDistance = 53501;   // d fits 53500

// What match_chunk returns when the tokens outgrow the chunk.
inline constexpr std::size_t kMatchFailed = static_cast<std::size_t>(-1);

// Codes the chunk of length bytes (1..12288) at window position 53212 into out (room for
// length + 5 bytes) and returns the number of token bytes, or kMatchFailed when they would
// be longer than the chunk. The result depends only on the window bytes from the window
// start on, the window start and length. An engine with a fast matcher attached
// (match_finder_fast.h) is coded by it; any other by match_chunk_reference.
std::size_t match_chunk(CompressionEngine* engine, std::size_t length, std::uint8_t* out);

// The reference search, with the same contract. Uses the engine's hash heads and chain
// links as scratch and rebuilds them for every chunk.
std::size_t match_chunk_reference(CompressionEngine* engine, std::size_t length,
                                  std::uint8_t* out);

}  // namespace pack::compress
