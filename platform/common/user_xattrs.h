// The "user." extended attributes of an open file, as the POSIX hosts read them: for the
// packer's extended-attribute list and for a replacement that takes them over.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct UserAttribute {
  std::string name;   // without the "user." prefix
  std::string value;  // any bytes
};

// Reads the file's "user." attributes, sorted by name so that two runs list them alike.
// A file system without extended attributes gives the empty list. Returns 0 or an errno
// value (EIO when the list kept changing while it was read).
int read_user_attributes(int fd, std::vector<UserAttribute>* out);

}  // namespace platform
