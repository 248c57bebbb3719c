// The packed file's format operations on the open destination.
//
// A packed file is written front to back, member after member, and only three fields are
// ever written behind the current end: the flags and extended-attribute offset of the
// member just written (6 bytes at its start + 10, once its second stream is known), and the
// next-member field (4 bytes at a member's start + 20), which links a member to the one
// that follows or, written as 0, makes it the last. Those patches seek away and come back,
// so that the file position is always the end of what has been written: the next member,
// or the trailer, goes there. The trailer is the last 4 bytes, and the file is cut behind
// it, because a member that was rolled back may have left bytes beyond it.
//
// The header (at most 301 bytes) is built in the 4096-byte staging area, so one write puts a
// whole header down.
#include "pack/archive/packed_file.h"

#include <cassert>
#include <cstring>
#include <limits>

#include "pack/archive/state/packer_state.h"

namespace pack::archive {

namespace {

platform::FileService& files() { return *platform::host().files; }

platform::HostCode seek_from(std::int64_t offset, platform::SeekFrom from,
                             std::uint64_t* position) {
  std::uint64_t ignored = 0;
  return files().seek_file(packer.destination_file, offset, from,
                           position != nullptr ? position : &ignored);
}

// Writes bytes at offset, then moves back to where the position was.
platform::HostCode write_at(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
  std::uint64_t back = 0;
  platform::HostCode code = destination_position(&back);
  if (code != 0) return code;
  code = seek_destination(offset);
  if (code != 0) return code;
  code = write_destination(bytes, length);
  const platform::HostCode back_code = seek_destination(back);
  return code != 0 ? code : back_code;
}

}  // namespace

platform::HostCode write_destination(const std::uint8_t* bytes, std::size_t length) {
  assert(packer.destination_file != 0);
  assert(length <= 0xFFFFFFFFu);
  std::uint32_t written = 0;
  const platform::HostCode code = files().write_file(packer.destination_file, bytes,
                                                static_cast<std::uint32_t>(length), &written);
  if (code != 0) return code;
  if (written < length) return platform::kDiskFull;
  return 0;
}

platform::HostCode destination_position(std::uint64_t* position) {
  return seek_from(0, platform::SeekFrom::current, position);
}

platform::HostCode seek_destination(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return kTooLargeForFormat;
  }
  return seek_from(static_cast<std::int64_t>(offset), platform::SeekFrom::start, nullptr);
}

platform::HostCode patch_extended_attributes(std::uint32_t member_start, std::uint16_t flags,
                                        std::uint32_t ea_offset) {
  std::uint8_t patch[6];
  put_u16(patch, flags);
  put_u32(patch + 2, ea_offset);
  return write_at(static_cast<std::uint64_t>(member_start) + kHdrFlags, patch, sizeof patch);
}

platform::HostCode link_member(std::uint32_t member_start, std::uint32_t next_member) {
  std::uint8_t field[4];
  put_u32(field, next_member);
  return write_at(static_cast<std::uint64_t>(member_start) + kHdrNextMember, field,
                  sizeof field);
}

platform::HostCode unlink_member(std::uint32_t member_start) {
  return link_member(member_start, 0);
}

platform::HostCode write_trailer(std::uint32_t count) {
  std::uint64_t position = 0;
  platform::HostCode code = destination_position(&position);
  if (code != 0) return code;
  std::uint8_t trailer[kTrailerSize];
  put_u32(trailer, count);
  code = write_destination(trailer, sizeof trailer);
  if (code != 0) return code;
  return files().set_file_size(packer.destination_file, position + kTrailerSize);
}

platform::HostCode read_trailer(std::uint32_t* count) {
  assert(count != nullptr);
  *count = 0;
  std::uint64_t size = 0;
  platform::HostCode code = seek_from(0, platform::SeekFrom::end, &size);
  if (code != 0) return code;
  if (size >= kTrailerSize) {
    code = seek_destination(size - kTrailerSize);
    if (code != 0) return code;
    std::uint8_t trailer[kTrailerSize] = {};
    std::uint32_t got = 0;
    code = files().read_file(packer.destination_file, trailer, sizeof trailer, &got);
    if (code != 0) return code;
    if (got == kTrailerSize) *count = get_u32(trailer);
  }
  return seek_destination(0);
}

}  // namespace pack::archive
