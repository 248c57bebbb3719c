// The extended-attribute list: all extended attributes of a file in one block, in the form
// in which the host returns them and in which the second stream of a member carries them.
// Its layout (u32 total size, then entries of flags, name length, u16 value length, name
// and NUL, value) is the host interface's own and is described once, in
// platform/common/kurv_layouts.h; the format takes its constants and its entry type from
// there and adds the strict parser of readers and the critical test of the member writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/common/kurv_layouts.h"

namespace pack::archive {

using platform::ExtendedAttribute;
using platform::kEaCritical;
using platform::kEaEntryFixed;
using platform::kEmptyEaListSize;
using platform::kMaxEaList;

// Splits a list of size bytes into its entries. False when the list is malformed: its size
// field is not size, an entry runs beyond it, a name is empty, holds a NUL or lacks its NUL.
bool parse_ea_list(const std::uint8_t* list, std::size_t size,
                   std::vector<ExtendedAttribute>* entries);

// True when an entry of a list that the host laid out (list_size bytes) is marked critical.
// The walk trusts the host: it reads only flags and lengths, and stops at an entry that does
// not fit the list.
bool ea_list_has_critical_entry(const std::uint8_t* list, std::uint32_t list_size);

}  // namespace pack::archive
