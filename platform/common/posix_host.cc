// The POSIX host assembled: one static instance of every service, for the programs' main.
#include "platform/common/posix_host.h"

#include "platform/files/posix_file_service.h"
#include "platform/nls/posix_code_page.h"
#include "platform/process/posix_process_services.h"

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
