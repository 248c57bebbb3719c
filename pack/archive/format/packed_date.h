// Packed dates and times, as every member header carries them (and as the host reports a
// file's last-write date and time): 16-bit date (bits 15-9 year - 1980, 8-5 month, 4-0 day)
// and 16-bit time (bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2). The encoding is the
// host interface's own and is described once, in platform/common/kurv_layouts.h; the
// format uses it from there.
#pragma once

#include "platform/common/kurv_layouts.h"

namespace pack::archive {

using platform::CalendarDate;
using platform::ClockTime;
using platform::decode_date;
using platform::decode_time;
using platform::encode_date;
using platform::encode_time;
using platform::kFirstPackedYear;

}  // namespace pack::archive
