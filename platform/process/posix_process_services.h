// The POSIX host's process services (memory, keyboard interrupt, console), as the POSIX
// host assembles them (common/posix_host.cc). Internal to the POSIX host.
#pragma once

#include "platform/process/process_services.h"

namespace platform {

MemoryService* posix_memory_service();
ProcessService* posix_process_service();
ConsoleService* posix_console_service();

}  // namespace platform
