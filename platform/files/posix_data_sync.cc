// Syncing a replacement's data in the background (see posix_data_sync.h).
#include "platform/files/posix_data_sync.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

// Runs at most one fdatasync at a time on its own thread: running_ turns away overlapping
// requests, and finish joins the last thread.
void DataSync::start(int fd) {
  if (running_.load(std::memory_order_acquire)) return;
  // A finished thread stays joinable, and assigning over it would terminate the process.
  if (thread_.joinable()) thread_.join();
  running_.store(true, std::memory_order_relaxed);
  try {
    thread_ = std::thread([this, fd] {
      int result;
      do {
        result = ::fdatasync(fd);
      } while (result != 0 && errno == EINTR);
      if (result != 0 && error_ == 0) error_ = errno;
      running_.store(false, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    // Left set, this would make every later start return early.
    running_.store(false, std::memory_order_relaxed);
  }
}

int DataSync::finish() {
  if (thread_.joinable()) thread_.join();
  return error_;
}

}  // namespace platform
