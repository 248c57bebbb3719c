// Test support of the durable-replacement routine: failing entries in its table of system
// calls (common/durable_calls.h).
#include "platform/testing/durable_faults.h"

#include <cerrno>
#include <cstddef>

#include "platform/common/durable_calls.h"

namespace platform::durable {

namespace {

// Puts a table of wrappers in durable_calls, each of which asks fails() first and forwards to
// kSystemDurableCalls only when told to go on. The constructor resets the shared state and
// installs the table, the destructor undoes both, and the accessors read what fails() recorded.
// That state is a single global, so a second DurableFaults made while one lives would wipe the
// first one's count and settings.
constexpr std::size_t kCallKinds = static_cast<std::size_t>(DurableCall::unlinkat) + 1;

struct FaultState {
  unsigned nth = 0;
  int error_number = 0;
  unsigned calls = 0;
  bool fired = false;
  // Means something only once fired is true; openat is just the starting value.
  DurableCall failed = DurableCall::openat;
  // Indexed by the enumerator's value, so unlinkat must stay last in DurableCall: its value 12
  // gives the 13 slots.
  int off[kCallKinds] = {};  // errno for every call of the kind; 0: not switched off
};

FaultState faults;

// True when this call is to fail; errno is then set.
bool fails(DurableCall call) {
  // Counted before either check, so calls of a switched-off kind take a number too.
  ++faults.calls;
  const int off = faults.off[static_cast<std::size_t>(call)];
  if (off != 0) {
    errno = off;
    return true;
  }
  // Equality makes this failure happen once: with nth 3, calls 1 and 2 go through, call 3 fails,
  // and call 4 reaches the system again, so the caller's cleanup runs for real.
  if (faults.nth != 0 && faults.calls == faults.nth) {
    faults.fired = true;
    faults.failed = call;
    errno = faults.error_number;
    return true;
  }
  return false;
}

// Entries are matched to the members of DurableCalls by position, so their order must follow that
// struct. They forward to kSystemDurableCalls, not durable_calls, which holds this very table by
// then and would recurse without end.
const DurableCalls kFailingCalls = {
    [](int folder, const char* name, int flags, mode_t mode) {
      return fails(DurableCall::openat) ? -1
                                        : kSystemDurableCalls.openat(folder, name, flags, mode);
    },
    [](int folder, const char* name, struct stat* st, int flags) {
      return fails(DurableCall::fstatat) ? -1
                                         : kSystemDurableCalls.fstatat(folder, name, st, flags);
    },
    [](int fd, struct stat* st) {
      return fails(DurableCall::fstat) ? -1 : kSystemDurableCalls.fstat(fd, st);
    },
    [](int fd, uid_t owner, gid_t group) {
      return fails(DurableCall::fchown) ? -1 : kSystemDurableCalls.fchown(fd, owner, group);
    },
    [](int fd, mode_t mode) {
      return fails(DurableCall::fchmod) ? -1 : kSystemDurableCalls.fchmod(fd, mode);
    },
    [](int fd, const char* name, const void* value, std::size_t size, int flags) {
      return fails(DurableCall::fsetxattr)
                 ? -1
                 : kSystemDurableCalls.fsetxattr(fd, name, value, size, flags);
    },
    [](int fd, const struct timespec times[2]) {
      return fails(DurableCall::futimens) ? -1 : kSystemDurableCalls.futimens(fd, times);
    },
    [](int fd) { return fails(DurableCall::fsync) ? -1 : kSystemDurableCalls.fsync(fd); },
    [](int fd) {
      // The descriptor is gone after a failing close too.
      if (fails(DurableCall::close)) {
        // The real close may set errno itself, so the injected error is kept aside and put back
        // for the caller.
        const int error_number = errno;
        kSystemDurableCalls.close(fd);
        errno = error_number;
        return -1;
      }
      return kSystemDurableCalls.close(fd);
    },
    [](int from_folder, const char* from, int to_folder, const char* to) {
      return fails(DurableCall::renameat)
                 ? -1
                 : kSystemDurableCalls.renameat(from_folder, from, to_folder, to);
    },
    [](int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
      return fails(DurableCall::renameat2)
                 ? -1
                 : kSystemDurableCalls.renameat2(from_folder, from, to_folder, to, flags);
    },
    [](int from_folder, const char* from, int to_folder, const char* to, int flags) {
      return fails(DurableCall::linkat)
                 ? -1
                 : kSystemDurableCalls.linkat(from_folder, from, to_folder, to, flags);
    },
    [](int folder, const char* name, int flags) {
      return fails(DurableCall::unlinkat) ? -1
                                          : kSystemDurableCalls.unlinkat(folder, name, flags);
    },
};

}  // namespace

DurableFaults::DurableFaults(unsigned nth, int error_number) {
  // Clears counts and switched-off kinds before the table goes in, so numbering starts at 1 for
  // the first call.
  faults = FaultState{};
  faults.nth = nth;
  faults.error_number = error_number;
  durable_calls = kFailingCalls;
}

DurableFaults::~DurableFaults() {
  durable_calls = kSystemDurableCalls;
  faults = FaultState{};
}

void DurableFaults::switch_off(DurableCall call, int error_number) {
  // Applies from the next call of that kind until destruction; an error_number of 0 lets the kind
  // through again.
  faults.off[static_cast<std::size_t>(call)] = error_number;
}

bool DurableFaults::fired() const { return faults.fired; }
unsigned DurableFaults::calls() const { return faults.calls; }
DurableCall DurableFaults::failed_call() const { return faults.failed; }

}  // namespace platform::durable
