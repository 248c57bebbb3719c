// The compression stream: the engine's outer layer and the only interface the packer uses.
//
// Bytes handed to the stream come out as one compressed stream: a 4-byte header
// (80 60 00 00), then one block per 24576-byte input slice, written through the caller's
// write callback as soon as the slice is complete. The engine compresses only and never
// seeks; it needs nothing but the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pack::compress {

// Writes length bytes at the destination's current position; returns 0 or an error code
// (112 when fewer bytes were written than asked).
using WriteCallback = std::function<std::uint16_t(const std::uint8_t* buffer, std::size_t length)>;

// All three return 0 for success or an error code: 2 (engine areas not allocated),
// 10 (a built-in code's tail bits exceed its storage), a host code from the allocator, or
// the write callback's code. After a failed open the next open tries again; a feed without
// an open stream returns 2 and a close without one returns 0, both without writing.
std::uint16_t compression_open(const WriteCallback& write);
std::uint16_t compression_feed(const std::uint8_t* data, std::size_t length,
                               const WriteCallback& write);
std::uint16_t compression_close(const WriteCallback& write);

// Reading straight into the stream, without the copy that compression_feed makes:
// compression_feed_place returns where the open stream keeps the next bytes and sets *room
// to how many fit there; the caller puts up to that many there and hands their count to
// compression_feed_placed, which does what compression_feed would do with those bytes (the
// same stream, the same writes and results). The place is good only until the next call on
// the stream. Without an open stream, and after a write error in workers' hands, there is
// no place: nullptr, with *room 0 (compression_feed then gives the result).
std::uint8_t* compression_feed_place(std::size_t* room);
std::uint16_t compression_feed_placed(std::size_t length, const WriteCallback& write);

// Tells the open stream how many bytes it is to be fed in all (a source's size), so that
// block workers can share out its end evenly and a short stream starts no more workers than
// its length keeps busy. Only a hint: the stream takes any length and writes the same bytes
// with or without it. The next compression_open forgets it.
void compression_expect(std::uint64_t length);

// Where the engine takes its work areas from. The packer routes them through the host's
// memory service, so that tests can make any allocation fail. allocate returns nullptr and
// sets *code on failure (a failure without a code counts as 2). Defaults to the standard
// allocator, whose failure code is 8. Passing nullptr for both restores the default. Areas
// are always given back through the free function they were allocated with.
using AllocateFn = void* (*)(std::size_t size, std::uint16_t* code);
using FreeFn = void (*)(void* block);
void set_engine_allocator(AllocateFn allocate, FreeFn free);

// How many threads may code a long stream: 1 codes every block on the caller's thread; 0
// (the default) one per core; at most 64. Applies from the next compression_open.
void set_compression_threads(unsigned threads);

// Releases the engine's areas and forgets the open stream, so that a test can start over
// as a new process would.
void reset_engine();

}  // namespace pack::compress
