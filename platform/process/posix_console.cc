// The POSIX host's console: standard output is descriptor 1, standard error descriptor 2.
// A write loops until every byte is out, retrying after a signal, and uses nothing but
// write(2), so the keyboard-interrupt handler may call it while the program is anywhere.
#include <cerrno>
#include <unistd.h>

#include "platform/common/host_errno.h"
#include "platform/process/posix_process_services.h"

namespace platform {

namespace {

class PosixConsole final : public ConsoleService {
 public:
  HostCode write_console(Stream stream, const void* bytes, std::size_t length) override {
    const int fd = stream == Stream::standard_output ? STDOUT_FILENO : STDERR_FILENO;
    const char* at = static_cast<const char*>(bytes);
    const int saved_errno = errno;  // the handler must leave errno as it found it
    HostCode result = kOk;
    while (length > 0) {
      ssize_t n = write(fd, at, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        result = n < 0 ? host_code_from_errno(errno) : kCannotWrite;
        break;
      }
      at += n;
      length -= static_cast<std::size_t>(n);
    }
    errno = saved_errno;
    return result;
  }
};

PosixConsole console_service;

}  // namespace

ConsoleService* posix_console_service() { return &console_service; }

}  // namespace platform
