// Block workers: a long stream's slices coded on worker threads, written in order.
//
// The caller's thread collects the stream's input into jobs. A job is 53212 bytes of
// history followed by up to four slices; the history is the tail of the job before it (the
// first job's comes from the stream's own window), and its window start follows the
// stream's. A full job is queued; a worker loads the history into its engine's window,
// starts its fast matcher over it and codes the slices one after the other into the job's
// output, exactly as the stream would have coded them: a block depends on nothing else. The
// caller writes finished jobs in queue order, block by block, during its feeds and at close,
// and waits for the oldest job only when every job buffer is in use, so memory stays at two
// jobs per worker. The write callback therefore only ever runs on the caller's thread.
//
// A write error stops the stream: the caller waits for the jobs in hand, drops them and
// everything fed later, and returns the error; nothing after the failed block is written.
//
// Workers, their engines and the job buffers are made on the first long stream through the
// engine allocator and kept for the next streams until stop_block_workers (reset_engine or
// the end of the process). Where an area cannot be had, fewer workers serve, and with fewer
// than two the stream is coded by the caller as before. Sizes: a job is 151516 bytes of
// input and 98816 of output; a worker's engine with its fast matcher about 1.1 MB.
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

enum class JobState : std::uint8_t {
  free,     // not in use
  filling,  // the caller is collecting its slices
  queued,   // waiting for a worker
  coding,   // a worker codes it
  done,     // coded, waiting to be written
};

struct BlockJob {
  std::uint8_t* input;   // kJobInput: history, then the slices
  std::uint8_t* output;  // kJobOutput: one block per slice, kOutputBufferSize apart
  std::size_t bytes;     // input bytes after the history
  std::uint16_t window_start;
  std::array<std::size_t, kJobSlices> block_lengths;
  JobState state;
};

struct Worker {
  CompressionEngine engine;
  std::thread thread;
};

struct WorkerPool {
  std::mutex lock;
  std::condition_variable work;  // a job was queued, or the workers are to stop
  std::condition_variable done;  // a job was coded
  std::array<Worker, kMostWorkers> workers{};
  std::array<BlockJob, kMostJobs> jobs{};
  unsigned worker_count = 0;
  std::size_t job_count = 0;
  bool stopping = false;
  FreeFn release = nullptr;  // how the job buffers are given back

  // The stream in the workers' hands: queued jobs in stream order, and the one filling.
  std::array<std::size_t, kMostJobs> order{};
  std::size_t order_head = 0;
  std::size_t order_size = 0;
  BlockJob* filling = nullptr;
  std::uint16_t failure = 0;  // the write error that stopped the stream, 0 while none
  bool failure_returned = false;

  // At the end of the process the workers are stopped; their areas go with the process.
  ~WorkerPool() {
    {
      const std::lock_guard<std::mutex> hold(lock);
      stopping = true;
    }
    work.notify_all();
    for (unsigned i = 0; i < worker_count; ++i) {
      if (workers[i].thread.joinable()) workers[i].thread.join();
    }
  }
};

WorkerPool pool;
unsigned worker_override = 0;

void code_job(CompressionEngine* engine, BlockJob* job) {
  std::memcpy(engine->window, job->input, kHistorySize);
  engine->window_start = job->window_start;
  reset_fast_matcher(engine);
  std::size_t k = 0;
  for (std::size_t offset = 0; offset < job->bytes; offset += kSliceSize, ++k) {
    const std::size_t length = std::min(kSliceSize, job->bytes - offset);
    job->block_lengths[k] = code_block(engine, job->input + kHistorySize + offset, length,
                                       job->output + k * kOutputBufferSize);
  }
}

// The oldest queued job, or nullptr. Called with the lock held.
BlockJob* next_queued() {
  for (std::size_t i = 0; i < pool.order_size; ++i) {
    BlockJob* job = &pool.jobs[pool.order[(pool.order_head + i) % pool.job_count]];
    if (job->state == JobState::queued) return job;
  }
  return nullptr;
}

void worker_main(Worker* self) {
  std::unique_lock<std::mutex> hold(pool.lock);
  for (;;) {
    BlockJob* job = nullptr;
    pool.work.wait(hold, [&job] {
      job = next_queued();
      return pool.stopping || job != nullptr;
    });
    if (pool.stopping) return;
    job->state = JobState::coding;
    hold.unlock();
    code_job(&self->engine, job);
    hold.lock();
    job->state = JobState::done;
    pool.done.notify_all();
  }
}

bool start_workers(unsigned count, AllocateFn allocate, FreeFn free) {
  assert(pool.worker_count == 0 && pool.job_count == 0);
  pool.stopping = false;
  pool.release = free;
  unsigned made = 0;
  for (; made < count; ++made) {
    CompressionEngine* engine = &pool.workers[made].engine;
    if (allocate_engine_areas(engine) != 0) break;
    if (attach_fast_matcher(engine, allocate, free) != 0) {
      release_engine_areas(engine);
      break;
    }
  }
  std::size_t jobs = 0;
  for (; jobs < std::size_t{made} * kJobsPerWorker; ++jobs) {
    BlockJob& job = pool.jobs[jobs];
    std::uint16_t code = 0;
    job = BlockJob{};
    job.input = static_cast<std::uint8_t*>(allocate(kJobInput, &code));
    if (job.input == nullptr) break;
    job.output = static_cast<std::uint8_t*>(allocate(kJobOutput, &code));
    if (job.output == nullptr) {
      free(job.input);
      job.input = nullptr;
      break;
    }
  }
  pool.job_count = jobs;
  unsigned started = 0;
  for (; started < made; ++started) {
    // A thread the system cannot start leaves fewer workers; nothing is thrown on.
    try {
      pool.workers[started].thread = std::thread(worker_main, &pool.workers[started]);
    } catch (const std::system_error&) {
      break;
    }
  }
  pool.worker_count = started;
  made = started;
  if (made < 2 || jobs < 2) {
    stop_block_workers();
    return false;
  }
  return true;
}

BlockJob* take_free_job() {
  for (std::size_t i = 0; i < pool.job_count; ++i) {
    if (pool.jobs[i].state == JobState::free) {
      pool.jobs[i].state = JobState::filling;
      return &pool.jobs[i];
    }
  }
  return nullptr;
}

// Lets every job go: queued ones at once, the ones being coded when their worker is done.
// After a write error, and at the end of a stream.
void drop_jobs() {
  std::unique_lock<std::mutex> hold(pool.lock);
  pool.order_head = 0;
  pool.order_size = 0;  // workers find nothing more to take
  pool.done.wait(hold, [] {
    for (std::size_t i = 0; i < pool.job_count; ++i) {
      if (pool.jobs[i].state == JobState::coding) return false;
    }
    return true;
  });
  for (std::size_t i = 0; i < pool.job_count; ++i) pool.jobs[i].state = JobState::free;
  pool.filling = nullptr;
}

// Writes the oldest queued job, waiting for it when wait is set; without wait only when it
// is done. Returns 0 or the write error, which stops the stream.
std::uint16_t write_oldest(const WriteCallback& write, bool wait) {
  BlockJob* job = nullptr;
  {
    std::unique_lock<std::mutex> hold(pool.lock);
    if (pool.order_size == 0) return 0;
    job = &pool.jobs[pool.order[pool.order_head]];
    if (wait) {
      pool.done.wait(hold, [job] { return job->state == JobState::done; });
    } else if (job->state != JobState::done) {
      return 0;
    }
  }
  const std::size_t blocks = (job->bytes + kSliceSize - 1) / kSliceSize;
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::uint16_t result = write(job->output + k * kOutputBufferSize, job->block_lengths[k]);
    if (result != 0) {
      pool.failure = result;
      drop_jobs();
      return result;
    }
  }
  const std::lock_guard<std::mutex> hold(pool.lock);
  job->state = JobState::free;
  pool.order_head = (pool.order_head + 1) % pool.job_count;
  --pool.order_size;
  return 0;
}

// Writes every job that is done, oldest first, up to the first that is not.
std::uint16_t write_done(const WriteCallback& write) {
  for (;;) {
    {
      const std::lock_guard<std::mutex> hold(pool.lock);
      if (pool.order_size == 0 ||
          pool.jobs[pool.order[pool.order_head]].state != JobState::done) {
        return 0;
      }
    }
    const std::uint16_t result = write_oldest(write, false);
    if (result != 0) return result;
  }
}

void queue_job(BlockJob* job) {
  const std::lock_guard<std::mutex> hold(pool.lock);
  assert(pool.order_size < pool.job_count);
  pool.order[(pool.order_head + pool.order_size) % pool.job_count] =
      static_cast<std::size_t>(job - pool.jobs.data());
  ++pool.order_size;
  job->state = JobState::queued;
  pool.work.notify_one();
}

// Queues the full job that is filling and starts the next with its history.
std::uint16_t queue_filling(const WriteCallback& write) {
  BlockJob* next = nullptr;
  for (;;) {
    {
      const std::lock_guard<std::mutex> hold(pool.lock);
      next = take_free_job();
    }
    if (next != nullptr) break;
    const std::uint16_t result = write_oldest(write, true);
    if (result != 0) return result;
  }
  BlockJob* full = pool.filling;
  std::memcpy(next->input, full->input + full->bytes, kHistorySize);
  next->window_start = full->window_start > full->bytes
                           ? static_cast<std::uint16_t>(full->window_start - full->bytes)
                           : std::uint16_t{0};
  next->bytes = 0;
  queue_job(full);
  pool.filling = next;
  return 0;
}

std::uint16_t failure_for_feed() {
  pool.failure_returned = true;
  return pool.failure;
}

}  // namespace

unsigned block_worker_count() {
  unsigned count = worker_override;
  if (count == 0) {
    const char* text = std::getenv("PACK_THREADS");
    if (text != nullptr) count = static_cast<unsigned>(std::strtoul(text, nullptr, 10));
  }
  if (count == 0) count = std::thread::hardware_concurrency();
  return std::clamp(count, 1u, kMostWorkers);
}

void set_block_worker_count(unsigned workers) { worker_override = workers; }

bool start_parallel_stream(const CompressionEngine* engine, const std::uint8_t* pending,
                           std::size_t pending_length, unsigned workers, AllocateFn allocate,
                           FreeFn free) {
  assert(engine != nullptr && pending_length < kSliceSize);
  assert(pool.filling == nullptr && pool.order_size == 0);
  if (pool.worker_count != workers) {
    stop_block_workers();
    if (!start_workers(workers, allocate, free)) return false;
  }
  pool.failure = 0;
  pool.failure_returned = false;
  {
    const std::lock_guard<std::mutex> hold(pool.lock);
    pool.filling = take_free_job();
  }
  BlockJob* job = pool.filling;
  std::memcpy(job->input, engine->window, kHistorySize);
  job->window_start = engine->window_start;
  if (pending_length > 0) std::memcpy(job->input + kHistorySize, pending, pending_length);
  job->bytes = pending_length;
  return true;
}

std::uint16_t parallel_feed(const std::uint8_t* data, std::size_t length,
                            const WriteCallback& write) {
  assert(data != nullptr || length == 0);
  if (pool.failure != 0) return failure_for_feed();
  while (length > 0) {
    BlockJob* job = pool.filling;
    const std::size_t take = std::min(kJobData - job->bytes, length);
    std::memcpy(job->input + kHistorySize + job->bytes, data, take);
    job->bytes += take;
    data += take;
    length -= take;
    if (job->bytes == kJobData) {
      const std::uint16_t result = queue_filling(write);
      if (result != 0) return failure_for_feed();
    }
  }
  if (write_done(write) != 0) return failure_for_feed();
  return 0;
}

std::uint16_t parallel_close(const WriteCallback& write) {
  std::uint16_t result = 0;
  if (pool.failure == 0) {
    if (pool.filling->bytes > 0) {
      queue_job(pool.filling);
    } else {
      const std::lock_guard<std::mutex> hold(pool.lock);
      pool.filling->state = JobState::free;
    }
    pool.filling = nullptr;
    while (result == 0 && pool.order_size > 0) result = write_oldest(write, true);
  } else if (!pool.failure_returned) {
    result = pool.failure;
  }
  drop_jobs();
  pool.failure = 0;
  pool.failure_returned = false;
  return result;
}

void stop_block_workers() {
  {
    const std::lock_guard<std::mutex> hold(pool.lock);
    pool.stopping = true;
  }
  pool.work.notify_all();
  for (unsigned i = 0; i < pool.worker_count; ++i) {
    if (pool.workers[i].thread.joinable()) pool.workers[i].thread.join();
  }
  for (unsigned i = 0; i < kMostWorkers; ++i) release_engine_areas(&pool.workers[i].engine);
  for (std::size_t i = 0; i < pool.job_count; ++i) {
    pool.release(pool.jobs[i].input);
    pool.release(pool.jobs[i].output);
    pool.jobs[i] = BlockJob{};
  }
  pool.worker_count = 0;
  pool.job_count = 0;
  pool.order_head = 0;
  pool.order_size = 0;
  pool.filling = nullptr;
  pool.failure = 0;
  pool.stopping = false;
}

}  // namespace pack::compress
