// Block workers: a long stream's slices coded on worker threads, written in order.
//
// The caller's thread collects the stream's input into jobs (copied in, or read there
// directly through parallel_place). A job is 53212 bytes of history followed by up to
// sixteen slices (fewer near the end of a stream whose length is known, so that the workers
// finish together; any cut between slices gives the same blocks); the history is the tail
// of the job before it (the first job's comes from the stream's own window), and its window
// start follows the stream's. A full job is queued; a worker loads the history into its
// engine's window, starts its fast matcher over it and codes the slices one after the other
// into the job's output, exactly as the stream would have coded them: a block depends on
// nothing else. A worker that codes the job after its last one goes on where its engine
// stands, which is where that history leaves it, so workers take the job after theirs when
// it is queued; otherwise they take the oldest queued job, which the caller will have to
// write first. The caller writes finished jobs in queue order, block by block, during its
// feeds and at close, and waits for the oldest job only when every job buffer is in use, so
// memory stays at kJobsPerWorker (four) jobs per worker. The write callback therefore only
// ever runs on the caller's thread.
//
// Workers are started as the stream needs them: when a job is queued and every started
// worker is busy, one more is made (its engine, its matcher and its job buffers), up to
// the stream's count. A new worker's areas are allocated on the caller's thread and first
// written on the worker's, so that the caller goes on to the next job sooner. A long stream
// of known length starts all its workers at once, before its first job is filled: making
// areas and threads while started workers write theirs stalled the caller for milliseconds
// at a time, with workers waiting for their first job meanwhile. Its first job for each
// worker is of the fewest slices, so that every worker has a job after a short fill instead
// of a full one: the workers are all busy sooner, for a few more histories loaded. A short
// stream thus starts few threads and makes few engines, and a long one all of them; they
// are kept for the next streams until stop_block_workers
// (reset_engine or the end of the process). Where an area or a thread cannot be had, the
// workers already started serve; without any the stream is coded by the caller as before.
//
// A write error stops the stream: the caller waits for the jobs in hand, drops them and
// everything fed later, and returns the error; nothing after the failed block is written.
//
// Sizes: a job is 446428 bytes of input and 395264 of output, a worker's four jobs one area
// of 3.4 MB; a worker's engine, made for its fast matcher, and the matcher's tables about
// 0.6 MB, so a worker takes about 4 MB, of which it writes only what its blocks fill.
#include "pack/compress/encode/block_workers.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "pack/compress/encode/match_finder_fast.h"

namespace pack::compress {

namespace {

constexpr std::size_t kJobInput = kHistorySize + kJobSlices * kSliceSize;
constexpr std::size_t kJobData = kJobSlices * kSliceSize;
constexpr std::size_t kJobOutput = kJobSlices * kOutputBufferSize;
constexpr std::size_t kMostJobs = kMostWorkers * kJobsPerWorker;
// A worker's job buffers in its one area: each input and each output starts on a 4096-byte
// boundary of the area.
constexpr std::size_t kJobInputStride = (kJobInput + 4095) / 4096 * 4096;
constexpr std::size_t kJobStride = kJobInputStride + (kJobOutput + 4095) / 4096 * 4096;
constexpr std::size_t kWorkerBuffers = kJobsPerWorker * kJobStride;
// Full jobs per worker a long stream keeps its workers busy for (long_stream).
constexpr std::uint64_t kShrinkingStream = 4;

void code_job(BlockWorker* worker, BlockJob* job) {
  CompressionEngine* engine = &worker->engine;
  // After the job before it the engine holds this job's history and window start already,
  // and its matcher's tables describe them, as the stream's own engine would.
  if (!job->follows || job->sequence != worker->last_sequence + 1) {
    std::memcpy(engine->window, job->input, kHistorySize);
    engine->window_start = job->window_start;
    reset_fast_matcher(engine);
  }
  worker->last_sequence = job->sequence;
  std::size_t k = 0;
  for (std::size_t offset = 0; offset < job->bytes; offset += kSliceSize, ++k) {
    const std::size_t length = std::min(kSliceSize, job->bytes - offset);
    job->block_lengths[k] = code_block(engine, job->input + kHistorySize + offset, length,
                                       job->output + k * kOutputBufferSize);
  }
}

// Input bytes for the job whose data starts `placed` bytes into the stream's hand-over:
// sixteen slices, or in a long stream near its end half of an even share of what is left, in
// whole slices, and the fewest slices for its first job per worker.
std::size_t job_capacity(const WorkerPool* pool, std::uint64_t placed) {
  if (pool->expected != 0 &&
      placed < std::uint64_t{pool->worker_count} * kLeastJobSlices * kSliceSize) {
    return kLeastJobSlices * kSliceSize;
  }
  if (pool->expected <= placed) return kJobData;
  const std::uint64_t slices_left = (pool->expected - placed + kSliceSize - 1) / kSliceSize;
  const std::uint64_t share = 2 * std::uint64_t{std::max({pool->most, pool->worker_count, 1u})};
  const std::uint64_t slices = std::clamp<std::uint64_t>((slices_left + share - 1) / share,
                                                         kLeastJobSlices, kJobSlices);
  return static_cast<std::size_t>(slices) * kSliceSize;
}

BlockJob* job_in_order(WorkerPool* pool, std::size_t i) {
  return &pool->jobs[pool->order[(pool->order_head + i) % kMostJobs]];
}

// The job a worker takes next, or nullptr: the one after its last, when it is queued, for
// it goes on without history to load; else the oldest queued job. A queued job is never left
// for the worker coding the job before it: the caller writes jobs in order, so a job kept
// back until a slow job before it is done holds up every job after both, while the others
// wait with their buffers full; loading a history costs far less. Called with the lock held.
BlockJob* next_queued(WorkerPool* pool, const BlockWorker* self) {
  BlockJob* oldest = nullptr;
  for (std::size_t i = 0; i < pool->order_size; ++i) {
    BlockJob* job = job_in_order(pool, i);
    if (job->state != JobState::queued) continue;
    if (job->follows && job->sequence == self->last_sequence + 1) return job;
    if (oldest == nullptr) oldest = job;
  }
  return oldest;
}

// Job i belongs to worker i / kJobsPerWorker: add_worker makes them together. Called with
// the lock held.
bool job_ready(const WorkerPool* pool, std::size_t i) {
  return i % kJobsPerWorker < pool->workers[i / kJobsPerWorker].jobs_ready;
}

void worker_main(WorkerPool* pool, BlockWorker* self) {
  // A fresh area's pages cost most when first written; the worker writes its jobs' inputs
  // once before the caller fills them (the outputs it writes itself when it codes): the
  // first at once, the others while it finds nothing to code, so that it takes its first
  // job as soon as it is queued and a short stream's workers do not write areas it never
  // fills.
  zero_engine_areas(&self->engine);
  std::size_t written = 0;
  std::unique_lock<std::mutex> hold(pool->lock);
  for (;;) {
    BlockJob* job = nullptr;
    pool->work.wait(hold, [pool, self, written, &job] {
      job = written > 0 ? next_queued(pool, self) : nullptr;
      return pool->stopping || job != nullptr || written < kJobsPerWorker;
    });
    if (pool->stopping) return;
    if (job == nullptr) {
      hold.unlock();
      std::memset(self->buffers + written * kJobStride, 0, kJobInput);
      ++written;
      hold.lock();
      ++self->jobs_ready;
      pool->done.notify_all();
      continue;
    }
    job->state = JobState::coding;
    --pool->queued;
    ++pool->busy;
    hold.unlock();
    code_job(self, job);
    hold.lock();
    job->state = JobState::done;
    --pool->busy;
    pool->done.notify_all();
  }
}

// Makes one more worker with its engine and job buffers and starts its thread. Returns
// false, with nothing of it left, when an area or the thread cannot be had.
bool add_worker(WorkerPool* pool, AllocateFn allocate, FreeFn free) {
  if (pool->worker_count == kMostWorkers) return false;
  BlockWorker* worker = &pool->workers[pool->worker_count];
  CompressionEngine* engine = &worker->engine;
  if (make_fast_engine(engine, allocate, free, false) != 0) return false;
  std::uint16_t code = 0;
  worker->buffers = static_cast<std::uint8_t*>(allocate(kWorkerBuffers, &code));
  bool complete = worker->buffers != nullptr;
  if (complete) {
    // A thread the system cannot start leaves fewer workers; nothing is thrown on.
    try {
      worker->thread = std::thread(worker_main, pool, worker);
    } catch (const std::system_error&) {
      complete = false;
    }
  }
  if (!complete) {
    if (worker->buffers != nullptr) free(worker->buffers);
    worker->buffers = nullptr;
    release_engine_areas(engine);
    return false;
  }
  const std::lock_guard<std::mutex> hold(pool->lock);
  for (std::size_t j = 0; j < kJobsPerWorker; ++j) {
    BlockJob& job = pool->jobs[pool->job_count++];
    job = BlockJob{};
    job.input = worker->buffers + j * kJobStride;
    job.output = job.input + kJobInputStride;
  }
  ++pool->worker_count;
  return true;
}

// A free job its worker has made ready, marked filling, or nullptr. Called with the lock
// held.
BlockJob* take_free_job(WorkerPool* pool) {
  for (std::size_t i = 0; i < pool->job_count; ++i) {
    if (pool->jobs[i].state == JobState::free && job_ready(pool, i)) {
      pool->jobs[i].state = JobState::filling;
      return &pool->jobs[i];
    }
  }
  return nullptr;
}

// Lets every job go: queued ones at once, the ones being coded when their worker is done.
// After a write error, and at the end of a stream.
void drop_jobs(WorkerPool* pool) {
  std::unique_lock<std::mutex> hold(pool->lock);
  pool->order_head = 0;
  pool->order_size = 0;  // workers find nothing more to take
  pool->queued = 0;
  pool->done.wait(hold, [pool] {
    for (std::size_t i = 0; i < pool->job_count; ++i) {
      if (pool->jobs[i].state == JobState::coding) return false;
    }
    return true;
  });
  for (std::size_t i = 0; i < pool->job_count; ++i) pool->jobs[i].state = JobState::free;
  pool->filling = nullptr;
}

// Writes the oldest queued job, waiting for it when wait is set; without wait only when it
// is done. Returns 0 or the write error, which stops the stream.
std::uint16_t write_oldest(WorkerPool* pool, const WriteCallback& write, bool wait) {
  BlockJob* job = nullptr;
  {
    std::unique_lock<std::mutex> hold(pool->lock);
    if (pool->order_size == 0) return 0;
    job = job_in_order(pool, 0);
    if (wait) {
      pool->done.wait(hold, [job] { return job->state == JobState::done; });
    } else if (job->state != JobState::done) {
      return 0;
    }
  }
  const std::size_t blocks = (job->bytes + kSliceSize - 1) / kSliceSize;
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::uint16_t result = write(job->output + k * kOutputBufferSize, job->block_lengths[k]);
    if (result != 0) {
      pool->failure = result;
      drop_jobs(pool);
      return result;
    }
  }
  const std::lock_guard<std::mutex> hold(pool->lock);
  job->state = JobState::free;
  pool->order_head = (pool->order_head + 1) % kMostJobs;
  --pool->order_size;
  return 0;
}

// Writes every job that is done, oldest first, up to the first that is not.
std::uint16_t write_done(WorkerPool* pool, const WriteCallback& write) {
  for (;;) {
    {
      const std::lock_guard<std::mutex> hold(pool->lock);
      if (pool->order_size == 0 || job_in_order(pool, 0)->state != JobState::done) return 0;
    }
    const std::uint16_t result = write_oldest(pool, write, false);
    if (result != 0) return result;
  }
}

// Queues a job and, when it finds every started worker busy, starts one more if the stream
// may have it.
void queue_job(WorkerPool* pool, BlockJob* job, AllocateFn allocate) {
  bool wanted = false;
  {
    const std::lock_guard<std::mutex> hold(pool->lock);
    assert(pool->order_size < kMostJobs);
    pool->order[(pool->order_head + pool->order_size) % kMostJobs] =
        static_cast<std::size_t>(job - pool->jobs.data());
    ++pool->order_size;
    ++pool->queued;
    pool->queued_any = true;
    job->state = JobState::queued;
    wanted = pool->queued > pool->worker_count - pool->busy && pool->worker_count < pool->most;
  }
  pool->work.notify_one();
  if (wanted && allocate != nullptr && !add_worker(pool, allocate, pool->release)) {
    pool->most = pool->worker_count;  // no more to be had: the started ones serve
  }
}

// Queues the full job that is filling and starts the next with its history.
std::uint16_t queue_filling(WorkerPool* pool, const WriteCallback& write, AllocateFn allocate) {
  BlockJob* full = pool->filling;
  queue_job(pool, full, allocate);
  BlockJob* next = nullptr;
  for (;;) {
    {
      // Either a ready job comes free or the oldest job is done and can be written.
      std::unique_lock<std::mutex> hold(pool->lock);
      pool->done.wait(hold, [pool, &next] {
        next = take_free_job(pool);
        return next != nullptr ||
               (pool->order_size > 0 && job_in_order(pool, 0)->state == JobState::done);
      });
    }
    if (next != nullptr) break;
    const std::uint16_t result = write_oldest(pool, write, false);
    if (result != 0) return result;
  }
  std::memcpy(next->input, full->input + full->bytes, kHistorySize);
  next->window_start = full->window_start > full->bytes
                           ? static_cast<std::uint16_t>(full->window_start - full->bytes)
                           : std::uint16_t{0};
  next->bytes = 0;
  next->sequence = pool->next_sequence++;
  next->follows = true;
  pool->placed += full->bytes;
  next->capacity = job_capacity(pool, pool->placed);
  pool->filling = next;
  return 0;
}

std::uint16_t failure_for_feed(WorkerPool* pool) {
  pool->failure_returned = true;
  return pool->failure;
}

// Counts length bytes just put into the filling job and queues the job when that fills it.
std::uint16_t count_into_job(WorkerPool* pool, std::size_t length, const WriteCallback& write,
                             AllocateFn allocate) {
  BlockJob* job = pool->filling;
  assert(length <= job->capacity - job->bytes);
  job->bytes += length;
  if (job->bytes < job->capacity) return 0;
  return queue_filling(pool, write, allocate);
}

}  // namespace

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> hold(lock);
    stopping = true;
  }
  work.notify_all();
  for (unsigned i = 0; i < worker_count; ++i) {
    if (workers[i].thread.joinable()) workers[i].thread.join();
  }
}

unsigned block_worker_count(unsigned threads) {
  unsigned count = threads;
  if (count == 0) count = std::thread::hardware_concurrency();
  return std::clamp(count, 1u, kMostWorkers);
}

bool long_stream(unsigned workers, std::uint64_t rest) {
  return rest != 0 && rest >= kShrinkingStream * std::max(workers, 1u) * kJobData;
}

unsigned workers_for_length(unsigned workers, std::uint64_t rest) {
  if (rest == 0) return workers;
  const std::uint64_t jobs = (rest + kJobData - 1) / kJobData;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(jobs, 1, std::max(workers, 1u)));
}

bool start_parallel_stream(WorkerPool* pool, const CompressionEngine* engine,
                           const std::uint8_t* pending, std::size_t pending_length,
                           unsigned workers, std::uint64_t expected, AllocateFn allocate,
                           FreeFn free) {
  assert(engine != nullptr && pending_length < kSliceSize);
  assert(pool->filling == nullptr && pool->order_size == 0);
  if (pool->worker_count > workers || (pool->worker_count > 0 && pool->release != free)) {
    stop_block_workers(pool);
  }
  pool->release = free;
  // Workers kept from earlier streams serve this one too; new ones are started for it only
  // while its length keeps them busy.
  pool->most = workers_for_length(workers, expected);
  if (pool->worker_count == 0 && !add_worker(pool, allocate, free)) return false;
  // A long stream of known length keeps every worker busy: all are started now, while
  // nothing else runs. Where an area or a thread cannot be had, the started ones serve.
  pool->expected = long_stream(pool->most, expected) ? expected : 0;
  if (pool->expected != 0) {
    while (pool->worker_count < pool->most && add_worker(pool, allocate, free)) {
    }
    pool->most = pool->worker_count;
  }
  pool->failure = 0;
  pool->failure_returned = false;
  pool->queued_any = false;
  {
    // The first worker's first job may still be being made ready.
    std::unique_lock<std::mutex> hold(pool->lock);
    pool->done.wait(hold, [pool] {
      pool->filling = take_free_job(pool);
      return pool->filling != nullptr;
    });
  }
  BlockJob* job = pool->filling;
  std::memcpy(job->input, engine->window, kHistorySize);
  job->window_start = engine->window_start;
  if (pending_length > 0) std::memcpy(job->input + kHistorySize, pending, pending_length);
  job->bytes = pending_length;
  job->sequence = pool->next_sequence++;
  job->follows = false;
  pool->placed = 0;
  job->capacity = job_capacity(pool, 0);
  return true;
}

std::uint16_t parallel_feed(WorkerPool* pool, const std::uint8_t* data, std::size_t length,
                            const WriteCallback& write, AllocateFn allocate) {
  assert(data != nullptr || length == 0);
  if (pool->failure != 0) return failure_for_feed(pool);
  while (length > 0) {
    BlockJob* job = pool->filling;
    const std::size_t take = std::min(job->capacity - job->bytes, length);
    std::memcpy(job->input + kHistorySize + job->bytes, data, take);
    data += take;
    length -= take;
    if (count_into_job(pool, take, write, allocate) != 0) return failure_for_feed(pool);
  }
  if (write_done(pool, write) != 0) return failure_for_feed(pool);
  return 0;
}

std::uint8_t* parallel_place(WorkerPool* pool, std::size_t* room) {
  *room = 0;
  BlockJob* job = pool->filling;
  if (pool->failure != 0 || job == nullptr) return nullptr;
  *room = job->capacity - job->bytes;
  return job->input + kHistorySize + job->bytes;
}

std::uint16_t parallel_placed(WorkerPool* pool, std::size_t length, const WriteCallback& write,
                              AllocateFn allocate) {
  if (pool->failure != 0) return failure_for_feed(pool);
  if (length > 0 && count_into_job(pool, length, write, allocate) != 0) {
    return failure_for_feed(pool);
  }
  if (write_done(pool, write) != 0) return failure_for_feed(pool);
  return 0;
}

std::uint16_t parallel_close(WorkerPool* pool, CompressionEngine* engine, std::uint8_t* block,
                             const WriteCallback& write) {
  std::uint16_t result = 0;
  if (pool->failure == 0) {
    BlockJob* job = pool->filling;
    if (job->bytes > 0 && !pool->queued_any) {
      // Nothing is in the workers' hands: the stream's own engine still holds the history
      // of this job, so the caller codes it, and the stream ends without waiting for a thread.
      for (std::size_t offset = 0; result == 0 && offset < job->bytes; offset += kSliceSize) {
        const std::size_t length = std::min(kSliceSize, job->bytes - offset);
        result = write(block, code_block(engine, job->input + kHistorySize + offset, length, block));
      }
      const std::lock_guard<std::mutex> hold(pool->lock);
      job->state = JobState::free;
    } else if (job->bytes > 0) {
      queue_job(pool, job, nullptr);
    } else {
      const std::lock_guard<std::mutex> hold(pool->lock);
      pool->filling->state = JobState::free;
    }
    pool->filling = nullptr;
    while (result == 0 && pool->order_size > 0) result = write_oldest(pool, write, true);
  } else if (!pool->failure_returned) {
    result = pool->failure;
  }
  drop_jobs(pool);
  pool->failure = 0;
  pool->failure_returned = false;
  return result;
}

void stop_block_workers(WorkerPool* pool) {
  {
    const std::lock_guard<std::mutex> hold(pool->lock);
    pool->stopping = true;
  }
  pool->work.notify_all();
  for (unsigned i = 0; i < pool->worker_count; ++i) {
    if (pool->workers[i].thread.joinable()) pool->workers[i].thread.join();
  }
  for (unsigned i = 0; i < kMostWorkers; ++i) release_engine_areas(&pool->workers[i].engine);
  for (unsigned i = 0; i < pool->worker_count; ++i) {
    pool->release(pool->workers[i].buffers);
    pool->workers[i].buffers = nullptr;
  }
  for (std::size_t i = 0; i < pool->job_count; ++i) pool->jobs[i] = BlockJob{};
  for (BlockWorker& worker : pool->workers) {
    worker.jobs_ready = 0;
    worker.last_sequence = 0;
  }
  pool->worker_count = 0;
  pool->busy = 0;
  pool->queued = 0;
  pool->job_count = 0;
  pool->order_head = 0;
  pool->order_size = 0;
  pool->filling = nullptr;
  pool->failure = 0;
  pool->stopping = false;
}

}  // namespace pack::compress
