// The workers on which members are decoded and restored side by side.
//
// The thread that walks the packed file hands members' jobs to the pool, which starts a
// worker when no started one is free; a worker takes the job, reads the member (at offsets
// from the file, or from the pieces the walking thread hands it from standard input),
// decodes it and writes its file. The walking thread prints the jobs' logs in member order as they finish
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
  // Starts no thread yet: a worker is started when a job is handed over and none is free,
  // up to max_workers.
  explicit WorkerPool(unsigned max_workers);
  ~WorkerPool();  // finishes the jobs handed over, then ends the workers (joins them)
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The workers started so far.
  unsigned workers();

  // Hands a job to the next free worker, starting one when none is free. False when there
  // is no worker and none can be started (the host has no room for a thread): the job was
  // not taken.
  bool run(std::function<void()> job);
  // No job follows those handed over: each worker ends as soon as it finds nothing left to
  // do, while the others still work, rather than all at the end. A job handed over after
  // this is not taken (run returns false).
  void close();
  // Wakes wait_until's waiters to look again (a job has come to a point they wait for).
  void wake();
  // Waits until done() holds (looked at whenever a job finishes), or at most timeout.
  void wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  void work();

  const unsigned max_workers_;
  std::mutex lock_;
  std::condition_variable work_waiting_;
  std::condition_variable job_finished_;
  std::deque<std::function<void()>> jobs_;
  unsigned idle_ = 0;  // workers waiting for a job
  bool ending_ = false;
  bool closed_ = false;  // close(): no job follows
  bool cannot_start_ = false;  // a start failed: the host has no room for more threads
  std::vector<std::thread> threads_;
};

}  // namespace unpack
