// The compression engine's process-wide state, in one record.
//
// The packer has one compression stream at a time and one engine that every stream codes
// with; long streams hand their slices to a pool of block workers with engines of their
// own. What the process keeps between calls is all here: how areas are allocated, how many
// threads a stream may use, the stream, its engine and the worker pool. Nothing else in the
// engine is writable after start-up (the built-in codes are built once and only read).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/compress/encode/block_workers.h"
#include "pack/compress/encode/compression_engine.h"
#include "pack/compress/encode/compression_stream.h"

namespace pack::compress {

struct CompressionStream {
  std::uint8_t* input_block;    // kSliceSize bytes: the slice being collected
  std::size_t fill;             // bytes in the input block, below kSliceSize between calls
  std::uint8_t* output_buffer;  // kOutputBufferSize bytes: one block at a time
  FreeFn release;               // how the two buffers are given back
  std::size_t slices_coded;     // blocks this stream coded on the caller's thread
  std::uint64_t expected;       // bytes the stream is to get in all, 0 when not known
  unsigned workers;             // block workers the stream may use; 1 codes everything here
  bool write_failed;            // a write failed: the stream stays on the caller's thread
  bool parallel;                // the rest of the stream is in the block workers' hands
  bool open;
  bool prepared;
};

struct CompressionState {
  AllocateFn allocate;  // the engine allocator (set_engine_allocator)
  FreeFn free;
  unsigned threads;     // threads a stream may use, 0 for one per core (set_compression_threads)
  CompressionStream stream;
  CompressionEngine engine;
  WorkerPool workers;
};

// The process's one record, defined in compression_stream.cc.
extern CompressionState compression_state;

}  // namespace pack::compress
