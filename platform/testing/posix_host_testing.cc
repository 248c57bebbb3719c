// Test support of the POSIX host.
#include "platform/testing/posix_host_testing.h"

#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "platform/common/host_errno.h"
#include "platform/files/posix_drives.h"
#include "platform/files/posix_paths.h"
#include "platform/nls/posix_code_page.h"

namespace platform {

// Reloads the host's drives and code page, and sets user extended attributes on files named by
// Kurv paths, turning path and errno failures into host codes.
void posix_host_reload_configuration() {
  load_posix_drives();
  load_posix_code_page();
}

HostCode posix_set_extended_attribute(const char* path, const char* name, const void* value,
                                      std::size_t size) {
  Located loc;
  if (HostCode code = locate(path, &loc); code != kOk) return code;
  // locate can succeed for a file that does not exist, so existence is checked separately.
  if (!loc.exists()) return missing_code(loc);
  const std::string full = std::string("user.") + name;
  // Flags of 0 create the attribute or replace an existing one.
  return setxattr(loc.host.c_str(), full.c_str(), value, size, 0) == 0
             ? kOk
             : host_code_from_errno(errno);
}

}  // namespace platform
