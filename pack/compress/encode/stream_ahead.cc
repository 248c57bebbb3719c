// Streams coded ahead.
//
// The caller takes a stream (its input, output and block-length areas are allocated at once,
// on the caller's thread, and counted against the budget), fills its input with a member's
// bytes and submits it. Workers take submitted streams first come, first served, and code
// each one whole on their own engine: primed window, fast matcher started afresh, one block
// per 24576-byte slice, laid out back to back. The caller writes a stream when its member's
// turn comes, waiting for it only if it is not coded yet, and releases it, which gives its
// bytes back to the budget. The stream is the same as the ordinary stream's, byte for byte
// and item for item, because it is coded by the same procedures from the same window.
//
// Sizes: a stream of n input bytes needs n input bytes, 24704 coded bytes per slice (a
// block's most) and a length per block. One stream may use at most half the budget, so two
// can always be in flight; with 8 MB of budget per worker a member of up to about 2 MB is
// coded ahead.
#include "pack/compress/encode/stream_ahead.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "pack/compress/common/stream_format.h"
#include "pack/compress/encode/compression_engine.h"
#include "pack/compress/encode/match_finder_fast.h"

namespace pack::compress {

namespace {

constexpr unsigned kMostAheadWorkers = 64;
constexpr std::size_t kMostAheadStreams = 256;

std::size_t slices_of(std::size_t length) { return (length + kSliceSize - 1) / kSliceSize; }

// Bytes a stream of length input bytes holds while in flight.
std::size_t cost_of(std::size_t length) {
  return length + slices_of(length) * (kOutputBufferSize + sizeof(std::uint32_t));
}

}  // namespace

struct AheadStream {
  std::uint8_t* input;
  std::size_t capacity;          // input bytes taken
  std::size_t length;            // input bytes submitted
  std::uint8_t* output;          // the blocks, back to back
  std::uint32_t* block_lengths;  // one per slice
  std::size_t cost;              // counted against the budget
  bool submitted;
  bool coded;
};

struct AheadWorker {
  CompressionEngine engine;
  std::thread thread;
};

struct AheadCoder {
  std::mutex lock;
  std::condition_variable work;  // a stream was submitted, or the workers are to stop
  std::condition_variable done;  // a stream was coded
  std::array<AheadWorker, kMostAheadWorkers> workers{};
  unsigned worker_count = 0;
  std::array<AheadStream*, kMostAheadStreams> queue{};  // submitted, not yet taken by a worker
  std::size_t queue_head = 0;
  std::size_t queue_size = 0;
  std::size_t budget = 0;
  std::size_t in_flight = 0;  // cost of the streams taken and not released
  std::size_t streams = 0;    // streams taken and not released
  bool stopping = false;
  AllocateFn allocate = nullptr;
  FreeFn release = nullptr;
};

namespace {

void code_stream(CompressionEngine* engine, AheadStream* stream) {
  prime_window(engine);
  reset_fast_matcher(engine);
  std::size_t at = 0;
  std::size_t k = 0;
  for (std::size_t offset = 0; offset < stream->length; offset += kSliceSize, ++k) {
    const std::size_t length = std::min(kSliceSize, stream->length - offset);
    const std::size_t block = code_block(engine, stream->input + offset, length, stream->output + at);
    stream->block_lengths[k] = static_cast<std::uint32_t>(block);
    at += block;
  }
}

void ahead_worker_main(AheadCoder* coder, AheadWorker* self) {
  std::unique_lock<std::mutex> hold(coder->lock);
  for (;;) {
    coder->work.wait(hold, [coder] { return coder->stopping || coder->queue_size > 0; });
    if (coder->stopping) return;
    AheadStream* stream = coder->queue[coder->queue_head];
    coder->queue_head = (coder->queue_head + 1) % kMostAheadStreams;
    --coder->queue_size;
    hold.unlock();
    code_stream(&self->engine, stream);
    hold.lock();
    stream->coded = true;
    coder->done.notify_all();
  }
}

void* take_area(AheadCoder* coder, std::size_t size) {
  std::uint16_t code = 0;
  return coder->allocate(size == 0 ? 1 : size, &code);
}

void give_back(AheadCoder* coder, void* area) {
  if (area != nullptr) coder->release(area);
}

}  // namespace

AheadCoder* ahead_coder_start(unsigned threads, std::size_t budget, AllocateFn allocate,
                              FreeFn free) {
  assert(allocate != nullptr && free != nullptr);
  std::uint16_t code = 0;
  void* record = allocate(sizeof(AheadCoder), &code);
  if (record == nullptr) return nullptr;
  auto* coder = new (record) AheadCoder;
  coder->budget = budget;
  coder->allocate = allocate;
  coder->release = free;
  const unsigned wanted = std::clamp(threads, 1u, kMostAheadWorkers);
  for (unsigned i = 0; i < wanted; ++i) {
    AheadWorker* worker = &coder->workers[i];
    if (allocate_engine_areas(&worker->engine) != 0) break;
    if (attach_fast_matcher(&worker->engine, allocate, free) != 0) {
      release_engine_areas(&worker->engine);
      break;
    }
    try {
      worker->thread = std::thread(ahead_worker_main, coder, worker);
    } catch (const std::system_error&) {
      release_engine_areas(&worker->engine);
      break;
    }
    ++coder->worker_count;
  }
  if (coder->worker_count == 0) {
    coder->~AheadCoder();
    free(record);
    return nullptr;
  }
  return coder;
}

void ahead_coder_stop(AheadCoder* coder) {
  if (coder == nullptr) return;
  {
    const std::lock_guard<std::mutex> hold(coder->lock);
    coder->stopping = true;
  }
  coder->work.notify_all();
  for (unsigned i = 0; i < coder->worker_count; ++i) {
    coder->workers[i].thread.join();
    release_engine_areas(&coder->workers[i].engine);
  }
  const FreeFn free = coder->release;
  coder->~AheadCoder();
  free(coder);
}

std::size_t ahead_stream_limit(const AheadCoder* coder) {
  // The largest length whose cost stays within half the budget.
  const std::size_t half = coder->budget / 2;
  const std::size_t per_slice = kSliceSize + kOutputBufferSize + sizeof(std::uint32_t);
  std::size_t length = half / per_slice * kSliceSize;
  while (length > 0 && cost_of(length) > half) length -= kSliceSize;
  return length;
}

AheadStream* ahead_stream_take(AheadCoder* coder, std::size_t length) {
  assert(coder != nullptr && length <= ahead_stream_limit(coder));
  const std::size_t cost = cost_of(length);
  if (coder->in_flight + cost > coder->budget || coder->streams == kMostAheadStreams) {
    return nullptr;
  }
  auto* stream = static_cast<AheadStream*>(take_area(coder, sizeof(AheadStream)));
  if (stream == nullptr) return nullptr;
  *stream = AheadStream{};
  stream->input = static_cast<std::uint8_t*>(take_area(coder, length));
  stream->output = static_cast<std::uint8_t*>(take_area(coder, slices_of(length) * kOutputBufferSize));
  stream->block_lengths = static_cast<std::uint32_t*>(
      take_area(coder, slices_of(length) * sizeof(std::uint32_t)));
  if (stream->input == nullptr || stream->output == nullptr || stream->block_lengths == nullptr) {
    give_back(coder, stream->input);
    give_back(coder, stream->output);
    give_back(coder, stream->block_lengths);
    give_back(coder, stream);
    return nullptr;
  }
  stream->capacity = length;
  stream->cost = cost;
  coder->in_flight += cost;
  ++coder->streams;
  return stream;
}

std::uint8_t* ahead_stream_input(AheadStream* stream) { return stream->input; }

void ahead_stream_submit(AheadCoder* coder, AheadStream* stream, std::size_t length) {
  assert(coder != nullptr && stream != nullptr && !stream->submitted);
  assert(length <= stream->capacity);
  stream->length = length;
  stream->submitted = true;
  {
    const std::lock_guard<std::mutex> hold(coder->lock);
    assert(coder->queue_size < kMostAheadStreams);
    coder->queue[(coder->queue_head + coder->queue_size) % kMostAheadStreams] = stream;
    ++coder->queue_size;
  }
  coder->work.notify_one();
}

std::uint16_t ahead_stream_write(AheadCoder* coder, AheadStream* stream,
                                 const WriteCallback& write) {
  assert(coder != nullptr && stream != nullptr && stream->submitted);
  {
    std::unique_lock<std::mutex> hold(coder->lock);
    coder->done.wait(hold, [stream] { return stream->coded; });
  }
  std::uint16_t result = write(STREAM_HEADER, sizeof STREAM_HEADER);
  std::size_t at = 0;
  for (std::size_t k = 0; result == 0 && k < slices_of(stream->length); ++k) {
    result = write(stream->output + at, stream->block_lengths[k]);
    at += stream->block_lengths[k];
  }
  return result;
}

void ahead_stream_release(AheadCoder* coder, AheadStream* stream) {
  if (stream == nullptr) return;
  if (stream->submitted) {
    std::unique_lock<std::mutex> hold(coder->lock);
    coder->done.wait(hold, [stream] { return stream->coded; });
  }
  coder->in_flight -= stream->cost;
  --coder->streams;
  give_back(coder, stream->input);
  give_back(coder, stream->output);
  give_back(coder, stream->block_lengths);
  give_back(coder, stream);
}

}  // namespace pack::compress
