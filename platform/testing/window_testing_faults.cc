// Test support of the wizard's window system: refused requests, and the process environment
// of a wizard started in the test's own process.
#include <cstdlib>

#include "platform/testing/window_testing.h"
#include "platform/window/window_layer.h"

namespace platform::win {

namespace {

bool refuse() { return true; }

}  // namespace

void fail_next(FailPoint point, bool fail) {
  if (point < FailPoint::count) {
    detail::layer().refusals[static_cast<std::size_t>(point)] = fail ? refuse : nullptr;
  }
}

void set_environment(const char* name, const char* value) {
  if (!name) return;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace platform::win
