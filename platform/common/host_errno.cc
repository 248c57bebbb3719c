// POSIX errors as host codes, in one table, so that every service reports the same code
// for the same cause and the catalogue's text fits what happened.
#include "platform/common/host_errno.h"

#include <cerrno>

namespace platform {

namespace {

struct ErrnoCode {
  int error_number;
  HostCode code;
};

// errno          host code   (what the catalogue text says)
constexpr ErrnoCode ERRNO_CODES[] = {
    {ENOENT, 2},        // the system cannot find the file
    {ENOTDIR, 3},       // the system cannot find the path
    {ELOOP, 3},
    {EMFILE, 4},        // the system cannot open the file
    {ENFILE, 4},
    {EACCES, 5},        // access is denied
    {EPERM, 5},
    {EISDIR, 5},
    {ENOTEMPTY, 5},
    {ETXTBSY, 32},      // in use by another process
    {EBUSY, 32},
    {EAGAIN, 32},
    {EBADF, 6},         // invalid handle
    {ENOMEM, 8},        // not enough storage
    {EROFS, 19},        // write-protected
    {ENXIO, 20},        // cannot find the device
    {ENODEV, 20},
    {ENOMEDIUM, 21},    // the drive is not ready
    {ETIMEDOUT, 21},
    {ESTALE, 21},
    {EIO, 31},          // a device is not functioning
    {EDEADLK, 33},      // another process has locked a portion of the file
    {ENOLCK, 36},       // overflow in the sharing buffer
    {EEXIST, 82},       // the directory or file cannot be created
    {EMLINK, 82},
    {EINVAL, 87},       // invalid parameter
    {EOVERFLOW, 87},
    {ESPIPE, 87},
    {EXDEV, 17},        // not the same device
    {ENOSPC, 112},      // not enough space on the disk
    {EDQUOT, 112},
    {EFBIG, 112},
    {ENAMETOOLONG, 1694},  // the path name is too long
};

}  // namespace

HostCode host_code_from_errno(int error_number) {
  for (const ErrnoCode& entry : ERRNO_CODES) {
    if (entry.error_number == error_number) return entry.code;
  }
  return kGeneralFailure;
}

}  // namespace platform
