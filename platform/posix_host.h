// The POSIX host: the packer's host services on a POSIX system.
//
// Kurv paths ("C:\DIR\FILE.TXT") map onto host paths through a drive map read from the
// environment variable KURV_DRIVES ("C=/,D=/mnt/data"); without it, C: is the host root.
// The current drive is the mapped drive whose folder holds the working directory (C: when
// none does). The lead-byte ranges follow the locale's code set, or KURV_CODEPAGE ("932",
// "936", "949", "950", or a code-set name such as "SHIFT_JIS") when it is set.
#pragma once

#include "platform/packer_host.h"

namespace platform {

// The process's POSIX services (static instances, one per process).
PackerHost posix_packer_host();

// The national-language tables alone (its own object, which no other service's code comes
// with), for a program that needs the code page and none of the packer's file services.
NlsService* posix_nls_service();

// Reads KURV_DRIVES and KURV_CODEPAGE again. The services read them on first use; a test that
// changes either variable calls this afterwards. Open files and searches stay valid.
void posix_host_reload_configuration();

// The host code for an errno value, from the one mapping table of the POSIX host; 31
// (general failure) for values that the table does not name.
HostCode host_code_from_errno(int error_number);

// Sets the extended attribute name (stored as "user." + name) of the file at a Kurv path to
// size bytes of value. The packer only reads extended attributes; tests and tools use this
// to give a file some.
HostCode posix_set_extended_attribute(const char* path, const char* name, const void* value,
                                      std::size_t size);

}  // namespace platform
