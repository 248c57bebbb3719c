// Parallel coding of a stream's blocks on worker threads, written in order by the caller.
//
// A block depends only on its slice and on the 53212 bytes of history before it (or the
// primed window), and the token coder starts afresh for every block, so runs of slices can
// be coded side by side, each on a worker's own engine loaded with the history before it.
// The compression stream codes its first slices itself, as it always has, and hands the
// rest of a long stream to the workers (compression_stream.cc); every block is still
// written through the caller's callback, on the caller's thread, in stream order.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "pack/compress/encode/compression_engine.h"
#include "pack/compress/encode/compression_stream.h"

namespace pack::compress {

// A stream codes this many slices itself before it hands its slices to workers: short
// streams never wait for a thread, and they write every block in the feed that completes
// its slice. A long stream of known length (long_stream) hands over from its first slice.
inline constexpr std::size_t kSerialSlices = 4;

// Slices per job: a worker loads 53212 bytes of history for every job and inserts them into
// its matcher's chains before the first slice, so a job of sixteen slices (393216 bytes)
// spends about one fourteenth of its insertions on history it does not code. Four jobs per
// worker in flight keep every worker busy while the caller reads and writes and while the
// oldest job, which the caller must write first, is still being coded: with two, workers
// ran out of queued jobs behind a slow oldest one. Six would spare the workers a few
// milliseconds of waiting where the caller shares their cores (every core a worker), but
// a folder's run, whose sources read ahead hold their own budget beside, then takes more
// than 8 MB per thread.
inline constexpr std::size_t kJobSlices = 16;
// Near the end of a long stream of known length (long_stream), jobs get smaller (down to
// this many slices), so that the workers end together rather than one of them coding a last
// long job alone: a job takes half of an even share of the slices left, and a job of four
// slices still spends most of its insertions on slices it codes. Such a stream's first job
// for each of its workers has this many slices too, so that every worker has its first job
// after a short fill rather than a full one.
inline constexpr std::size_t kLeastJobSlices = 4;
inline constexpr std::size_t kJobsPerWorker = 4;
inline constexpr unsigned kMostWorkers = 64;

enum class JobState : std::uint8_t {
  free,     // not in use
  filling,  // the caller is collecting its slices
  queued,   // waiting for a worker
  coding,   // a worker codes it
  done,     // coded, waiting to be written
};

struct BlockJob {
  std::uint8_t* input;   // history, then the slices
  std::uint8_t* output;  // one block per slice, kOutputBufferSize apart
  std::size_t bytes;     // input bytes after the history
  std::size_t capacity;  // input bytes it takes before it is queued: whole slices
  std::uint64_t sequence;  // its place among all the jobs the pool was given, from 1
  bool follows;            // it goes on from the job before it in sequence (same stream)
  std::uint16_t window_start;
  std::array<std::size_t, kJobSlices> block_lengths;
  JobState state;
};

struct BlockWorker {
  CompressionEngine engine;
  std::thread thread;
  // Its kJobsPerWorker job buffers, inputs and outputs, in one area: a worker takes one
  // allocation for them, and gives back one, rather than eight.
  std::uint8_t* buffers = nullptr;
  // Of its kJobsPerWorker job buffers, how many its thread has written once: the caller
  // fills only those, so that their pages are first touched on the worker's thread, all
  // workers at once, and not one after the other on the caller's while workers start (the
  // first when the thread starts, the others while it has nothing to code).
  std::size_t jobs_ready = 0;
  // The sequence of the job it coded last: the job after it, of the same stream, can be
  // coded on the engine as it stands, without loading and inserting its history again.
  std::uint64_t last_sequence = 0;
};

// The workers, their job buffers and the stream in their hands. A long stream of known
// length starts all its workers at once; otherwise workers are started one at a time, when
// a job waits and no started worker is free, so a stream uses no more of them than its
// length keeps busy. They stay for the next streams until stop_block_workers.
struct WorkerPool {
  std::mutex lock;
  std::condition_variable work;  // a job was queued, or the workers are to stop
  std::condition_variable done;  // a job was coded
  std::array<BlockWorker, kMostWorkers> workers{};
  std::array<BlockJob, kMostWorkers * kJobsPerWorker> jobs{};
  unsigned worker_count = 0;   // workers started
  unsigned busy = 0;           // workers coding a job
  unsigned most = 0;           // the most workers the current stream may start
  std::size_t job_count = 0;   // job buffers made
  std::size_t queued = 0;      // jobs waiting for a worker
  bool stopping = false;
  FreeFn release = nullptr;    // how the job buffers and engines are given back

  // The stream in the workers' hands: queued jobs in stream order, and the one filling.
  std::array<std::size_t, kMostWorkers * kJobsPerWorker> order{};
  std::size_t order_head = 0;
  std::size_t order_size = 0;
  BlockJob* filling = nullptr;
  std::uint64_t expected = 0;  // bytes a long stream is to hand over in all, else 0
  std::uint64_t placed = 0;    // bytes handed over before the filling job's
  std::uint64_t next_sequence = 1;
  bool queued_any = false;    // a job of this stream was queued: the stream's engine is behind
  std::uint16_t failure = 0;  // the write error that stopped the stream, 0 while none
  bool failure_returned = false;

  // At the end of the process the workers are stopped; their areas go with the process.
  ~WorkerPool();
};

// Workers for a stream when threads were asked for (0: one per core); at least 1, at most
// kMostWorkers.
unsigned block_worker_count(unsigned threads);

// Whether the rest of a stream, rest bytes (0: not known), keeps workers busy for at least
// four full jobs each. Such a stream hands its slices to workers from the first, starts all
// of them at once, and shares out its end evenly; a shorter one keeps whole jobs, for there
// each job's history would cost more than an uneven end.
bool long_stream(unsigned workers, std::uint64_t rest);

// Workers for the rest of a stream of rest bytes (0: not known) when workers may be used:
// one per job of kJobSlices slices (or part of one) at most, so that a short stream does
// not start threads that would only take areas and wait. 1 (a rest of one job or less,
// which the caller would code at close anyway) means the stream stays with the caller.
unsigned workers_for_length(unsigned workers, std::uint64_t rest);

// Hands the rest of the open stream to workers: the history and window start are those of
// engine (after its last chunk), pending[0 .. pending_length) the bytes of the slice being
// collected; at most workers threads code it (workers started for it: no more than
// workers_for_length allows). expected is the number of bytes the stream is to hand over
// from there (pending included), 0 when not known. Starts the first worker if none is running
// (a long stream: all it may have), areas through allocate. Returns false when no worker and
// its jobs could be had; the stream then goes on by itself.
bool start_parallel_stream(WorkerPool* pool, const CompressionEngine* engine,
                           const std::uint8_t* pending, std::size_t pending_length,
                           unsigned workers, std::uint64_t expected, AllocateFn allocate,
                           FreeFn free);

// compression_feed and compression_close of a stream in workers' hands. Blocks are written
// as they are done, in order; a write error stops the stream: nothing after the failed block
// is written, its data is dropped, and the error is returned (by every later feed too). A
// stream that ends before its first job was queued is coded at close by the caller, on
// engine (the stream's, untouched since start_parallel_stream) into block (room for one
// block).
std::uint16_t parallel_feed(WorkerPool* pool, const std::uint8_t* data, std::size_t length,
                            const WriteCallback& write, AllocateFn allocate);
std::uint16_t parallel_close(WorkerPool* pool, CompressionEngine* engine, std::uint8_t* block,
                             const WriteCallback& write);

// compression_feed_place and compression_feed_placed of a stream in workers' hands: the
// place is the filling job's input after its bytes, room what the job still takes (so a
// job is never overfilled); there is none once a write error has stopped the stream.
std::uint8_t* parallel_place(WorkerPool* pool, std::size_t* room);
std::uint16_t parallel_placed(WorkerPool* pool, std::size_t length, const WriteCallback& write,
                              AllocateFn allocate);

// Stops the workers and gives back their areas (reset_engine, and the end of the process).
void stop_block_workers(WorkerPool* pool);

}  // namespace pack::compress
