// Stored names as paths under the target folder, and matching member names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/restore/restore_service.h"

namespace unpack {

// Why a stored name cannot be restored.
enum class PathRefusal {
  none = 0,
  empty,            // nothing left once the drive and the leading backslashes are dropped
  parent_folder,    // a ".." component
  current_folder,   // a "." component
  empty_component,  // two separators in a row
  folder_only,      // ends with a separator: names a folder, not a file
};

// Turns a stored name into a path relative to the target folder, with "/" between
// components: a drive letter and colon at the start and leading separators are dropped,
// and both "\" and "/" separate components (the packer's host takes both as separators).
// Returns none and sets *path, or the refusal.
PathRefusal stored_name_to_path(const char* stored, std::string* path);

const char* describe(PathRefusal refusal);

// True when a member name given on the command line names the stored name: letters
// (A to Z) without regard to case, a drive letter and leading separators ignored, "\" and
// "/" taken as the same.
bool member_name_matches(const char* stored, const char* wanted);

// Takes the lead bytes of the host's double-byte code page as (first, last) pairs ended by
// a pair whose first byte is 0 (none by default): a lead byte and the byte after it are one
// character, so a trail byte of 0x5C never separates folders and is never folded.
void set_lead_byte_ranges(const std::uint8_t* pairs, std::size_t size);

// The stored name made safe to print: every control character of the packer's code page
// becomes "?": C0 and DEL, and the C1 controls (in UTF-8 the pairs C2 80 to C2 9F; in other
// code pages the single bytes 80 to 9F that are controls there or no character at all). A
// lead byte and its trail byte stay together unless the trail byte is a control.
std::string printable_name(const char* name);

// Takes the code page's control characters (set once by main; cautious by default).
void set_name_code_page(const platform::NameCodePage& page);

}  // namespace unpack
