// The POSIX host's console: standard output is descriptor 1, standard error descriptor 2.
// A write loops until every byte is out, retrying after a signal, and uses nothing but
// write(2), so the keyboard-interrupt handler may call it while the program is anywhere.
// A stream is a terminal when isatty says so; terminals read UTF-8 when the locale's code
// set (LC_ALL, LC_CTYPE or LANG, as the environment gives them) is UTF-8.
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

  bool is_terminal(Stream stream) override {
    const int fd = stream == Stream::standard_output ? STDOUT_FILENO : STDERR_FILENO;
    const int saved_errno = errno;
    const bool terminal = isatty(fd) == 1;
    errno = saved_errno;
    return terminal;
  }

  bool terminal_reads_utf8() override {
    if (!utf8_known_) {
      utf8_ = locale_is_utf8();
      utf8_known_ = true;
    }
    return utf8_;
  }

 private:
  static bool locale_is_utf8() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return false;
    std::string name;
    if (const char* set = nl_langinfo_l(CODESET, locale); set != nullptr) name = set;
    freelocale(locale);
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name == "UTF-8" || name == "UTF8";
  }

  bool utf8_known_ = false;
  bool utf8_ = false;
};

PosixConsole console_service;

}  // namespace

ConsoleService* posix_console_service() { return &console_service; }

}  // namespace platform
