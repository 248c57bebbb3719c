// The POSIX host's services gathered for the packer. In an object of its own, so that a
// program that takes one service (unpack takes the national-language tables) does not link
// all of them.
#include "platform/host_posix_config.h"
#include "platform/posix_host.h"

namespace platform {

PackerHost posix_packer_host() {
  PackerHost services;
  services.files = posix_file_service();
  services.memory = posix_memory_service();
  services.process = posix_process_service();
  services.nls = posix_nls_service();
  services.console = posix_console_service();
  return services;
}

}  // namespace platform
