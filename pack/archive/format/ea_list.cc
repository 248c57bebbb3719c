// The extended-attribute list: the strict parser of readers and the critical test of the
// member writer (layout in ea_list.h).
#include "pack/archive/format/ea_list.h"

#include <cassert>

#include "pack/archive/format/packed_format.h"

namespace pack::archive {

// On false, entries may still hold what was parsed before the bad entry, so only the result tells
// whether they form a whole list.
bool parse_ea_list(const std::uint8_t* list, std::size_t size,
                   std::vector<ExtendedAttribute>* entries) {
  assert(entries != nullptr);
  entries->clear();
  // The length test comes first because get_u32 needs the whole size field; a list of just that
  // field passes with no entries.
  if (size < kEmptyEaListSize || get_u32(list) != size) return false;
  std::size_t at = kEmptyEaListSize;
  while (at < size) {
    if (size - at < kEaEntryFixed + 1) return false;
    const std::uint8_t flags = list[at];
    const std::size_t name_length = list[at + 1];
    const std::size_t value_length = get_u16(list + at + 2);
    const std::size_t entry = kEaEntryFixed + name_length + 1 + value_length;
    // The bounds test must precede the NUL test, which would otherwise read past the list. A
    // 3-byte name and 5-byte value make 4 + 3 + 1 + 5 = 13 bytes.
    if (entry > size - at || list[at + kEaEntryFixed + name_length] != 0) return false;
    ExtendedAttribute attribute;
    attribute.flags = flags;
    attribute.name.assign(reinterpret_cast<const char*>(list + at + kEaEntryFixed), name_length);
    if (name_length == 0 || attribute.name.find('\0') != std::string::npos) return false;
    const auto* value = reinterpret_cast<const char*>(list + at + kEaEntryFixed + name_length + 1);
    attribute.value.assign(value, value_length);
    entries->push_back(std::move(attribute));
    at += entry;
  }
  return true;
}

bool ea_list_has_critical_entry(const std::uint8_t* list, std::uint32_t list_size) {
  std::size_t at = kEmptyEaListSize;
  std::uint32_t remaining = list_size;
  // remaining still counts the size field that at has skipped: with one 13-byte entry in a 17-byte
  // list, remaining falls to 4 as at reaches 17.
  while (remaining > kEmptyEaListSize) {
    if (at + kEaEntryFixed > list_size) break;
    if ((list[at] & kEaCritical) != 0) return true;
    const std::uint32_t entry = static_cast<std::uint32_t>(list[at + 1]) +
                                get_u16(list + at + 2) + kEaEntryFixed + 1;
    if (entry > remaining) break;
    remaining -= entry;
    at += entry;
  }
  return false;
}

}  // namespace pack::archive
