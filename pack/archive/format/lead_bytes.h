// The code page of stored names and paths: which bytes lead a double-byte character.
//
// Names are bytes in the host's current code page, which may be a double-byte code page:
// there a lead byte starts a two-byte character whose trail byte may have any value, that of
// a backslash or a letter included. The host reports the lead bytes as (first, last) ranges;
// the packer asks for them in a 10-byte buffer, room for four ranges and the (0, 0) pair
// that ends them, five pairs in all. Every table of lead bytes in pack and unpack is built
// here from such ranges.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pack::archive {

// The buffer in which the host's lead-byte ranges are asked for.
inline constexpr std::size_t kLeadByteRangesSize = 10;

// table[b]: byte b was named by a range. Bytes below 0x80 are never lead bytes in a code
// page the host knows; readers that must not trust the ranges test b >= 0x80 as well.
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

}  // namespace pack::archive
