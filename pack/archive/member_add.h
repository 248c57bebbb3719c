// Adding a file to a packed file as its new last member (/A).
#pragma once

#include <cstdint>

namespace pack::archive {

// Appends the current source (packer.source_file) to the packed file at destination_path,
// open as packer.destination_file for reading and writing with its trailer read into
// packer.member_count: a packed file of one member is copied as it stands (its
// extended-attribute offset moved), any other file is left for the member writer, which
// packs it at *member_start. Leaves the destination prepared (a copy of the packed file in
// a replacement, its old last member linked to the new position) or a message with
// status 4.
void add_to_packed_file(std::uint32_t* member_start, const char* destination_path);

// After an /A run: writes the trailer behind the new member and puts the changed copy in
// the packed file's place, or, when no member was completed, deletes the copy and leaves
// the packed file as it was; closes it.
void finish_after_add();

}  // namespace pack::archive
