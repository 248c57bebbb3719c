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
// The walker makes no host call: the caller passes its byte source (byte_source.h), so that
// the packer reads through its host and unpack through its restore service. Each member is
// handed to the visitor as soon as its own header is checked, so that a reader can still use
// the members in front of a damage, including the last one whose link to the next member is
// broken; the trailer is checked after the last member. A visited member's end lies within
// the file but may lie beyond the trailer's offset. A caller that must know the whole file
// is sound before acting walks it once without a visitor, or with one that changes nothing.
//
// A packed file read front to back, as from a pipe, is walked with kSizeUnknown as its
// size: its headers are read in chain order at growing offsets, the last member is handed
// over with end_unknown (its end lies 4 bytes before the end of the input, which its reader
// finds by reading on), and the trailer is checked once the source has read to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "pack/archive/format/byte_source.h"
#include "pack/archive/format/member_header.h"

namespace pack::archive {

enum class WalkError : std::uint8_t {
  none = 0,              // every member and the trailer are sound
  not_packed,            // too short for a header, or member 1 lacks the signature
  incompatible_version,  // a header with the signature but another format version
  read_error,            // the byte source failed
  damaged,               // a check above failed; WalkReport says which and where
  stopped,               // the visitor returned false; the members it saw were sound
};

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
  char member_name[kMaxStoredName + 1] = {};  // for "file ends inside the member": the
                                              // stored name of that member, which is not
                                              // visited; else empty
};

// The size to give for a packed file whose size is known only at its end.
inline constexpr std::uint64_t kSizeUnknown = ~std::uint64_t{0};

// Walks the packed file of file_size bytes (or kSizeUnknown). visit may be empty; report
// may be null.
WalkError walk_members(std::uint64_t file_size, ByteSource& source, const MemberVisitor& visit,
                       WalkReport* report);

// A short English text for an error: "not a packed file", "damaged packed file", ...
const char* describe(WalkError error);

}  // namespace pack::archive
