// The workers on which members are decoded and restored side by side.
//
// The thread that walks the packed file hands each member's job to the pool and goes on
// to the next header; a worker takes the job, reads the member (at offsets from the file,
// or from the pieces the walking thread hands it from standard input), decodes it and
// writes its file. The walking thread prints the jobs' logs in member order as they finish
// and waits for a finished job when enough are under way: the output is the same as from
// one thread, and the memory is that of a bounded number of members at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace unpack {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned workers);
  ~WorkerPool();  // finishes the jobs handed over, then ends the workers
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // Hands a job to the next free worker.
  void run(std::function<void()> job);
  // Waits until done() holds (looked at whenever a job finishes), or at most timeout.
  void wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  void work();

  std::mutex lock_;
  std::condition_variable work_waiting_;
  std::condition_variable job_finished_;
  std::deque<std::function<void()>> jobs_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace unpack
