// Kurv path names, wildcards, calendar dates and extended-attribute lists: the rules that
// the POSIX host and the in-memory host share, so that both read a path, match a pattern and
// lay out a list in exactly the same way. Pure functions over bytes; no host call. The
// layouts themselves (packed dates, lead-byte ranges, the list's entries) are
// common/kurv_layouts.h, which the packed file format uses too.
//
// Errors: HostCode (common/host_code.h), as the file service gives them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/host_code.h"
#include "platform/common/kurv_layouts.h"

namespace platform {

// Paths are at most 259 characters (260-byte buffers); a name within a path at most 255.
inline constexpr std::size_t kMaxKurvPath = 259;
inline constexpr std::size_t kMaxKurvName = 255;

// lead[b] is true when byte b starts a two-byte character of the current code page (built
// from the host's ranges by lead_byte_table, common/kurv_layouts.h).
using LeadByteFlags = LeadByteTable;
// upper[b] is the upper-case form of byte b.
using CaseTable = std::array<std::uint8_t, 256>;

LeadByteFlags no_lead_bytes();
CaseTable ascii_case_table();

// A Kurv path after the drive, the current directory, "." and ".." are applied: the drive
// letter (upper case) and the names from the drive's root down, none of them empty.
struct KurvPath {
  char drive = 'C';
  std::vector<std::string> names;
};

// Reads path ("C:\A\B", "A\B", "\A", "D:X", forward slashes accepted as separators). A path
// without a drive is on current_drive; a relative path starts at current_directory when its
// drive is the current drive, else at that drive's root. ".." at the root stays there.
// Codes: 15 for a drive that is not a letter, 1694 for a path over 259 characters or a name
// over 255.
HostCode parse_kurv_path(std::string_view path, const LeadByteFlags& lead, char current_drive,
                         std::string_view current_directory, KurvPath* out);

// "C:\A\B" ("C:\" for the root).
std::string kurv_path_text(const KurvPath& path);

// The current directory as the host reports it: the names joined by backslashes, "" at the
// root.
std::string kurv_directory_text(const KurvPath& path);

// True when name holds '*' or '?' outside two-byte characters.
bool has_wildcards(std::string_view name, const LeadByteFlags& lead);

// True when name holds a backslash outside two-byte characters: such a host name cannot be
// written as a Kurv path, so searches leave it out.
bool has_backslash(std::string_view name, const LeadByteFlags& lead);

// Kurv wildcard match: '*' matches any run of characters, '?' exactly one character (a
// two-byte character counts as one), single bytes compare through upper, trail bytes exactly.
// A pattern that ends in ".*" also matches the names that its front part matches, so "*.*"
// matches every name and "A.*" matches "A".
bool wildcard_match(std::string_view pattern, std::string_view name, const LeadByteFlags& lead,
                    const CaseTable& upper);

// Names compared the way Kurv compares them: single bytes through upper, trail bytes exactly.
bool same_name(std::string_view a, std::string_view b, const LeadByteFlags& lead,
               const CaseTable& upper);

// A local date and time, as the host's clock gives it, for the packed encodings of
// common/kurv_layouts.h.
struct CalendarTime {
  int year = 1980;
  int month = 1;   // 1-12
  int day = 1;     // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};
// Years outside 1980-2107 are clamped to the nearest year the encoding holds.
void pack_date_time(const CalendarTime& time, std::uint16_t* date, std::uint16_t* packed_time);
CalendarTime unpack_date_time(std::uint16_t date, std::uint16_t packed_time);
// True when the date names a real day (month 1-12, day within the month) and the time a real
// moment (hours below 24, minutes below 60, seconds below 60).
bool valid_date_time(std::uint16_t date, std::uint16_t packed_time);

// The code for a list that does not fit: the packer's list buffer is too small for it
// ("There is not enough storage available to process this command.").
inline constexpr HostCode kEaListTooLarge = kNotEnoughMemory;

// Lays the list out into buffer (size bytes) in the layout of common/kurv_layouts.h.
// kEaListTooLarge when the list exceeds 65535 bytes or size, or when a name or value is too
// long for its field; the buffer is then left unchanged.
HostCode write_ea_list(const std::vector<ExtendedAttribute>& entries, std::uint8_t* buffer,
                       std::uint32_t size);

}  // namespace platform
