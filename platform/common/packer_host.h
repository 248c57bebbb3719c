// The host services that pack relies on, one interface per service group, and the registry
// of the host in use.
//
// Core code calls a few named operations and never POSIX directly; it reaches the host only
// through host() below. Behind each interface stand two implementations: the POSIX host
// (real files under folders that stand for drives; common/posix_host.h), which the programs
// install, and the in-memory host (files in a map, with faults that tests inject;
// testing/memory_host.h), which tests install. Core libraries link this interface only.
//
// Errors: every operation returns 0 or a HostCode (host_code.h), which goes unchanged to
// the message catalogue as a system message number.
#pragma once

#include "platform/common/host_code.h"
#include "platform/files/file_service.h"
#include "platform/nls/nls_service.h"
#include "platform/process/process_services.h"

namespace platform {

// The host in use: one per process, chosen by the program's main (POSIX) or by a test
// (in-memory). Every member is set before the packer runs.
struct PackerHost {
  FileService* files = nullptr;
  MemoryService* memory = nullptr;
  ProcessService* process = nullptr;
  NlsService* nls = nullptr;
  ConsoleService* console = nullptr;
};

PackerHost& host();
void set_host(const PackerHost& services);

}  // namespace platform
