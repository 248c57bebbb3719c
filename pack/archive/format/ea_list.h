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
// compression stream with a 16-bit count, and the work area that holds it is one 64 KB block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pack::archive {

inline constexpr std::uint32_t kEmptyEaListSize = 4;
inline constexpr std::uint32_t kMaxEaList = 65535;
inline constexpr std::size_t kEaEntryFixed = 4;  // flags, name length, u16 value length
inline constexpr std::uint8_t kEaCritical = 0x80;

// One extended attribute as the list carries it.
struct ExtendedAttribute {
  std::uint8_t flags = 0;  // kEaCritical: critical
  std::string name;
  std::string value;       // any bytes
  bool critical() const { return (flags & kEaCritical) != 0; }
};

// Splits a list of size bytes into its entries. False when the list is malformed: its size
// field is not size, an entry runs beyond it, a name is empty, holds a NUL or lacks its NUL.
bool parse_ea_list(const std::uint8_t* list, std::size_t size,
                   std::vector<ExtendedAttribute>* entries);

// True when an entry of a list that the host laid out (list_size bytes) is marked critical.
// The walk trusts the host: it reads only flags and lengths, and stops at an entry that does
// not fit the list.
bool ea_list_has_critical_entry(const std::uint8_t* list, std::uint32_t list_size);

}  // namespace pack::archive
