// One member header: the values a writer puts into it, the builder that lays it out, and
// the view of a member that readers get from the walker.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/archive/format/packed_format.h"

namespace pack::archive {

// The values of a new member header.
struct MemberHeaderFields {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint16_t attributes = 0;
  std::uint32_t file_size = 0;
  std::uint32_t ea_list_size = 4;  // as the host reports it
  const char* stored_name = "";    // at most 259 characters
};

// Builds a header with flags 0, extended-attribute offset 0 and next member 0 at area (at
// least kMaxHeaderSize bytes); returns its length, 42 + L. The two unassigned bytes are 0.
std::size_t build_member_header(std::uint8_t* area, const MemberHeaderFields& fields);

// One member as a reader finds it. All offsets are absolute offsets in the packed file.
struct MemberView {
  std::uint32_t index = 0;       // 1 for the first member
  std::uint32_t start = 0;       // offset of the member header
  std::uint32_t data_start = 0;  // offset of the data stream: start + 42 + L
  std::uint32_t next = 0;        // next-member offset as stored; 0 in the last member
  std::uint32_t end = 0;         // where the member ends: next, or the trailer's offset;
                                 // beyond the trailer's offset when the file is damaged
  bool end_unknown = false;      // the last member of a packed file read front to back:
                                 // it ends 4 bytes before the end of the input, which is
                                 // not known yet (end is then data_start)
  std::uint32_t ea_offset = 0;   // offset of the extended-attribute stream, 0 when none
  std::uint32_t file_size = 0;   // bytes that the data stream restores
  std::uint32_t ea_size = 0;     // bytes of the extended-attribute list (4 or less: none)
  std::uint16_t date = 0;        // packed date (packed_date.h)
  std::uint16_t time = 0;        // packed time
  std::uint16_t attributes = 0;  // kAttribute* bits
  std::uint16_t flags = 0;       // kFlagCriticalEa: a critical extended attribute
  std::uint16_t name_size = 0;   // L + 1, as stored
  char name[kMaxStoredName + 1] = {};  // the stored name, NUL-terminated
};

// Takes the fixed fields (the first kHeaderNameView bytes of a header) into member; the
// offsets that depend on the name and the chain are the walker's.
void read_header_fields(const std::uint8_t* header, MemberView* member);

}  // namespace pack::archive
