// The string matcher: turns one chunk into token bytes by greedy matching against the
// window's history and the chunk's own earlier bytes.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "pack/compress/encode/compression_engine.h"

namespace pack::compress {

// Token writers shared by both matchers: each appends one token at out[n] and returns the
// new length. A literal 0x9E costs two bytes; a match is short (d < 256, length 3..66),
// far (d >= 256, length 4..66) or long (length 67..322, two distance bytes always).
inline std::size_t put_literal(std::uint8_t* out, std::size_t n, std::uint8_t b) {
  out[n++] = b;
  if (b == kEscapeByte) out[n++] = kEscapedLiteral;
  return n;
}

// The match token for length bytes at d = distance - 1.
inline std::size_t put_match(std::uint8_t* out, std::size_t n, std::size_t length,
                             std::size_t d) {
  assert(length >= kMinMatch && length <= kMaxMatch && d < kMaxDistance);
  out[n++] = kEscapeByte;
  if (length > kMaxShortMatch) {
    out[n++] = kLongMatchCode;
    out[n++] = static_cast<std::uint8_t>(length - kMinLongMatch);
    out[n++] = static_cast<std::uint8_t>(d);
    out[n++] = static_cast<std::uint8_t>(d >> 8);
  } else if (d < kShortDistances) {
    out[n++] = static_cast<std::uint8_t>(length - kMinMatch);
    out[n++] = static_cast<std::uint8_t>(d);
  } else {
    assert(length >= kMinFarMatch);
    out[n++] = static_cast<std::uint8_t>(kFarMatchBase + (length - kMinMatch));
    out[n++] = static_cast<std::uint8_t>(d);
    out[n++] = static_cast<std::uint8_t>(d >> 8);
  }
  return n;
}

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
