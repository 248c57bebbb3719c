// Test support of the durable-replacement routine (common/durable_replace.h): its system
// calls made to fail, one at a time, without a faulty disk. Linked into tests only
// (kurv_posix_testing).
//
// While a DurableFaults lives, every system call of a replacement is counted; the Nth fails
// with the error given, doing nothing (a failing close still closes, as close does), and
// calls of a kind that is switched off fail every time. A test sweeps N = 1, 2, 3, ... until
// fired() stays false.
#pragma once

#include <cstdint>

namespace platform::durable {

enum class DurableCall : std::uint8_t {
  openat, fstatat, fstat, fchown, fchmod, fsetxattr, futimens, fsync, close,
  renameat, renameat2, linkat, unlinkat,
};

class DurableFaults {
 public:
  // nth 0: no call fails by count.
  DurableFaults(unsigned nth, int error_number);
  ~DurableFaults();  // the program's own calls again
  DurableFaults(const DurableFaults&) = delete;
  DurableFaults& operator=(const DurableFaults&) = delete;

  // Every call of that kind fails with error_number (for example renameat2 with EINVAL, as
  // on a file system that cannot rename without replacing).
  void switch_off(DurableCall call, int error_number);

  bool fired() const;       // the Nth call has failed
  unsigned calls() const;   // calls so far
  // The kind of the call that failed by count.
  DurableCall failed_call() const;
};

}  // namespace platform::durable
