// Adding a packed file to another packed file (/A) and removing a member
// by its stored name (/R). Both act on packer.destination_file, which the
// caller has opened for reading and writing and whose trailer it has read
// into packer.member_count.
#pragma once

#include <cstdint>

namespace pack::archive {

// Appends the current source to the packed file at destination_path: a
// packed file of one member is copied as it stands (its extended-attribute
// offset moved), any other file is packed as a new member. member_start
// receives the offset at which the new member begins.
void add_to_packed_file(std::uint32_t* member_start, const char* destination_path);

// Removes the member whose stored name is member_name (letters compared
// without regard to case) from the packed file at destination_path.
void remove_from_packed_file(const char* member_name, const char* destination_path);

// After an /A run: writes the trailer and cuts the packed file behind it.
void finish_after_add();

}  // namespace pack::archive
