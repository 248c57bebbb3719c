// The compression engine's work areas and the procedures of the block coder.
//
// A compressed stream cuts its input into 24576-byte slices and every slice into 12288-byte
// chunks. code_block turns one slice into one block: a slice of fewer than 4 bytes is the
// block itself; otherwise the block is the signature "qZ19" and the token-stream record of
// the slice's chunk records. code_chunk turns one chunk into its chunk record with the string
// matcher (match_finder.h), over a window that keeps the 53212 bytes before the chunk.
//
// The sizes come from a machine on which every work area had to fit one 64 KB segment:
// 53212 bytes of history and one 12288-byte chunk fill the 65500-byte window; the chain
// links of those 65500 positions are kept as two byte planes of 65500 bytes each; a slice's
// token stream (at most 24592 bytes: two chunk records of at most 3 + 12288 + 5 bytes) fits
// the 65024-byte token buffer; its block (at most 8 + 24592 bytes) fits the 24704-byte
// output buffer. Positions fit 16 bits, so do links and the window start.
//
// All procedures work on the engine they are given and keep no state of their own, so that
// several engines may code blocks side by side. The packer's stream uses one engine for the
// whole process (compression_stream.cc).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/compress/common/stream_format.h"
#include "pack/compress/encode/compression_stream.h"

namespace pack::compress {

struct FastMatcher;  // match_finder_fast.h

// The window of history and chunk. It has one spare byte behind it: hashing the last
// position of a full chunk reads it.
inline constexpr std::size_t kWindowSize = kHistorySize + kChunkSize;
inline constexpr std::size_t kWindowSpare = 1;
static_assert(kWindowSize == 65500);

// The hash of a position takes the first byte and six bits of the second: 14 bits.
inline constexpr std::size_t kHashHeads = 16384;

// The token buffer holds a slice's token stream.
inline constexpr std::size_t kTokenBufferSize = 65024;
static_assert(kMaxSliceTokens <= kTokenBufferSize);

// The matcher an engine's areas are made for. The reference matcher rebuilds its hash heads
// and chain links for every chunk, in areas of the engine (160 KB); the fast matcher keeps
// tables of its own (attach_fast_matcher) and never reads those, so an engine made for it
// goes without them and has less memory to take and write when it starts.
enum class EngineMatcher : std::uint8_t { reference, fast };

struct CompressionEngine {
  std::uint8_t* window;       // kWindowSize + kWindowSpare bytes
  // The reference matcher's areas; nullptr in an engine made for the fast matcher.
  std::uint16_t* hash_heads;  // kHashHeads entries: newest position of each hash, 0 for none
  std::uint8_t* link_low;     // kWindowSize: low bytes of the chain links
  std::uint8_t* link_high;    // kWindowSize: high bytes
  std::uint8_t* tokens;       // kTokenBufferSize: the current block's token stream
  bool any_raw_chunk;         // a chunk of the current block was stored raw
  std::uint16_t window_start; // lowest history position that may be matched
  FreeFn release;             // how the areas are given back
  FastMatcher* fast_matcher;  // the engine's own fast matcher, or nullptr: the reference
};

// Allocates the engine's areas for matcher through the engine allocator
// (set_engine_allocator), filled with zeros. Returns 0, or 2 when an area could not be had;
// then nothing stays allocated. An engine for the fast matcher is made whole, matcher and
// all, by make_fast_engine (match_finder_fast.h). Without zeroed, the areas are left as
// they come, and the thread that is to use the engine writes them with zero_engine_areas
// before anything else: a fresh area's pages cost most when first written, and there they
// are written on that thread, not the allocating one.
std::uint16_t allocate_engine_areas(CompressionEngine* engine,
                                    EngineMatcher matcher = EngineMatcher::reference,
                                    bool zeroed = true);
void zero_engine_areas(CompressionEngine* engine);
void release_engine_areas(CompressionEngine* engine);

// Writes the fill runs and the preset text into the history and sets the window start, as
// at the start of every stream.
void prime_window(CompressionEngine* engine);

// Codes chunk[0 .. length), 1 <= length <= 12288, as the next chunk of the stream into
// record (room for kMaxChunkRecord bytes); returns the record's length. Slides the chunk
// into the history.
std::size_t code_chunk(CompressionEngine* engine, const std::uint8_t* chunk, std::size_t length,
                       std::uint8_t* record);

// Codes slice[0 .. length), 1 <= length <= 24576, as the next block of the stream into out
// (room for kOutputBufferSize bytes); returns the block's length.
std::size_t code_block(CompressionEngine* engine, const std::uint8_t* slice, std::size_t length,
                       std::uint8_t* out);

// Prepares the process's engine: allocates its areas and checks the built-in codes.
// Returns 0, 2 (areas not allocated) or 10 (a built-in code's tails exceed their storage).
std::uint16_t prepare_engine();

}  // namespace pack::compress
