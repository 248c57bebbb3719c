// Stored names (the name under which a member is restored) and packed file names (the
// source's name with its extension shortened to end in "@").
#pragma once

namespace pack::archive {

// Builds packer.run.header_name from the /H: value, /C and the name part of source_path
// (from packer.run.source_name_offset), when /H: or /C applies on the command line or in the
// current list line; otherwise leaves it alone. Errors: 1003 with status 4 and the usage
// text, or 1003 with status 2 when a list line is to blame.
void compose_stored_name(const char* source_path);

// Extends out (a 260-byte buffer holding the destination directory, drive, pattern or
// nothing) into the packed file's path by the "@" rule and splits it (split_path side 1).
// A result longer than 259 characters: 1694 with status 2, out left unspecified.
void derive_packed_name(char* out, const char* source_path);

}  // namespace pack::archive
