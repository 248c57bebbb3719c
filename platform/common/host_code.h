// The result of every host service of the packer: 0 or a 16-bit host error code.
//
// The packer was written for a host whose every operation returns 0 or an error code, and
// the code goes unchanged to the message catalogue as a system message number. The codes
// below are the ones that some code names by value; every other code travels unchanged
// from the failing operation to the catalogue. A POSIX error becomes a code in one table
// only (host_errno.h).
#pragma once

#include <cstdint>

namespace platform {

// 0 for success, otherwise a host error code; the code is also a system message number.
using HostCode = std::uint16_t;

inline constexpr HostCode kOk = 0;
inline constexpr HostCode kFileNotFound = 2;       // also "missing file" for a destination test
inline constexpr HostCode kPathNotFound = 3;
inline constexpr HostCode kTooManyOpenFiles = 4;
inline constexpr HostCode kAccessDenied = 5;
inline constexpr HostCode kNotEnoughMemory = 8;
inline constexpr HostCode kInvalidDrive = 15;
inline constexpr HostCode kWriteProtected = 19;
inline constexpr HostCode kNotReady = 21;
inline constexpr HostCode kDataError = 23;
inline constexpr HostCode kCannotWrite = 29;
inline constexpr HostCode kCannotRead = 30;
inline constexpr HostCode kGeneralFailure = 31;
inline constexpr HostCode kSharingViolation = 32;
inline constexpr HostCode kLockViolation = 33;
inline constexpr HostCode kCannotCreate = 82;
inline constexpr HostCode kDiskFull = 112;
inline constexpr HostCode kFilenameTooLong = 1694;

// Codes that both hosts give and core code does not name. They have no catalogue text; the
// packer shows them through the message service's failure text.
inline constexpr HostCode kInvalidHandle = 6;
inline constexpr HostCode kNoMoreFiles = 18;      // find_next after the last match
inline constexpr HostCode kInvalidParameter = 87;
inline constexpr HostCode kNegativeSeek = 131;
// An existing file opened with "if it exists: fail".
inline constexpr HostCode kFileExists = kCannotCreate;

}  // namespace platform
