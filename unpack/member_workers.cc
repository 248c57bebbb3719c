// The workers of unpack (see member_workers.h).
#include "unpack/member_workers.h"

#include <exception>

namespace unpack {

WorkerPool::WorkerPool(unsigned max_workers) : max_workers_(max_workers) {}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  work_waiting_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

unsigned WorkerPool::workers() {
  const std::lock_guard<std::mutex> hold(lock_);
  return static_cast<unsigned>(threads_.size());
}

bool WorkerPool::run(std::function<void()> job) {
  // Only the thread that hands the jobs over calls run and workers(): threads_ changes on
  // that thread alone, and no worker looks at it.
  bool start = false;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (closed_) return false;
    // A job that no free worker will take starts one, while there is room. A host that has
    // no room for another thread (an address-space limit, a process limit) keeps the
    // workers it has; with none, the caller runs the job itself.
    start = idle_ <= jobs_.size() && threads_.size() < max_workers_ && !cannot_start_;
    if (!start && threads_.empty()) return false;
    jobs_.push_back(std::move(job));
  }
  if (start) {
    // The thread is made outside the lock: the new worker takes its job as soon as it
    // runs, and the workers already started take theirs while the host makes it.
    std::thread worker;
    try {
      threads_.reserve(max_workers_);
      worker = std::thread([this] { work(); });
    } catch (const std::exception&) {
    }
    const std::lock_guard<std::mutex> hold(lock_);
    if (worker.joinable()) {
      threads_.push_back(std::move(worker));  // within the room reserved
    } else {
      cannot_start_ = true;
      if (threads_.empty()) {
        // No worker exists that could have taken the job: it is the caller's again.
        jobs_.pop_back();
        return false;
      }
    }
  }
  work_waiting_.notify_one();
  return true;
}

void WorkerPool::close() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
  }
  work_waiting_.notify_all();
}

void WorkerPool::wake() {
  { const std::lock_guard<std::mutex> hold(lock_); }
  job_finished_.notify_all();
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
      ++idle_;
      work_waiting_.wait(hold, [this] { return ending_ || closed_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // ending or closed, and nothing left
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
