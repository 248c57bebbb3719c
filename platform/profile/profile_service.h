// The profile service of the setup wizard and the host's system information.
//
// A profile is a text file of sections and entries:
//
//     ; a comment
//     [Common]
//     UserName=Jane Roe
//     CompanyName=ACME, Inc.
//
// A value is the text after the first "=", without the blanks around it. A value that must
// keep blanks at its ends, that begins with a double quote or that holds control characters
// is written in double quotes, with \\, \", \n, \r, \t and \xHH inside; every other value is
// written as it stands, so that hand-made entries such as C:\Program Files\X read back
// unchanged. Writing an entry rewrites only its own line (or adds one); comments, blank lines
// and the order of all other entries are kept.
//
// Every write goes to a new file in the same folder, which is flushed to the disk and then
// renamed over the profile (common/durable_replace.h): a crash leaves either the old or the
// new profile, never a mix. The new file keeps the profile's permissions (0600 for a new
// profile).
//
// Paths are in the product's form. "X:\kurv\NAME", with X the boot drive, is the operating
// system's own folder on the boot drive: on this host $KURV_SYSTEM_DIR, or else
// $XDG_CONFIG_HOME/kurv, or else ~/.config/kurv. A bare NAME is taken from the current
// directory. Other paths are not available and do not open.
//
// Errors: as the wizard's profile service has them, a request that fails says so and no
// more: profile_open gives the empty handle 0, profile_write and query_boot_drive false, and
// profile_read the default value. The text form (profile_ini_text.cc) is pure; the files
// behind the handles are POSIX files (profile_posix.cc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using ProfileHandle = std::uint32_t;  // 0: no profile

// Opens the profile; a missing file opens (it is created by the first write), a path that
// does not map to a host file or names something that cannot be read does not.
ProfileHandle profile_open(const char* path);
void profile_close(ProfileHandle profile);

// Copies the value of (application, key), or the default when the profile, the entry or the
// profile file is missing, into the buffer: at most size - 1 bytes, whole UTF-8 characters
// only, and a terminating zero. Returns the number of bytes copied.
std::size_t profile_read(ProfileHandle profile, const char* application, const char* key,
                         const char* default_value, char* buffer, std::size_t size);

// Stores the value; false when nothing was stored.
bool profile_write(ProfileHandle profile, const char* application, const char* key,
                   const char* value);

// The host file that a profile path stands for ("" when it stands for none).
std::string profile_host_path(const char* path);

// The boot drive number (1 = A, 3 = C): C, unless $KURV_BOOT_DRIVE names another drive as
// a letter ("D" or "D:") or a number from 1 to 26. False when the variable names none.
bool query_boot_drive(std::uint32_t* drive);

// The profile's text form, for the reader and writer above.
bool ini_lookup(const std::string& text, const std::string& application, const std::string& key,
                std::string* value);
// Returns false (and leaves text alone) for names the format cannot hold.
bool ini_store(std::string* text, const std::string& application, const std::string& key,
               const std::string& value);
std::string ini_encode_value(const std::string& value);
std::string ini_decode_value(const std::string& written);

}  // namespace platform
