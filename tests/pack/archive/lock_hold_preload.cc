// Preloaded into the real pack by a test (lock_race_e2e_test), to hold the run between its
// open of a file and its lock, where another run may put a replacement in the file's place.
//
// When KURV_HOLD_LOCK names a folder, the first write lock that the process asks for waits:
// it makes the file "held" in that folder, waits until the file "go" appears there (a
// minute at most), and then asks for the lock as it would have. Every other call of fcntl
// goes straight through. Built without the sanitizers (they must be first in a process).
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

namespace {

using FcntlFunction = int (*)(int, int, ...);

bool held = false;

void hold_before_the_first_write_lock(int command, void* argument) {
  if (held || (command != F_OFD_SETLK && command != F_OFD_SETLKW && command != F_SETLK &&
               command != F_SETLKW)) {
    return;
  }
  const auto* lock = static_cast<const struct flock*>(argument);
  if (lock == nullptr || lock->l_type != F_WRLCK) return;
  const char* folder = std::getenv("KURV_HOLD_LOCK");
  if (folder == nullptr) return;
  held = true;
  const std::string held_file = std::string(folder) + "/held";
  const std::string go_file = std::string(folder) + "/go";
  const int made = ::open(held_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (made >= 0) ::close(made);
  const struct timespec pause = {0, 10 * 1000 * 1000};
  for (int waited = 0; waited < 6000 && ::access(go_file.c_str(), F_OK) != 0; ++waited) {
    nanosleep(&pause, nullptr);
  }
}

int forward(const char* name, int fd, int command, void* argument) {
  hold_before_the_first_write_lock(command, argument);
  auto real = reinterpret_cast<FcntlFunction>(dlsym(RTLD_NEXT, name));
  return real(fd, command, argument);
}

}  // namespace

extern "C" int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return forward("fcntl", fd, command, argument);
}

extern "C" int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return forward("fcntl64", fd, command, argument);
}
