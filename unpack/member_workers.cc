// The workers of unpack (see member_workers.h).
#include "unpack/member_workers.h"

#include <exception>

namespace unpack {

WorkerPool::WorkerPool(unsigned workers) {
  // A host that has no room for another thread (an address-space limit, a process limit)
  // gets the workers it has room for, or none.
  try {
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::exception&) {
  }
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  work_waiting_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::run(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    jobs_.push_back(std::move(job));
  }
  work_waiting_.notify_one();
}

void WorkerPool::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(lock_);
  job_finished_.wait_for(hold, timeout, done);
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> hold(lock_);
      work_waiting_.wait(hold, [this] { return ending_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // ending, and nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    // Under the lock, so that a waiter that has just looked does not miss it.
    { const std::lock_guard<std::mutex> hold(lock_); }
    job_finished_.notify_all();
  }
}

}  // namespace unpack
