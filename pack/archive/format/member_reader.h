// Reading one member's streams: the member reader beside the header builder.
//
// The walker (member_walker.h) checks a member's header and where it ends; this reader takes
// the member's bytes from its data stream's start to its end and decodes them: the data
// stream, then, when the header names one, the extended-attribute stream, which must follow
// the data stream directly and end exactly at the member's end (every writer leaves members
// without gaps, so anything else is damage). The stream reader needs a stream whole, and the
// member's end is the only bound the format gives, so a member is read into memory at once:
// its size is bounded by the packed file's own size, never by a size field read from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pack/archive/format/byte_source.h"
#include "pack/archive/format/ea_list.h"
#include "pack/archive/format/member_header.h"
#include "pack/compress/decode/stream_reader.h"

namespace pack::archive {

// What reading a member's bytes gave.
enum class MemberRead : std::uint8_t {
  ok,
  cut_short,    // the member ends beyond the end of the file: its link or the file is cut
  ends_early,   // the file gave fewer bytes than the member holds
  read_failed,  // the byte source failed
  no_memory,    // the member's bytes could not be held in memory
};

// The first `wanted` bytes of the header at offset (kHeaderLinkView or kHeaderNameView) into
// bytes, recognised into *kind (recognise_header, packed_format.h). read_failed when the byte
// source failed; a file too short for them gives not_packed.
MemberRead read_header_start(ByteSource& source, std::uint64_t offset, std::uint8_t* bytes,
                             std::size_t wanted, HeaderKind* kind);

// The member's bytes from its data stream's start to its end, both streams.
MemberRead read_member_streams(ByteSource& source, std::uint64_t file_size,
                               const MemberView& member, std::vector<std::uint8_t>* bytes);

// The bytes of the member's extended-attribute stream, from its offset to the member's end.
// A member that ends beyond the end of the file gives ends_early (after a read of nothing,
// which may still fail).
MemberRead read_ea_stream(ByteSource& source, std::uint64_t file_size, const MemberView& member,
                          std::vector<std::uint8_t>* bytes);

// Decodes the member's streams, bytes as read_member_streams gives them: the data stream
// through data_sink (empty: decoded and dropped), the extended-attribute list into *eas.
// False on damage, with *problem saying what ("data stream: truncated", ...).
bool decode_member(const MemberView& member, const std::vector<std::uint8_t>& bytes,
                   const pack::compress::SinkCallback& data_sink,
                   std::vector<ExtendedAttribute>* eas, std::string* problem);

// Decodes the extended-attribute stream that starts at `at` and ends at the member's end
// (available bytes) and splits its list.
bool decode_ea_stream(const MemberView& member, const std::uint8_t* at, std::size_t available,
                      std::vector<ExtendedAttribute>* eas, std::string* problem);

}  // namespace pack::archive
