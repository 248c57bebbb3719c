// Parallel coding of a stream's blocks on worker threads, written in order by the caller.
//
// A block depends only on its slice and on the 53212 bytes of history before it (or the
// primed window), and the token coder starts afresh for every block, so runs of slices can
// be coded side by side, each on a worker's own engine loaded with the history before it.
// The compression stream codes its first slices itself, as it always has, and hands the
// rest of a long stream to the workers (compression_stream.cc); every block is still
// written through the caller's callback, on the caller's thread, in stream order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/compress/encode/compression_engine.h"
#include "pack/compress/encode/compression_stream.h"

namespace pack::compress {

// A stream codes this many slices itself before it hands its slices to workers: short
// streams never wait for a thread, and they write every block in the feed that completes
// its slice.
inline constexpr std::size_t kSerialSlices = 4;

// Slices per job: a worker loads 53212 bytes of history for every job, so a job of four
// slices (98304 bytes) spends little on that, and two jobs per worker in flight keep every
// worker busy while the caller reads and writes.
inline constexpr std::size_t kJobSlices = 4;
inline constexpr std::size_t kJobsPerWorker = 2;
inline constexpr unsigned kMostWorkers = 64;

// Workers for the next stream: the override when set, else the environment variable
// PACK_THREADS (1 codes every block on the caller's thread), else the machine's cores; at
// least 1, at most kMostWorkers.
unsigned block_worker_count();

// Tests and benchmarks choose the count here (0 returns to the default).
void set_block_worker_count(unsigned workers);

// Hands the rest of the open stream to workers: the history and window start are those of
// engine (after its last chunk), pending[0 .. pending_length) the bytes of the slice being
// collected. Starts (or reuses) workers areas through allocate. Returns false when fewer
// than two workers and two jobs could be had; the stream then goes on by itself.
bool start_parallel_stream(const CompressionEngine* engine, const std::uint8_t* pending,
                           std::size_t pending_length, unsigned workers, AllocateFn allocate,
                           FreeFn free);

// compression_feed and compression_close of a stream in workers' hands. Blocks are written
// as they are done, in order; a write error stops the stream: nothing after the failed block
// is written, its data is dropped, and the error is returned (by every later feed too).
std::uint16_t parallel_feed(const std::uint8_t* data, std::size_t length,
                            const WriteCallback& write);
std::uint16_t parallel_close(const WriteCallback& write);

// Stops the workers and gives back their areas (reset_engine, and the end of the process).
void stop_block_workers();

}  // namespace pack::compress
