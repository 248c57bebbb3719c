// The validating walker of a packed file's chain of members.
//
// A packed file is a chain: member 1 at offset 0, each header's next-member offset naming
// the next header, the last one 0, and a u32 member count in the last 4 bytes. Everything
// that reads a packed file (the add and remove jobs before they change one, and unpack) walks
// that chain, and a damaged file must never make any of them loop, read out of bounds or
// trust an offset that points outside the file. The walker does the walking and all the
// checks once, for every reader:
//
//   - member 1 starts at 0; every header has the signature and the format version;
//   - the name size is 1..260 and the name ends with its NUL (and holds no other NUL);
//   - every next-member offset is 0 or lies strictly behind the member's header plus the
//     4-byte stream header and not beyond the end of the file (checked before the member
//     is visited, so a visited member lies within the file), and leaves room for a
//     member header and a stream header in front of the trailer (checked after the member
//     is visited, on the way to the next one); so the offsets strictly increase and the
//     walk ends after at most file_size / 46 members;
//   - an extended-attribute offset is 0 or lies inside its own member, behind the data
//     stream's header, with room for a stream header of its own before the member's end,
//     and the list it encodes is 5..65535 bytes long;
//   - the trailer equals the number of members reached, and the file ends with it.
//
// The walker makes no host call: the caller passes a read procedure, so that the packer
// reads through its host and unpack through its restore service. Each member is handed to
// the visitor as soon as its own header is checked, so that a reader can still use the
// members in front of a damage, including the last one whose link to the next member is
// broken; the trailer is checked after the last member. A visited member's end lies
// within the file but may lie beyond the trailer's offset. A caller that must know the whole file is sound
// before acting walks it once without a visitor, or with one that changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pack::archive {

// One member as the walker found it. All offsets are absolute offsets in the packed file.
struct MemberView {
  std::uint32_t index = 0;       // 1 for the first member
  std::uint32_t start = 0;       // offset of the member header
  std::uint32_t data_start = 0;  // offset of the data stream: start + 42 + L
  std::uint32_t next = 0;        // next-member offset as stored; 0 in the last member
  std::uint32_t end = 0;         // where the member ends: next, or the trailer's offset;
                                 // beyond the trailer's offset when the file is damaged
  std::uint32_t ea_offset = 0;   // offset of the extended-attribute stream, 0 when none
  std::uint32_t file_size = 0;   // bytes that the data stream restores
  std::uint32_t ea_size = 0;     // bytes of the extended-attribute list (4 or less: none)
  std::uint16_t date = 0;        // packed date, bits 0-4 day, 5-8 month, 9-15 year - 1980
  std::uint16_t time = 0;        // packed time, bits 0-4 seconds / 2, 5-10 min, 11-15 hours
  std::uint16_t attributes = 0;  // 0x01 read-only, 0x02 hidden, 0x04 system, 0x20 archive
  std::uint16_t flags = 0;       // bit 0: a critical extended attribute
  std::uint16_t name_size = 0;   // L + 1, as stored
  char name[260] = {};           // the stored name, NUL-terminated
};

enum class WalkError : std::uint8_t {
  none = 0,              // every member and the trailer are sound
  not_packed,            // too short for a header, or member 1 lacks the signature
  incompatible_version,  // a header with the signature but another format version
  read_error,            // the read procedure failed
  damaged,               // a check above failed; WalkReport says which and where
  stopped,               // the visitor returned false; the members it saw were sound
};

// Reads up to count bytes at offset into buffer. Returns the number of bytes read (fewer
// only at the end of the file), or a negative number when the read failed.
using ReadAtFn = std::int64_t (*)(void* context, std::uint64_t offset, std::uint8_t* buffer,
                                  std::size_t count);

// Called once per member, in chain order; returns false to stop the walk.
using MemberVisitor = std::function<bool(const MemberView& member)>;

// Where the walk ended and, after a failure, what was wrong.
struct WalkReport {
  std::uint32_t members = 0;      // members checked (and visited)
  std::uint32_t offset = 0;       // offset of the header at which the walk failed (for a
                                  // next-member offset beyond the end: the member that holds
                                  // it, which has been visited)
  std::uint32_t trailer = 0;      // the trailer's count, when it was read
  const char* problem = "";       // a short text for damaged files, for example
                                  // "next-member offset points backwards"
  char member_name[260] = {};     // for "file ends inside the member": the stored name of
                                  // that member, which is not visited; else empty
};

// Walks the packed file of file_size bytes. visit may be empty; report may be null.
WalkError walk_members(std::uint64_t file_size, ReadAtFn read_at, void* context,
                       const MemberVisitor& visit, WalkReport* report);

// A short English text for an error: "not a packed file", "damaged packed file", ...
const char* describe(WalkError error);

}  // namespace pack::archive
