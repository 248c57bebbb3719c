// The POSIX host's drives: the host folder of each drive letter, the current drive and
// directory, and the mode of new files. Internal to the POSIX host.
#pragma once

#include <array>
#include <string>

namespace platform {

struct PosixDrives {
  // Host folder of each drive letter (A = 0): "" when the drive is not mapped, "/" for the
  // host root, otherwise an absolute path without a trailing slash.
  std::array<std::string, 26> drive_folder;
  char current_drive = 'C';
  std::string current_directory;  // Kurv form: "WORK\X", "" at the root
  unsigned create_mode = 0666;    // mode of new files: 0666 without the process's umask bits
};

// Read from KURV_DRIVES and the working directory on first use.
const PosixDrives& posix_drives();
// Reads them again (the next posix_drives() sees the new values).
void load_posix_drives();

}  // namespace platform
