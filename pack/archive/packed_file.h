// Operations of the packed file format on the open destination (packer.destination_file).
//
// The member writer, the source loop, the list loop and adding and removing all change a
// packed file through these few operations, so that the layout of format/packed_format.h is
// written in one place: the header built in the staging area (format/member_header.h), the
// 6-byte patch of the extended-attribute fields, the link and unlink of the next-member
// field, the trailer and the cut behind it, and the reading of the trailer.
//
// Every operation returns 0 or a host code; a write that writes fewer bytes than asked
// returns 112 ("There is not enough space on the disk."), whatever the host says. Offsets
// are 32-bit in the format: every position that would have to be stored in a header or
// trailer and does not fit 32 bits is refused with kTooLargeForFormat.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/archive/format/packed_format.h"
#include "pack/text/messages.h"
#include "platform/common/packer_host.h"

namespace pack::archive {

// Result shown for a source or a packed file too large for the 32-bit fields: packer
// message 21 ("The file is too large: a packed file and each file in it must be smaller
// than 4 GB."), which travels like a host code to the member's rollback.
inline constexpr platform::HostCode kTooLargeForFormat = pack::text::kMsgTooLarge;

// Writes length bytes at the destination's current position (112 for a short write).
platform::HostCode write_destination(const std::uint8_t* bytes, std::size_t length);
// The destination's current position / moves it to offset from the start.
platform::HostCode destination_position(std::uint64_t* position);
platform::HostCode seek_destination(std::uint64_t offset);

// Writes flags and the extended-attribute offset (6 bytes) at member_start + 10 and puts
// the position back where it was.
platform::HostCode patch_extended_attributes(std::uint32_t member_start, std::uint16_t flags,
                                        std::uint32_t ea_offset);

// Writes next_member at member_start + 20 (the member's next-member field) and puts the
// position back where it was. unlink_member writes 0 there: the member becomes the last.
platform::HostCode link_member(std::uint32_t member_start, std::uint32_t next_member);
platform::HostCode unlink_member(std::uint32_t member_start);

// Writes count as the 4-byte trailer at the current position and cuts the file behind it.
platform::HostCode write_trailer(std::uint32_t count);

// Reads the member count from the last 4 bytes; the position is left at 0. A file shorter
// than 4 bytes gives the count 0 (a later header test finds it is not a packed file).
platform::HostCode read_trailer(std::uint32_t* count);

}  // namespace pack::archive
