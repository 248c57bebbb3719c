// The host in use: one PackerHost per process. The program's main installs the POSIX host;
// a test installs an in-memory host. Core code reaches every service through host().
#include "platform/common/packer_host.h"

#include <cassert>

namespace platform {

namespace {
PackerHost current_host;
}  // namespace

PackerHost& host() { return current_host; }

void set_host(const PackerHost& services) {
  assert(services.files != nullptr && services.memory != nullptr);
  assert(services.process != nullptr && services.nls != nullptr);
  assert(services.console != nullptr);
  current_host = services;
}

}  // namespace platform
