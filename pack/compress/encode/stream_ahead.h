// Streams coded ahead: whole compressed streams of members still to come, coded on worker
// threads into memory while the caller writes earlier members, then written in order.
//
// Every compressed stream starts from the primed window and depends on nothing before it,
// so the members of a packed file can be coded side by side. A packer that packs many
// sources reads the next sources into ahead streams while it writes the current member;
// each one is coded in parts of eight slices, on as many workers as are free, and when its
// member's turn comes its stream header and blocks go out through the member's write
// callback, one call per item, exactly as compression_open, compression_feed and
// compression_close would have written them.
// Memory is bounded: the coder holds at most its budget of input and coded bytes (a stream
// coded whole keeps only its coded bytes, once the next stream is taken), and a stream
// larger than a slot is simply not coded ahead (the packer codes it at its turn with
// the ordinary stream, whose block workers share it out).
//
// All calls are made from one thread, the caller's; the write callback runs on it only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/compress/encode/compression_stream.h"

namespace pack::compress {

struct AheadCoder;
struct AheadStream;

// Starts threads workers (at least 1, at most 64), each with its own engine (and one for the
// caller, which codes parts of the stream it writes while it waits for them), and a budget
// of budget bytes for the streams in flight (input and coded bytes together). The streams'
// areas and the matchers' tables come from allocate and go back through free, the engines'
// areas from the engine allocator (set_engine_allocator). Returns nullptr when not even one
// worker could be had.
AheadCoder* ahead_coder_start(unsigned threads, std::size_t budget, AllocateFn allocate,
                              FreeFn free);

// Stops the workers and gives everything back. Every stream must have been released.
void ahead_coder_stop(AheadCoder* coder);

// The most input bytes one stream may have to be coded ahead in this coder's budget: its
// cost stays within three quarters of the budget.
std::size_t ahead_stream_limit(const AheadCoder* coder);

// A stream of up to length input bytes (at most ahead_stream_limit), or nullptr when the
// budget in flight is used up (write and release an older one first) or no memory could be
// had. The caller fills ahead_stream_input(stream)[0 .. length) with the member's bytes.
AheadStream* ahead_stream_take(AheadCoder* coder, std::size_t length);
std::uint8_t* ahead_stream_input(AheadStream* stream);

// Hands the stream, with its first length bytes as its whole input (length at most what was
// taken), to a worker.
void ahead_stream_submit(AheadCoder* coder, AheadStream* stream, std::size_t length);
// While the stream's input is filled: it will have length input bytes (the same at every
// call, and at the submit), of which the first ready are in place; the parts that lie wholly
// among them are handed to the workers now, so that they code them while the rest is read.
// With ready equal to length it is ahead_stream_submit.
void ahead_stream_feed(AheadCoder* coder, AheadStream* stream, std::size_t length,
                       std::size_t ready);

// Writes the stream: the 4-byte stream header, then every block, one call of write each,
// waiting for each part until it is coded. Returns 0, or the first write error, after which
// nothing more of the stream is written.
std::uint16_t ahead_stream_write(AheadCoder* coder, AheadStream* stream,
                                 const WriteCallback& write);

// Gives the stream's memory back to the budget (written or not). Parts that no worker has
// begun are dropped; parts being coded are waited for.
void ahead_stream_release(AheadCoder* coder, AheadStream* stream);

}  // namespace pack::compress
