// The byte layouts that Kurv's file services speak in, described once: packed dates and
// times, the lead-byte ranges of a double-byte code page, and the extended-attribute list.
//
// The host interface hands these encodings over as they stand (a file's last-write date and
// time, the whole extended-attribute list of an open file, the lead-byte ranges), and a
// member header of the packed file format stores the same encodings unchanged. So both the
// hosts (platform/) and the format (pack/archive/format) include this header, and neither
// keeps a description of its own. Pure layout: constants, constexpr and inline helpers, no
// host call, no library to link.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// ---------------------------------------------------------------------------------------
// Packed dates and times
//
//   date  bits 15-9 year - 1980 (0..127), bits 8-5 month (1..12), bits 4-0 day (1..31)
//   time  bits 15-11 hours (0..23), bits 10-5 minutes (0..59), bits 4-0 seconds / 2 (0..29)
//
// Sixteen bits each, which keeps seconds to two and years from 1980 to 2107. Encoding takes
// values already checked; decoding takes any bits and gives them back as they are, so that
// a reader can show a damaged date as it stands.

inline constexpr unsigned kFirstPackedYear = 1980;
inline constexpr unsigned kLastPackedYear = kFirstPackedYear + 127;

struct CalendarDate {
  unsigned year = kFirstPackedYear;
  unsigned month = 1;
  unsigned day = 1;
};

struct ClockTime {
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;  // even: the encoding keeps seconds / 2
};

constexpr std::uint16_t encode_date(unsigned year, unsigned month, unsigned day) {
  return static_cast<std::uint16_t>(((year - kFirstPackedYear) << 9) | (month << 5) | day);
}

constexpr std::uint16_t encode_time(unsigned hour, unsigned minute, unsigned second) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

constexpr CalendarDate decode_date(std::uint16_t date) {
  return {kFirstPackedYear + (date >> 9), (date >> 5) & 0x0Fu, date & 0x1Fu};
}

constexpr ClockTime decode_time(std::uint16_t time) {
  return {static_cast<unsigned>(time >> 11), (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2u};
}

static_assert(encode_date(1999, 1, 2) == (1999 - 1980) * 512 + 1 * 32 + 2);
static_assert(decode_date(encode_date(2107, 12, 31)).year == 2107);
static_assert(decode_time(encode_time(23, 59, 58)).second == 58);

// ---------------------------------------------------------------------------------------
// Lead bytes of a double-byte code page
//
// In a double-byte code page a lead byte starts a two-byte character whose trail byte may
// have any value, that of a backslash or a letter included. The host reports the lead bytes
// as (first, last) ranges, ended by a pair whose first byte is 0; it is asked for them in a
// 10-byte buffer, room for four ranges and the (0, 0) pair, five pairs in all.

inline constexpr std::size_t kLeadByteRangesSize = 10;

// table[b]: byte b was named by a range.
using LeadByteTable = std::array<bool, 256>;

// Marks every byte from first to last of each (first, last) pair, pair by pair, up to the
// first pair whose first byte is 0 or the end of the size bytes.
inline LeadByteTable lead_byte_table(const std::uint8_t* pairs, std::size_t size) {
  LeadByteTable table{};
  for (std::size_t i = 0; i + 1 < size && pairs[i] != 0; i += 2) {
    for (unsigned byte = pairs[i]; byte <= pairs[i + 1] && byte <= 0xFF; ++byte) {
      table[byte] = true;
    }
  }
  return table;
}

// ---------------------------------------------------------------------------------------
// The extended-attribute list: all extended attributes of a file in one block, in the form
// in which the host returns them and in which the second stream of a member carries them.
//
//   offset 0  u32  total size of the list, these 4 bytes included (4: the empty list)
//   offset 4       entries, one after the other, up to the total size
//
//   entry     u8   flags, bit 7: critical (the file must not be used without it)
//             u8   name length n (without its NUL)
//             u16  value length v
//             n+1  the name and a NUL
//             v    the value
//
// An entry is n + v + 5 bytes. The list is at most 65535 bytes: the packer feeds it to the
// compression stream with a 16-bit count, and the work area that holds it is one 64 KB
// block; a list that would be longer is an error, never a cut list, since a cut list would
// restore a file without some of its attributes.

inline constexpr std::uint32_t kEmptyEaListSize = 4;
inline constexpr std::uint32_t kMaxEaList = 65535;
inline constexpr std::uint32_t kMaxEaValue = 65535;   // the u16 value length
inline constexpr std::size_t kMaxEaName = 255;        // the u8 name length
inline constexpr std::size_t kEaEntryFlags = 0;       // u8
inline constexpr std::size_t kEaEntryNameLength = 1;  // u8
inline constexpr std::size_t kEaEntryValueLength = 2; // u16
inline constexpr std::size_t kEaEntryName = 4;        // the name, then its NUL, then the value
inline constexpr std::size_t kEaEntryFixed = 4;       // flags, name length, value length
inline constexpr std::uint8_t kEaCritical = 0x80;

// One extended attribute as the list carries it.
struct ExtendedAttribute {
  std::uint8_t flags = 0;  // kEaCritical: critical
  std::string name;
  std::string value;       // any bytes
  bool critical() const { return (flags & kEaCritical) != 0; }
};

// Size of the list in the layout above: 4, plus name + value + 5 for every entry. Entries
// whose name or value is too long for its field still count in full, so that the size is
// never below the real one.
inline std::uint64_t ea_list_size(const std::vector<ExtendedAttribute>& entries) {
  std::uint64_t size = kEmptyEaListSize;
  for (const ExtendedAttribute& entry : entries) {
    size += entry.name.size() + entry.value.size() + kEaEntryFixed + 1;
  }
  return size;
}

}  // namespace platform
