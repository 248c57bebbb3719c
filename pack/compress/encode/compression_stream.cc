// The compression stream: the packer's one stream and the process's one engine.
//
// compression_open prepares the engine on first use, allocates the stream's two buffers,
// primes the window and writes the 4-byte stream header (80 60 00 00, which read as a
// 32-bit number is the 24704-byte size of the output buffer). compression_feed collects input
// in a 24576-byte input block; the moment a slice is complete it is coded and written, and
// whole slices inside the caller's data are coded where they lie, without a copy. A caller
// that reads its input can read it straight into the stream's own place for it (the input
// block, or the workers' job being filled) with compression_feed_place and _placed.
// compression_close codes and writes what is left. Every item goes out with one call of the
// write callback; a failed write ends the feed and drops the rest of its data, and the
// caller still closes the stream.
//
// The stream's engine codes with the fast matcher (match_finder_fast.h), whose tables follow
// the stream from chunk to chunk; prime_window and reset_fast_matcher start both afresh for
// every stream. A stream codes its first kSerialSlices slices here; after that, when block
// workers may be used (block_workers.h, set_compression_threads), the rest goes to them and
// their blocks are written in order during the later feeds and the close, with the same
// bytes. A stream told its length (compression_expect) gives the workers that length, so
// that they can share out its end, and starts no more of them than its rest keeps busy; a
// rest of less than one job stays here. A stream long enough to keep every worker busy for
// several jobs goes to them from its first slice: coding the first slices here would only
// keep the workers waiting. After a failed write the stream stays here, as it always has.
//
// Everything the engine keeps between calls is the one record compression_state
// (compression_state.h).
//
// The areas are allocated once and kept until the process ends (or reset_engine). When the
// engine or the buffers cannot be had, open fails with the code and the next open tries
// again; nothing ever works on a missing area.
#include "pack/compress/encode/compression_stream.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "pack/compress/encode/block_workers.h"
#include "pack/compress/encode/compression_engine.h"
#include "pack/compress/encode/compression_state.h"
#include "pack/compress/encode/match_finder_fast.h"
#include "pack/compress/encode/token_coder.h"

namespace pack::compress {

namespace {

// Engine preparation results.
constexpr std::uint16_t kAreasMissing = 2;
constexpr std::uint16_t kCodeTailsTooLong = 10;

// The standard allocator's code for memory that cannot be had (the host's "not enough
// memory").
constexpr std::uint16_t kNoMemory = 8;

void* standard_allocate(std::size_t size, std::uint16_t* code) {
  void* block = std::malloc(size);
  if (block == nullptr) *code = kNoMemory;
  return block;
}

void standard_free(void* block) { std::free(block); }

}  // namespace

CompressionState compression_state{standard_allocate, standard_free, 0, {}, {}, {}};

namespace {

// Short names for the record's parts, which the procedures below work on.
CompressionStream& stream = compression_state.stream;
CompressionEngine& engine = compression_state.engine;

// One area, zero-filled when zeroed is set, or nullptr with *code set.
std::uint8_t* allocate_area(std::size_t size, std::uint16_t* code, bool zeroed = true) {
  std::uint16_t host_code = kAreasMissing;
  void* block = compression_state.allocate(size, &host_code);
  if (block == nullptr) {
    *code = host_code != 0 ? host_code : kAreasMissing;
    return nullptr;
  }
  if (zeroed) std::memset(block, 0, size);
  return static_cast<std::uint8_t*>(block);
}

void free_area(FreeFn release, void* block) {
  if (block != nullptr) release(block);
}

}  // namespace

std::uint16_t allocate_engine_areas(CompressionEngine* e, EngineMatcher matcher, bool zeroed) {
  assert(e != nullptr && e->window == nullptr);
  *e = CompressionEngine{};
  e->release = compression_state.free;
  std::uint16_t code = 0;
  bool complete = true;
  if (matcher == EngineMatcher::reference) {
    e->link_low = allocate_area(kWindowSize, &code, zeroed);
    if (e->link_low != nullptr) e->link_high = allocate_area(kWindowSize, &code, zeroed);
    if (e->link_high != nullptr) {
      e->hash_heads = reinterpret_cast<std::uint16_t*>(
          allocate_area(kHashHeads * sizeof(std::uint16_t), &code, zeroed));
    }
    complete = e->hash_heads != nullptr;
  }
  if (complete) e->tokens = allocate_area(kTokenBufferSize, &code, zeroed);
  if (e->tokens != nullptr) e->window = allocate_area(kWindowSize + kWindowSpare, &code, zeroed);
  if (e->window == nullptr) {
    release_engine_areas(e);
    return kAreasMissing;
  }
  return 0;
}

void zero_engine_areas(CompressionEngine* e) {
  assert(e != nullptr && e->window != nullptr);
  std::memset(e->tokens, 0, kTokenBufferSize);
  std::memset(e->window, 0, kWindowSize + kWindowSpare);
  if (e->hash_heads != nullptr) {
    std::memset(e->link_low, 0, kWindowSize);
    std::memset(e->link_high, 0, kWindowSize);
    std::memset(e->hash_heads, 0, kHashHeads * sizeof(std::uint16_t));
  }
}

void release_engine_areas(CompressionEngine* e) {
  assert(e != nullptr);
  detach_fast_matcher(e);
  if (e->release != nullptr) {
    free_area(e->release, e->window);
    free_area(e->release, e->hash_heads);
    free_area(e->release, e->link_low);
    free_area(e->release, e->link_high);
    free_area(e->release, e->tokens);
  }
  *e = CompressionEngine{};
}

std::uint16_t prepare_engine() {
  if (make_fast_engine(&engine, compression_state.allocate, compression_state.free) != 0) {
    return kAreasMissing;
  }
  if (prepare_token_codes() != 0) {
    release_engine_areas(&engine);
    return kCodeTailsTooLong;
  }
  return 0;
}

std::uint16_t compression_open(const WriteCallback& write) {
  assert(write);
  if (!stream.prepared) {
    const std::uint16_t result = prepare_engine();
    if (result != 0) return result;
    stream.prepared = true;
  }
  if (stream.output_buffer == nullptr || stream.input_block == nullptr) {
    stream.release = compression_state.free;
    std::uint16_t code = 0;
    if (stream.output_buffer == nullptr) {
      stream.output_buffer = allocate_area(kOutputBufferSize, &code);
      if (stream.output_buffer == nullptr) return code;
    }
    stream.input_block = allocate_area(kSliceSize, &code);
    if (stream.input_block == nullptr) return code;
  }
  if (stream.open) return 0;

  prime_window(&engine);
  reset_fast_matcher(&engine);
  stream.open = true;
  stream.fill = 0;
  stream.slices_coded = 0;
  stream.expected = 0;
  stream.workers = block_worker_count(compression_state.threads);
  stream.write_failed = false;
  stream.parallel = false;
  return write(STREAM_HEADER, sizeof STREAM_HEADER);
}

namespace {

// Once the stream has coded its first slices itself (a long stream: at once), it hands the
// rest to block workers, when it may have them and the rest keeps more than one busy.
// Called before every feed and before every place is given out.
void start_workers_when_due() {
  if (stream.parallel || stream.workers <= 1 || stream.write_failed) return;
  // What is left of a stream of known length: the bytes after the slices coded here. A
  // short rest is coded here, as one thread would code it.
  const std::uint64_t done = std::uint64_t{stream.slices_coded} * kSliceSize;
  const std::uint64_t rest = stream.expected > done ? stream.expected - done : 0;
  if (stream.slices_coded < kSerialSlices && !long_stream(stream.workers, rest)) return;
  if (workers_for_length(stream.workers, rest) > 1) {
    stream.parallel = start_parallel_stream(&compression_state.workers, &engine,
                                            stream.input_block, stream.fill, stream.workers,
                                            rest, compression_state.allocate,
                                            compression_state.free);
  }
  if (stream.parallel) {
    stream.fill = 0;
  } else {
    stream.workers = 1;  // no workers to be had or wanted: this stream goes on by itself
  }
}

// Codes and writes the full slice in the input block.
std::uint16_t code_input_block(const WriteCallback& write) {
  const std::size_t block =
      code_block(&engine, stream.input_block, kSliceSize, stream.output_buffer);
  ++stream.slices_coded;
  stream.fill = 0;
  const std::uint16_t result = write(stream.output_buffer, block);
  if (result != 0) stream.write_failed = true;
  return result;
}

}  // namespace

std::uint16_t compression_feed(const std::uint8_t* data, std::size_t length,
                               const WriteCallback& write) {
  assert(write);
  assert(data != nullptr || length == 0);
  // Without an open stream there are no areas to work in.
  if (!stream.open) return kAreasMissing;
  assert(stream.fill < kSliceSize);
  start_workers_when_due();
  if (stream.parallel) {
    return parallel_feed(&compression_state.workers, data, length, write,
                         compression_state.allocate);
  }

  if (stream.fill + length < kSliceSize) {
    if (length > 0) std::memcpy(stream.input_block + stream.fill, data, length);
    stream.fill += length;
    return 0;
  }

  const std::size_t take = kSliceSize - stream.fill;
  std::memcpy(stream.input_block + stream.fill, data, take);
  data += take;
  std::size_t rest = length - take;
  std::uint16_t result = code_input_block(write);
  while (result == 0 && rest >= kSliceSize) {
    const std::size_t block = code_block(&engine, data, kSliceSize, stream.output_buffer);
    result = write(stream.output_buffer, block);
    ++stream.slices_coded;
    data += kSliceSize;
    rest -= kSliceSize;
  }
  if (result != 0) {
    stream.fill = 0;
    stream.write_failed = true;
    return result;
  }
  if (rest > 0) std::memcpy(stream.input_block, data, rest);
  stream.fill = rest;
  return 0;
}

std::uint8_t* compression_feed_place(std::size_t* room) {
  assert(room != nullptr);
  *room = 0;
  if (!stream.open) return nullptr;
  assert(stream.fill < kSliceSize);
  start_workers_when_due();
  if (stream.parallel) return parallel_place(&compression_state.workers, room);
  *room = kSliceSize - stream.fill;
  return stream.input_block + stream.fill;
}

std::uint16_t compression_feed_placed(std::size_t length, const WriteCallback& write) {
  assert(write);
  if (!stream.open) return kAreasMissing;
  if (stream.parallel) {
    return parallel_placed(&compression_state.workers, length, write, compression_state.allocate);
  }
  assert(stream.fill + length <= kSliceSize);
  stream.fill += length;
  if (stream.fill < kSliceSize) return 0;
  return code_input_block(write);
}

std::uint16_t compression_close(const WriteCallback& write) {
  assert(write);
  if (!stream.open) return 0;
  std::uint16_t result = 0;
  if (stream.parallel) {
    result = parallel_close(&compression_state.workers, &engine, stream.output_buffer, write);
    stream.parallel = false;
  } else if (stream.fill > 0) {
    const std::size_t block =
        code_block(&engine, stream.input_block, stream.fill, stream.output_buffer);
    stream.fill = 0;
    result = write(stream.output_buffer, block);
  }
  stream.open = false;
  return result;
}

void compression_expect(std::uint64_t length) {
  if (stream.open) stream.expected = length;
}

void set_engine_allocator(AllocateFn allocate, FreeFn free) {
  assert((allocate == nullptr) == (free == nullptr));
  compression_state.allocate = allocate != nullptr ? allocate : standard_allocate;
  compression_state.free = free != nullptr ? free : standard_free;
}

void set_compression_threads(unsigned threads) { compression_state.threads = threads; }

void reset_engine() {
  stop_block_workers(&compression_state.workers);
  release_engine_areas(&engine);
  if (stream.release != nullptr) {
    free_area(stream.release, stream.output_buffer);
    free_area(stream.release, stream.input_block);
  }
  stream = CompressionStream{};
}

}  // namespace pack::compress
