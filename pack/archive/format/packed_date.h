// Packed dates and times, as every member header carries them (and as the host reports a
// file's last-write date and time):
//
//   date  bits 15-9 year - 1980 (0..127), bits 8-5 month (1..12), bits 4-0 day (1..31)
//   time  bits 15-11 hours (0..23), bits 10-5 minutes (0..59), bits 4-0 seconds / 2 (0..29)
//
// Sixteen bits each: the encoding of the host the format comes from, which keeps seconds to
// two and years from 1980 to 2107. Encoding takes values already checked; decoding takes any
// bits and gives them back as they are, so a reader can show a damaged date as it stands.
#pragma once

#include <cstdint>

namespace pack::archive {

inline constexpr unsigned kFirstPackedYear = 1980;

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

}  // namespace pack::archive
