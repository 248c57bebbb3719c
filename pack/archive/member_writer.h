// Writing one member: header, data stream, extended-attribute stream, patch, counting, and
// the rollback of a member that fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/common/packer_host.h"

namespace pack::archive {

// Appends one member for the open source (packer.source_file) to the open destination
// (packer.destination_file) at member_start, which is the destination's current position.
// On success files_packed and member_count go up by one; when the destination is not
// shared it is finished (trailer, the source's date, time and attributes) and closed.
// On failure the message is shown (112 with status 4, everything else with status 2) and
// the member is rolled back: a shared destination is put back at member_start (with /A
// the old last member is unlinked again), any other destination is closed and deleted.
// destination_path is the path the destination was opened with.
void pack_member(const char* source_path, const char* destination_path,
                 std::uint32_t member_start);

// The compression streams' output: writes length bytes at the destination's current
// position. 0, the host's code, 112 when fewer bytes were written than asked, or
// kTooLargeForFormat when the bytes would end beyond a 32-bit offset.
platform::HostCode write_member_bytes(const std::uint8_t* buffer, std::size_t length);

}  // namespace pack::archive
