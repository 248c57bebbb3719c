// Texts of the restore statuses.
#include <cstring>

#include "platform/restore/restore_service.h"

namespace platform {

const char* describe(const RestoreStatus& status) {
  switch (status.error) {
    case RestoreError::none: return "done";
    case RestoreError::not_found: return "no such file or folder";
    case RestoreError::not_regular: return "not a regular file";
    case RestoreError::exists: return "file exists";
    case RestoreError::unsafe_path: return "a symbolic link, a file or \"..\" on the way";
    case RestoreError::io_failed: return std::strerror(status.host_error);
  }
  return "unknown error";
}

}  // namespace platform
