// Reading a member's header start: the member reader beside the header builder.
//
// The walker (member_walker.h) checks a member's header and where it ends; the member's
// streams are decoded by the member decoder (member_decoder.h), fed in pieces: the data
// stream, then, when the header names one, the extended-attribute stream, which must follow
// the data stream directly and end exactly at the member's end (every writer leaves members
// without gaps, so anything else is damage).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/archive/format/byte_source.h"
#include "pack/archive/format/member_header.h"

namespace pack::archive {

// What reading a member's bytes gave.
enum class MemberRead : std::uint8_t {
  ok,
  read_failed,  // the byte source failed
};

// The first `wanted` bytes of the header at offset (kHeaderLinkView or kHeaderNameView) into
// bytes, recognised into *kind (recognise_header, packed_format.h). read_failed when the byte
// source failed; a file too short for them gives not_packed.
MemberRead read_header_start(ByteSource& source, std::uint64_t offset, std::uint8_t* bytes,
                             std::size_t wanted, HeaderKind* kind);

}  // namespace pack::archive
