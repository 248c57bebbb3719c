// The POSIX host: the packer's host services on a POSIX system, which the programs install.
//
// Kurv paths ("C:\DIR\FILE.TXT") map onto host paths through a drive map read from the
// environment variable KURV_DRIVES ("C=/,D=/mnt/data"); without it, C: is the host root.
// The current drive is the mapped drive whose folder holds the working directory (C: when
// none does). The lead-byte ranges follow the locale's code set, or KURV_CODEPAGE ("932",
// "936", "949", "950", or a code-set name such as "SHIFT_JIS") when it is set. Both
// variables are read on first use.
//
// Errors: HostCode, as every service of the packer; POSIX errors become codes in the one
// table of host_errno.h.
#pragma once

#include "platform/common/host_errno.h"
#include "platform/common/packer_host.h"

namespace platform {

// The process's POSIX services (static instances, one per process).
PackerHost posix_packer_host();

}  // namespace platform
