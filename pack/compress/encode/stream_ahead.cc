// Streams coded ahead.
//
// The caller takes a stream (its input, output, block-length and part areas are allocated at
// once, on the caller's thread, and counted against the budget), fills its input with a
// member's bytes and submits it. A stream is coded in parts of kPartSlices slices: the first
// part from the primed window, every later one from the 53212 bytes of input before it,
// which are the history the stream has there, with the fast matcher started afresh, exactly
// as the block workers code a long stream's jobs (block_workers.cc). Workers take the parts
// of the submitted streams first come, first served, so the parts of one long stream are
// coded side by side and the oldest stream is done first. Every block has its place in the
// output, one output buffer per slice. The caller writes a stream when its member's turn
// comes, part by part, waiting for a part only if it is not coded yet, and releases it,
// which gives its bytes back to the budget. The stream is the same as the ordinary stream's,
// byte for byte and item for item, because its blocks are coded by the same procedures from
// the same windows. While the caller waits for a part of the stream it writes, it codes
// that stream's parts that no worker has begun with an engine of its own: its core is
// otherwise idle then, and the member it writes is the one everything waits for.
//
// Sizes: a stream of n input bytes needs n input bytes, 24704 coded bytes per slice (a
// block's most) and a length per block. One stream may use at most three quarters of the
// budget, so that a long one is coded ahead too, beside shorter ones. Once a stream is coded
// whole (and the caller takes the next stream), its input is given back and its blocks are
// moved together into an area of their own size, so that a stream waiting for its turn
// holds only its coded bytes; the budget counts what is held. A member of up to about three
// eighths of the budget is coded ahead. A part loads 53212 bytes of history
// and inserts them before its first slice, as a block job does; a part of eight slices
// (196608 bytes) inserts about a fourth more than its own bytes.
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
#include "pack/compress/encode/block_workers.h"
#include "pack/compress/encode/compression_engine.h"
#include "pack/compress/encode/match_finder_fast.h"

namespace pack::compress {

namespace {

constexpr unsigned kMostAheadWorkers = 64;
constexpr std::size_t kMostAheadStreams = 256;

// Slices per part: half a block job. Streams coded ahead are short, and the caller writes
// them in order, so a slow one (data that matches badly) holds up every member after it:
// in more parts it is shared out among more workers and done sooner. The history is then
// nearly twice as large a share of a part's insertions as of a job's. A later part's
// history lies wholly in the stream's own input.
constexpr std::size_t kPartSlices = 8;
static_assert(kPartSlices * kSliceSize >= kHistorySize);

std::size_t slices_of(std::size_t length) { return (length + kSliceSize - 1) / kSliceSize; }
std::size_t parts_of(std::size_t slices) { return (slices + kPartSlices - 1) / kPartSlices; }

// Bytes a stream of length input bytes holds while in flight.
std::size_t cost_of(std::size_t length) {
  return length + slices_of(length) * (kOutputBufferSize + sizeof(std::uint32_t));
}

}  // namespace

struct AheadStream {
  std::uint8_t* input;           // nullptr once the stream is settled
  std::size_t capacity;          // input bytes taken
  std::size_t length;            // input bytes submitted
  std::uint8_t* output;          // one block per slice, kOutputBufferSize apart (or, once
                                 // settled into a compact area, back to back)
  std::uint32_t* block_lengths;  // one per slice
  std::uint8_t* part_coded;      // one flag per part of the capacity
  std::size_t cost;              // counted against the budget
  std::size_t parts;             // parts of the input, once its length is known
  std::size_t parts_ready;       // parts whose input is in place: workers may take them
  std::size_t parts_taken;       // parts a worker has begun (or that were dropped)
  std::size_t parts_coded;
  bool started;                  // its length is known and parts may have been handed out
  bool queued;                   // in the coder's queue: it has ready parts no worker took
  bool submitted;                // its whole input is in place
  bool settled;                  // coded whole: its input is given back
  bool compact;                  // its blocks lie back to back
  AheadStream* next_taken;       // the coder's list of streams taken and not released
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
  // The caller's own engine: while it waits for a part of the stream it writes, it codes
  // that stream's parts no worker has begun yet.
  CompressionEngine caller_engine{};
  bool caller_codes = false;
  // Submitted streams with parts that no worker has begun, oldest first.
  std::array<AheadStream*, kMostAheadStreams> queue{};
  std::size_t queue_head = 0;
  std::size_t queue_size = 0;
  std::size_t budget = 0;
  std::size_t in_flight = 0;  // cost of the streams taken and not released
  std::size_t streams = 0;    // streams taken and not released
  AheadStream* taken = nullptr;  // those streams (the caller's thread alone uses the list)
  bool stopping = false;
  AllocateFn allocate = nullptr;
  FreeFn release = nullptr;
};

namespace {

// Codes part `part` of the stream, as the ordinary stream codes those slices.
void code_part(CompressionEngine* engine, AheadStream* stream, std::size_t part) {
  const std::size_t first = part * kPartSlices;
  const std::size_t start = first * kSliceSize;
  if (part == 0) {
    prime_window(engine);
  } else {
    std::memcpy(engine->window, stream->input + start - kHistorySize, kHistorySize);
    engine->window_start = 0;  // the whole history is the stream's own input
  }
  reset_fast_matcher(engine);
  const std::size_t end = std::min(stream->length, start + kPartSlices * kSliceSize);
  std::size_t k = first;
  for (std::size_t offset = start; offset < end; offset += kSliceSize, ++k) {
    const std::size_t length = std::min(kSliceSize, end - offset);
    stream->block_lengths[k] = static_cast<std::uint32_t>(
        code_block(engine, stream->input + offset, length, stream->output + k * kOutputBufferSize));
  }
}

// Takes the oldest stream's next part out of the queue. Called with the lock held.
AheadStream* take_part(AheadCoder* coder, std::size_t* part) {
  AheadStream* stream = coder->queue[coder->queue_head];
  *part = stream->parts_taken++;
  if (stream->parts_taken == stream->parts_ready) {
    coder->queue_head = (coder->queue_head + 1) % kMostAheadStreams;
    --coder->queue_size;
    stream->queued = false;
  }
  return stream;
}

// Takes a stream out of the queue, wherever it is. Called with the lock held.
void unqueue(AheadCoder* coder, AheadStream* stream) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < coder->queue_size; ++i) {
    AheadStream* queued = coder->queue[(coder->queue_head + i) % kMostAheadStreams];
    if (queued != stream) coder->queue[(coder->queue_head + kept++) % kMostAheadStreams] = queued;
  }
  coder->queue_size = kept;
  stream->queued = false;
}

// Takes the oldest stream's next part, codes it with engine outside the lock and marks it
// coded. Called with the lock held (through hold), by a worker or by the caller.
void code_next_part(AheadCoder* coder, CompressionEngine* engine,
                    std::unique_lock<std::mutex>& hold) {
  std::size_t part = 0;
  AheadStream* stream = take_part(coder, &part);
  hold.unlock();
  code_part(engine, stream, part);
  hold.lock();
  stream->part_coded[part] = 1;
  ++stream->parts_coded;
  coder->done.notify_all();
}

// Waits, with the lock held, until part `part` of the stream is coded. The caller would
// only wait: while the stream it writes has parts that no worker has begun (every worker is
// busy then), it codes the next of them itself, as a worker would. It needs each of them
// soon after the one it waits for, so no time is lost to a part it did not need yet.
void await_part(AheadCoder* coder, AheadStream* stream, std::size_t part,
                std::unique_lock<std::mutex>& hold) {
  while (stream->part_coded[part] == 0) {
    if (coder->caller_codes && coder->queue_size > 0 &&
        coder->queue[coder->queue_head] == stream) {
      code_next_part(coder, &coder->caller_engine, hold);
      continue;
    }
    coder->done.wait(hold);
  }
}

void ahead_worker_main(AheadCoder* coder, AheadWorker* self) {
  std::unique_lock<std::mutex> hold(coder->lock);
  for (;;) {
    coder->work.wait(hold, [coder] { return coder->stopping || coder->queue_size > 0; });
    if (coder->stopping) return;
    code_next_part(coder, &self->engine, hold);
  }
}

void* take_area(AheadCoder* coder, std::size_t size) {
  std::uint16_t code = 0;
  return coder->allocate(size == 0 ? 1 : size, &code);
}

void give_back(AheadCoder* coder, void* area) {
  if (area != nullptr) coder->release(area);
}

// A stream coded whole needs its input no more, and its blocks need far less room than
// their buffers have: its input is given back, its blocks are moved together into an area
// of their own size (when one can be had), and the budget is credited with the difference,
// so that more sources can be taken while the stream waits for its turn.
void settle(AheadCoder* coder, AheadStream* stream) {
  const std::size_t slices = slices_of(stream->length);
  std::size_t total = 0;
  for (std::size_t k = 0; k < slices; ++k) total += stream->block_lengths[k];
  auto* compact = static_cast<std::uint8_t*>(take_area(coder, total));
  std::size_t output_cost = slices_of(stream->capacity) * kOutputBufferSize;
  if (compact != nullptr) {
    std::size_t at = 0;
    for (std::size_t k = 0; k < slices; ++k) {
      std::memcpy(compact + at, stream->output + k * kOutputBufferSize, stream->block_lengths[k]);
      at += stream->block_lengths[k];
    }
    give_back(coder, stream->output);
    stream->output = compact;
    stream->compact = true;
    output_cost = total;
  }
  give_back(coder, stream->input);
  stream->input = nullptr;
  const std::size_t cost =
      output_cost + slices_of(stream->capacity) * sizeof(std::uint32_t);
  assert(cost <= stream->cost);
  coder->in_flight -= stream->cost - cost;
  stream->cost = cost;
  stream->settled = true;
}

// Settles every stream that is coded whole. Called on the caller's thread; no worker
// touches a stream once its last part is coded.
void settle_coded(AheadCoder* coder) {
  std::array<AheadStream*, kMostAheadStreams> coded{};
  std::size_t count = 0;
  {
    const std::lock_guard<std::mutex> hold(coder->lock);
    for (AheadStream* s = coder->taken; s != nullptr; s = s->next_taken) {
      if (s->submitted && !s->settled && s->parts_coded == s->parts) coded[count++] = s;
    }
  }
  for (std::size_t i = 0; i < count; ++i) settle(coder, coded[i]);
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
    if (make_fast_engine(&worker->engine, allocate, free) != 0) break;
    try {
      worker->thread = std::thread(ahead_worker_main, coder, worker);
    } catch (const std::system_error&) {
      release_engine_areas(&worker->engine);
      break;
    }
    ++coder->worker_count;
  }
  if (coder->worker_count > 0 && make_fast_engine(&coder->caller_engine, allocate, free) == 0) {
    coder->caller_codes = true;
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
  if (coder->caller_codes) release_engine_areas(&coder->caller_engine);
  const FreeFn free = coder->release;
  coder->~AheadCoder();
  free(coder);
}

std::size_t ahead_stream_limit(const AheadCoder* coder) {
  // The largest length whose cost stays within three quarters of the budget.
  const std::size_t most = coder->budget / 4 * 3;
  const std::size_t per_slice = kSliceSize + kOutputBufferSize + sizeof(std::uint32_t);
  std::size_t length = most / per_slice * kSliceSize;
  while (length > 0 && cost_of(length) > most) length -= kSliceSize;
  return length;
}

AheadStream* ahead_stream_take(AheadCoder* coder, std::size_t length) {
  assert(coder != nullptr && length <= ahead_stream_limit(coder));
  settle_coded(coder);
  const std::size_t cost = cost_of(length);
  if (coder->in_flight + cost > coder->budget || coder->streams == kMostAheadStreams) {
    return nullptr;
  }
  auto* stream = static_cast<AheadStream*>(take_area(coder, sizeof(AheadStream)));
  if (stream == nullptr) return nullptr;
  *stream = AheadStream{};
  const std::size_t slices = slices_of(length);
  stream->input = static_cast<std::uint8_t*>(take_area(coder, length));
  stream->output = static_cast<std::uint8_t*>(take_area(coder, slices * kOutputBufferSize));
  stream->block_lengths =
      static_cast<std::uint32_t*>(take_area(coder, slices * sizeof(std::uint32_t)));
  stream->part_coded = static_cast<std::uint8_t*>(take_area(coder, parts_of(slices)));
  if (stream->input == nullptr || stream->output == nullptr || stream->block_lengths == nullptr ||
      stream->part_coded == nullptr) {
    give_back(coder, stream->input);
    give_back(coder, stream->output);
    give_back(coder, stream->block_lengths);
    give_back(coder, stream->part_coded);
    give_back(coder, stream);
    return nullptr;
  }
  stream->capacity = length;
  stream->cost = cost;
  stream->next_taken = coder->taken;
  coder->taken = stream;
  coder->in_flight += cost;
  ++coder->streams;
  return stream;
}

std::uint8_t* ahead_stream_input(AheadStream* stream) { return stream->input; }

void ahead_stream_feed(AheadCoder* coder, AheadStream* stream, std::size_t length,
                       std::size_t ready) {
  assert(coder != nullptr && stream != nullptr && !stream->submitted);
  assert(ready <= length && length <= stream->capacity);
  assert(!stream->started || stream->length == length);
  if (!stream->started) {
    stream->length = length;
    stream->parts = parts_of(slices_of(length));
    std::fill(stream->part_coded, stream->part_coded + stream->parts, std::uint8_t{0});
    stream->started = true;
  }
  stream->submitted = ready == length;
  // A part is ready once its last slice is in place; its history lies before it.
  const std::size_t ready_parts =
      stream->submitted ? stream->parts : ready / (kPartSlices * kSliceSize);
  if (ready_parts <= stream->parts_ready) return;
  const std::size_t added = ready_parts - stream->parts_ready;
  {
    const std::lock_guard<std::mutex> hold(coder->lock);
    stream->parts_ready = ready_parts;
    if (!stream->queued) {
      assert(coder->queue_size < kMostAheadStreams);
      coder->queue[(coder->queue_head + coder->queue_size) % kMostAheadStreams] = stream;
      ++coder->queue_size;
      stream->queued = true;
    }
  }
  if (added == 1) {
    coder->work.notify_one();
  } else {
    coder->work.notify_all();
  }
}

void ahead_stream_submit(AheadCoder* coder, AheadStream* stream, std::size_t length) {
  ahead_stream_feed(coder, stream, length, length);
}

std::uint16_t ahead_stream_write(AheadCoder* coder, AheadStream* stream,
                                 const WriteCallback& write) {
  assert(coder != nullptr && stream != nullptr && stream->submitted);
  std::uint16_t result = write(STREAM_HEADER, sizeof STREAM_HEADER);
  const std::size_t slices = slices_of(stream->length);
  std::size_t at = 0;  // in a compact area
  for (std::size_t part = 0; result == 0 && part < stream->parts; ++part) {
    {
      std::unique_lock<std::mutex> hold(coder->lock);
      await_part(coder, stream, part, hold);
    }
    const std::size_t end = std::min(slices, (part + 1) * kPartSlices);
    for (std::size_t k = part * kPartSlices; result == 0 && k < end; ++k) {
      result = write(stream->output + (stream->compact ? at : k * kOutputBufferSize),
                     stream->block_lengths[k]);
      at += stream->block_lengths[k];
    }
  }
  return result;
}

void ahead_stream_release(AheadCoder* coder, AheadStream* stream) {
  if (stream == nullptr) return;
  if (stream->started) {
    std::unique_lock<std::mutex> hold(coder->lock);
    if (stream->queued) unqueue(coder, stream);
    const std::size_t begun = stream->parts_taken;
    coder->done.wait(hold, [stream, begun] { return stream->parts_coded == begun; });
  }
  AheadStream** link = &coder->taken;
  while (*link != stream) link = &(*link)->next_taken;
  *link = stream->next_taken;
  coder->in_flight -= stream->cost;
  --coder->streams;
  give_back(coder, stream->input);
  give_back(coder, stream->output);
  give_back(coder, stream->block_lengths);
  give_back(coder, stream->part_coded);
  give_back(coder, stream);
}

}  // namespace pack::compress
