// The code page of stored names and paths: which bytes lead a double-byte character.
//
// Names are bytes in the host's current code page, which may be a double-byte code page:
// there a lead byte starts a two-byte character whose trail byte may have any value, that of
// a backslash or a letter included. Every table of lead bytes in pack and unpack is built
// from the host's (first, last) ranges by the one builder of the host interface's layouts
// (platform/common/kurv_layouts.h). Bytes below 0x80 are never lead bytes in a code page the
// host knows; readers that must not trust the ranges test b >= 0x80 as well.
#pragma once

#include "platform/common/kurv_layouts.h"

namespace pack::archive {

using platform::kLeadByteRangesSize;
using platform::lead_byte_table;
using platform::LeadByteTable;

}  // namespace pack::archive
