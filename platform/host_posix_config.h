// What the POSIX host's services share: the drive map, the current drive and directory, the
// code page's tables, and the one errno mapping. Internal to the POSIX host.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_names.h"
#include "platform/packer_host.h"

namespace platform {

struct PosixHostConfig {
  // Host folder of each drive letter (A = 0): "" when the drive is not mapped, "/" for the
  // host root, otherwise an absolute path without a trailing slash.
  std::array<std::string, 26> drive_folder;
  char current_drive = 'C';
  std::string current_directory;  // Kurv form: "WORK\X", "" at the root
  LeadByteFlags lead = no_lead_bytes();
  std::vector<std::uint8_t> dbcs_pairs;  // (first, last) pairs, ended by (0, 0)
  CaseTable upper = ascii_case_table();
  unsigned create_mode = 0666;  // mode of new files: 0666 without the process's umask bits
};

// Loaded on first use; posix_host_reload_configuration() loads it again.
const PosixHostConfig& posix_config();

// The code for errno values at the edge of every POSIX call.
HostCode posix_error(int error_number);

FileService* posix_file_service();
MemoryService* posix_memory_service();
ProcessService* posix_process_service();
NlsService* posix_nls_service();
ConsoleService* posix_console_service();

}  // namespace platform
