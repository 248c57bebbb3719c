// Test support of the POSIX host: what tests of the real host need and the programs never do.
// Linked into tests only (kurv_posix_testing).
#pragma once

#include <cstddef>

#include "platform/common/host_code.h"

namespace platform {

// Reads KURV_DRIVES and KURV_CODEPAGE again. The services read them on first use; a test that
// changes either variable calls this afterwards. Open files and searches stay valid.
void posix_host_reload_configuration();

// Sets the extended attribute name (stored as "user." + name) of the file at a Kurv path to
// size bytes of value. The packer only reads extended attributes; tests use this to give a
// file some.
HostCode posix_set_extended_attribute(const char* path, const char* name, const void* value,
                                      std::size_t size);

}  // namespace platform
