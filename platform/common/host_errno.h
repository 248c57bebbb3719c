// POSIX errors as host codes: the one table at the edge of every POSIX call of the packer's
// host (host_errno.cc).
#pragma once

#include "platform/common/host_code.h"

namespace platform {

// The host code for an errno value; 31 (general failure) for values that the table does not
// name.
HostCode host_code_from_errno(int error_number);

}  // namespace platform
