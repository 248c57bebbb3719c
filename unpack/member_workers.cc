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
  {
    const std::lock_guard<std::mutex> hold(lock_);
    // A job that no free worker will take starts one, while there is room. A host that has
    // no room for another thread (an address-space limit, a process limit) keeps the
    // workers it has; with none, the caller runs the job itself.
    if (idle_ <= jobs_.size() && threads_.size() < max_workers_ && !cannot_start_ &&
        !closed_) {
      try {
        threads_.reserve(max_workers_);
        threads_.emplace_back([this] { work(); });
      } catch (const std::exception&) {
        cannot_start_ = true;
      }
    }
    if (threads_.empty() || closed_) return false;
    jobs_.push_back(std::move(job));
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
