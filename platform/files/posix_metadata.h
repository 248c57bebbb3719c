// The POSIX host's file metadata as Kurv sees it: attributes, packed dates, the
// extended-attribute list, and the lock that stands for an open's sharing mode. Internal to
// the POSIX host.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/host_code.h"
#include "platform/files/file_service.h"
#include "platform/files/kurv_names.h"

namespace platform {

// The Kurv attributes of a file of that status and name.
std::uint16_t attributes_of(const struct stat& st, const std::string& name);

// The last-write date and time in local time, in the packed encodings.
void dates_of(const struct stat& st, std::uint16_t* date, std::uint16_t* packed_time);

// The file's "user." extended attributes, sorted by name, critical flag 0.
HostCode read_extended_attributes(int fd, std::vector<ExtendedAttribute>* out);

// Takes the lock that stands for an open's access and sharing; 32 on a conflict.
HostCode take_lock(int fd, Access access, Sharing sharing);

}  // namespace platform
