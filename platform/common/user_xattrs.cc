// The "user." extended attributes of an open file.
#include "platform/common/user_xattrs.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

// Each pass asks for a size, allocates, then reads, for the name list first and then for each
// value; after an error return, out may still hold the entries gathered so far.
int read_user_attributes(int fd, std::vector<UserAttribute>* out) {
  static constexpr char kPrefix[] = "user.";
  static constexpr std::size_t kPrefixLength = sizeof(kPrefix) - 1;
  // A list or value that changes between the size query and the read is read again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Entries from an abandoned pass must go, or the next pass would add them twice.
    out->clear();
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP || errno == ENOSYS) return 0;
      return errno;
    }
    if (size == 0) return 0;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = flistxattr(fd, names.data(), names.size());
    if (size < 0) {
      if (errno == ERANGE) continue;
      return errno;
    }
    bool changed = false;
    for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
      const char* name = names.data() + at;
      // Names lie end to end, each with its NUL: "user.ab" has length 7, so at moves on by 8.
      std::size_t length = strnlen(name, static_cast<std::size_t>(size) - at);
      at += length + 1;
      if (length <= kPrefixLength || std::strncmp(name, kPrefix, kPrefixLength) != 0) continue;
      ssize_t value_size = fgetxattr(fd, name, nullptr, 0);
      if (value_size < 0) {
        if (errno == ENODATA) continue;  // removed since the list was read
        return errno;
      }
      std::string value(static_cast<std::size_t>(value_size), '\0');
      // A zero size would make fgetxattr report the length instead of reading, so an empty value
      // skips the call.
      ssize_t got = value_size == 0 ? 0 : fgetxattr(fd, name, value.data(), value.size());
      if (got < 0) {
        if (errno == ENODATA) continue;
        if (errno == ERANGE) {
          // The break leaves only the loop over names; the flag then starts the next attempt.
          changed = true;
          break;
        }
        return errno;
      }
      // A value that shrank since the size query would otherwise keep trailing NUL bytes.
      value.resize(static_cast<std::size_t>(got));
      out->push_back({std::string(name + kPrefixLength, length - kPrefixLength), std::move(value)});
    }
    if (changed) continue;
    std::sort(out->begin(), out->end(),
              [](const UserAttribute& a, const UserAttribute& b) { return a.name < b.name; });
    return 0;
  }
  return EIO;
}

}  // namespace platform
