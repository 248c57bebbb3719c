// Restoring a slice's chunks from its token stream into the reader's window.
//
// A slice's token stream is its chunk records, one per 12288 bytes of output: u16 m, a flag
// and m - 1 bytes of payload, either the chunk's bytes (flag 0) or its match tokens (flag 1):
// literal bytes, and 0x9E followed by a code byte and the operands the code byte calls for.
// The expander reads the stream front to back and may be handed it in growing prefixes: it
// restores what the bytes at hand allow and waits at a record header or a token that is not
// complete yet. The stream reader runs it over a whole token stream; the token decoder runs it
// while it decodes a coded record, so that the tokens are restored while they are still in
// the first-level cache, and restores the common tokens itself from the values it has just
// decoded (the fast loop in token_decoder.cc).
//
// Every check of the format is made in the order the chunks are read, and the first fault
// stops the expander with its error; the stream reader reports it once the record has been
// read and the chunks before it have gone to the sink. The window holds the chunk's history
// (53212 bytes) below the first chunk and room for both chunks and kCopySlack bytes above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pack/compress/common/stream_format.h"
#include "pack/compress/decode/stream_reader.h"

namespace pack::compress {

// Copies of matches may write up to kCopySlack - 1 bytes past a match's end.
inline constexpr std::size_t kCopySlack = 16;

// What the expander waits for.
enum class ExpandState : std::uint8_t {
  header,   // the 3-byte header of the chunk record at token_at
  stored,   // the payload of a stored chunk
  matched,  // the next token of a matched chunk's payload
  done,     // every chunk restored and the token stream used up
  failed,   // error says why
};

struct ChunkExpander {
  std::uint8_t* window;
  std::size_t n;  // bytes of the token stream
  int chunks;     // chunks of the slice: 1 or 2
  std::size_t start[2];   // window position of each chunk
  std::size_t end[2];
  std::size_t lowest[2];  // the lowest window position each chunk's matches may copy from

  ExpandState state;
  int chunk;                // the chunk at hand; the ones before it are restored
  std::size_t token_at;     // the next token byte to read
  std::size_t payload_end;  // of the chunk at hand, once its header is read
  std::size_t out;          // next window position of the chunk at hand
  ReadError error;
};

// Starts a slice of slice_length bytes whose first chunk goes to window position chunk_at,
// with matches reaching down to history position window_start (counted from the history's
// start, chunk_at - kHistorySize), from a token stream of n bytes.
void start_expansion(ChunkExpander* x, std::uint8_t* window, std::size_t chunk_at,
                     std::size_t window_start, std::size_t slice_length, std::size_t n);

// Goes on over tokens[0 .. available), the first available bytes of the token stream (all n
// once the whole stream is there).
void expand_at_hand(ChunkExpander* x, const std::uint8_t* tokens, std::size_t available);

// Copies a match of match bytes from distance bytes back (1 <= distance) to w[out ..];
// may write up to kCopySlack - 1 bytes past its end. A source close behind the copy is
// taken in steps no longer than its distance.
inline void copy_match(std::uint8_t* w, std::size_t out, std::size_t distance, std::size_t match) {
  std::uint8_t* to = w + out;
  const std::uint8_t* from = to - distance;
  if (distance >= 16) {
    // Most matches are 16 bytes or fewer: one step.
    std::memcpy(to, from, 16);
    for (std::size_t k = 16; k < match; k += 16) std::memcpy(to + k, from + k, 16);
  } else if (distance >= 8) {
    for (std::size_t k = 0; k < match; k += 8) std::memcpy(to + k, from + k, 8);
  } else if (distance == 1) {
    std::memset(to, *from, match);
  } else {
    for (std::size_t k = 0; k < match; ++k) to[k] = from[k];
  }
}

}  // namespace pack::compress
