// The packed file format: members chained by absolute offsets, then a 4-byte member count.
//
//   member 1 at offset 0, members 2..N each where the previous one ends, trailer (u32 N).
//   member = header (42 + L bytes) + data stream + extended-attribute stream (optional)
//
// The header records neither the length of the data stream nor its end: a reader finds it
// from the stream's own framing, and the end of a member from the next member's offset or,
// for the last member, from the trailer. All integers are little-endian and unsigned; they
// are read and written only through the helpers below.
//
// This folder is the one description of the format that the packer, unpack and the tests
// share: this layout, the header builder and the header's fields (member_header.h), the
// extended-attribute list (ea_list.h), packed dates (packed_date.h), the code page of stored
// names (lead_bytes.h), the walker of the member chain (member_walker.h) and the reader of a
// member's streams (member_reader.h). Nothing here calls the host: bytes come in through a
// ByteSource (byte_source.h) and go out through buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pack::archive {

// Member header fields: offset and size.
inline constexpr std::size_t kHdrSignature = 0;        // u16 0x96A5 (bytes A5 96)
inline constexpr std::size_t kHdrVersion = 2;          // u16 0xFFFD
inline constexpr std::size_t kHdrDate = 4;             // u16 packed date (packed_date.h)
inline constexpr std::size_t kHdrTime = 6;             // u16 packed time
inline constexpr std::size_t kHdrAttributes = 8;       // u16
inline constexpr std::size_t kHdrFlags = 10;           // u16, bit 0: a critical extended attribute
inline constexpr std::size_t kHdrEaOffset = 12;        // u32, 0 when there is no EA stream
inline constexpr std::size_t kHdrFileSize = 16;        // u32
inline constexpr std::size_t kHdrNextMember = 20;      // u32, 0 in the last member
inline constexpr std::size_t kHdrMethod = 24;          // 7 bytes "ORVELD\0"
                                                       // 31: 2 bytes, never set, never read
inline constexpr std::size_t kHdrConstant = 33;        // u16 1
inline constexpr std::size_t kHdrEaSize = 35;          // u32 size of the whole EA list (4 = empty)
inline constexpr std::size_t kHdrNameSize = 39;        // u16 L + 1
inline constexpr std::size_t kHdrName = 41;            // L bytes and a NUL

inline constexpr std::size_t kHeaderFixedSize = 42;    // header = 42 + L
inline constexpr std::size_t kHeaderLinkView = 24;     // fixed fields up to the next-member offset
inline constexpr std::size_t kHeaderNameView = 41;     // fixed fields up to the name size
inline constexpr std::size_t kMaxStoredName = 259;
inline constexpr std::size_t kMaxHeaderSize = kHeaderFixedSize + kMaxStoredName;  // 301
inline constexpr std::size_t kTrailerSize = 4;

inline constexpr std::uint16_t kSignature = 0x96A5;
inline constexpr std::uint16_t kFormatVersion = 0xFFFD;
inline constexpr std::uint16_t kHeaderConstant = 1;
inline constexpr char kMethod[7] = {'O', 'R', 'V', 'E', 'L', 'D', '\0'};
inline constexpr std::uint16_t kFlagCriticalEa = 0x0001;

// Attribute bits of the header's attribute field.
inline constexpr std::uint16_t kAttributeReadOnly = 0x01;
inline constexpr std::uint16_t kAttributeHidden = 0x02;
inline constexpr std::uint16_t kAttributeSystem = 0x04;
inline constexpr std::uint16_t kAttributeArchive = 0x20;

// Offsets and sizes are 32-bit fields: the largest offset or size a header or trailer holds.
inline constexpr std::uint64_t kMaxPackedOffset = 0xFFFFFFFFu;

inline std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// What the first bytes at a member's start offset are.
enum class HeaderKind { not_packed, incompatible_version, member };

// Recognises a header from the `got` bytes read at a member start, of which `wanted` were
// asked for (24 or 41): fewer bytes than asked or another signature: not packed; the right
// signature with another version: incompatible; both right: a member header.
inline HeaderKind recognise_header(const std::uint8_t* bytes, std::size_t got,
                                   std::size_t wanted) {
  if (got < wanted || got < 4 || get_u16(bytes + kHdrSignature) != kSignature) {
    return HeaderKind::not_packed;
  }
  if (get_u16(bytes + kHdrVersion) != kFormatVersion) return HeaderKind::incompatible_version;
  return HeaderKind::member;
}

}  // namespace pack::archive
