// Removing a member from a packed file by its stored name (/R).
#pragma once

namespace pack::archive {

// Removes the member whose stored name is member_name (letters compared without regard to
// case) from the packed file at destination_path, open as packer.destination_file for
// reading and writing with its trailer read into packer.member_count. Closes the
// destination on every path.
void remove_from_packed_file(const char* member_name, const char* destination_path);

}  // namespace pack::archive
