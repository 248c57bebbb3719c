// The POSIX host's keyboard interrupt: Ctrl+C arrives as SIGINT. The installed handler is
// kept in a lock-free atomic pointer, which a signal handler may read; the signal handler
// calls it and does nothing else, so the packer's handler alone decides what Ctrl+C does
// (it writes "^C" and records the status). SA_RESTART lets a read or write that the signal
// interrupts carry on, so the packer finishes the member in progress.
#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/common/host_errno.h"
#include "platform/process/posix_process_services.h"

namespace platform {

namespace {

std::atomic<InterruptHandler> installed_handler{nullptr};
static_assert(std::atomic<InterruptHandler>::is_always_lock_free,
              "a signal handler may only read a lock-free atomic");

extern "C" void on_sigint(int) {
  const int saved_errno = errno;
  InterruptHandler handler = installed_handler.load(std::memory_order_relaxed);
  if (handler != nullptr) handler();
  errno = saved_errno;
}

class PosixProcess final : public ProcessService {
 public:
  HostCode install_interrupt_handler(InterruptHandler handler,
                                     InterruptHandler* previous) override {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = handler != nullptr ? on_sigint : SIG_DFL;
    // The new handler is in place before the signal can reach it.
    InterruptHandler before = installed_handler.exchange(handler);
    if (sigaction(SIGINT, &action, nullptr) != 0) {
      const int error_number = errno;
      installed_handler.store(before);
      return host_code_from_errno(error_number);
    }
    if (previous != nullptr) *previous = before;
    return kOk;
  }
};

PosixProcess process_service;

}  // namespace

ProcessService* posix_process_service() { return &process_service; }

}  // namespace platform
