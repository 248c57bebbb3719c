// Laying out a member header and reading its fixed fields back.
//
// The header is at most 301 bytes (42 fixed bytes, a name of up to 259 characters and its
// NUL), so a writer builds it in one fixed area and puts it down with one write.
#include "pack/archive/format/member_header.h"

#include <cassert>
#include <cstring>

namespace pack::archive {

std::size_t build_member_header(std::uint8_t* area, const MemberHeaderFields& fields) {
  assert(area != nullptr && fields.stored_name != nullptr);
  const std::size_t name_length = std::strlen(fields.stored_name);
  assert(name_length <= kMaxStoredName);
  std::memset(area, 0, kHeaderFixedSize + name_length);
  put_u16(area + kHdrSignature, kSignature);
  put_u16(area + kHdrVersion, kFormatVersion);
  put_u16(area + kHdrDate, fields.date);
  put_u16(area + kHdrTime, fields.time);
  put_u16(area + kHdrAttributes, fields.attributes);
  put_u16(area + kHdrFlags, 0);
  put_u32(area + kHdrEaOffset, 0);
  put_u32(area + kHdrFileSize, fields.file_size);
  put_u32(area + kHdrNextMember, 0);
  std::memcpy(area + kHdrMethod, kMethod, sizeof kMethod);
  put_u16(area + kHdrConstant, kHeaderConstant);
  put_u32(area + kHdrEaSize, fields.ea_list_size);
  put_u16(area + kHdrNameSize, static_cast<std::uint16_t>(name_length + 1));
  std::memcpy(area + kHdrName, fields.stored_name, name_length + 1);
  return kHeaderFixedSize + name_length;
}

void read_header_fields(const std::uint8_t* header, MemberView* member) {
  assert(header != nullptr && member != nullptr);
  member->date = get_u16(header + kHdrDate);
  member->time = get_u16(header + kHdrTime);
  member->attributes = get_u16(header + kHdrAttributes);
  member->flags = get_u16(header + kHdrFlags);
  member->ea_offset = get_u32(header + kHdrEaOffset);
  member->file_size = get_u32(header + kHdrFileSize);
  member->next = get_u32(header + kHdrNextMember);
  member->ea_size = get_u32(header + kHdrEaSize);
  member->name_size = get_u16(header + kHdrNameSize);
}

}  // namespace pack::archive
