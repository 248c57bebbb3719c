// The fast string matcher: the same greedy search as the reference matcher (match_finder.cc),
// with tables kept across the chunks of a stream. Its token bytes are the reference's, byte
// for byte, in every case; only the time it takes differs.
//
// An engine gets a fast matcher by attach_fast_matcher, which it then holds (its field
// fast_matcher); from then on match_chunk (and so code_chunk and code_block) on that engine
// uses it. Engines without one use the reference.
// The owner of an attached engine calls reset_fast_matcher whenever the window is primed or
// loaded with other history, and otherwise only codes chunks through code_chunk, which
// slides the window by each chunk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/compress/encode/compression_engine.h"

namespace pack::compress {

struct FastMatcher;

// Allocates the matcher's tables through allocate and attaches it to engine. Returns 0, or
// the allocator's code (2 when it gives none); then nothing stays allocated.
std::uint16_t attach_fast_matcher(CompressionEngine* engine, AllocateFn allocate, FreeFn free);

// Makes an engine that codes with a fast matcher: its areas for it (EngineMatcher::fast,
// zeroed or left for zero_engine_areas as allocate_engine_areas does) and the matcher's
// tables through allocate. Returns 0, or nonzero with nothing left allocated; such an
// engine never goes without its matcher.
std::uint16_t make_fast_engine(CompressionEngine* engine, AllocateFn allocate, FreeFn free,
                               bool zeroed = true);

// Gives the matcher's tables back; an engine made for the reference matcher uses it again,
// one made by make_fast_engine is only to be released.
void detach_fast_matcher(CompressionEngine* engine);

// The matcher attached to engine, or nullptr.
FastMatcher* fast_matcher_of(const CompressionEngine* engine);

// Forgets every position: the window was primed or loaded with other history.
void reset_fast_matcher(CompressionEngine* engine);

// Codes the chunk of length bytes at window position 53212 like match_chunk_reference and
// advances the matcher by the chunk, which the caller then slides into the history.
std::size_t match_chunk_fast(CompressionEngine* engine, FastMatcher* matcher, std::size_t length,
                             std::uint8_t* out);

// Positions are counted in 32 bits, from 65536 at the start of the stream, and renumbered
// when they pass this mark. Tests lower it to renumber after a few chunks.
inline constexpr std::uint32_t kRenumberAt = 0xC0000000u;
void set_fast_matcher_renumber_at(CompressionEngine* engine, std::uint32_t mark);

}  // namespace pack::compress
