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
// profile). A profile that is a symbolic link is written through it: the new file is made
// beside the file that the link names (whether that file exists yet or not) and renamed
// over it, and the link stays. A profile whose owner may not write it is read-only and is
// never replaced. While the new file is written, an interrupting signal (SIGINT, SIGTERM,
// SIGHUP) removes it before it ends the process.
//
// Writes re-read the profile under a lock on its folder, which every writer of this service
// takes, so that two wizards finishing at once both keep their changes: each changes only
// its own entries in what the other has just written.
//
// Values are bytes as the file holds them. Files written by older programs hold them in a
// legacy code page; profile_display_text turns a value into UTF-8 for showing.
//
// Paths are in the product's form. "X:\kurv\NAME", with X the boot drive, is the operating
// system's own folder on the boot drive: on this host $KURV_SYSTEM_DIR, or else
// $XDG_CONFIG_HOME/kurv, or else ~/.config/kurv (the home folder must exist). A bare NAME is
// taken from the current directory. Other paths are not available and do not open.
//
// Errors: as the wizard's profile service has them, a request that fails says so: profile_open
// gives the empty handle 0, profile_write, profile_update and query_boot_drive false, and
// profile_read the default value. Where the caller asks, a ProfileFault says why, in the
// service's own terms (host error numbers are mapped once, in profile_posix.cc). The text form
// (profile_ini_text.cc) is pure; the files behind the handles are POSIX files
// (profile_posix.cc); the code pages are in profile_code_page.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using ProfileHandle = std::uint32_t;  // 0: no profile

// Why a profile could not be opened or written.
enum class ProfileProblem : std::uint8_t {
  none,
  no_folder,        // no folder is known for the profile (no home folder, or no such path)
  not_open,         // the handle names no open profile
  not_a_file,       // something other than a file stands at the profile's name (where)
  is_a_folder,      // a folder stands at the profile's name (where)
  folder_blocked,   // a file stands where a folder of the profile must be made (where)
  folder_missing,   // the folder of the file that a linked profile names is missing (where)
  denied,           // the folder or the file (where) may not be written
  unreadable,       // the profile (where) may not be read, so it cannot be changed safely
  read_only,        // the profile (where) is read-only
  write_protected,  // the disk of where is read-only
  disk_full,        // no room is left on the disk of where
  link_loop,        // the profile's symbolic links (where) lead round in a circle
  other,            // another host error (host_error), at where
};

struct ProfileFault {
  ProfileProblem problem = ProfileProblem::none;
  int host_error = 0;  // the host's error number, 0 when there was none
  std::string where;   // the host path concerned
};

// Opens the profile; a missing file opens (it is created by the first write), a path that
// does not map to a host file or names something that cannot be read does not (and *fault,
// when given, says why).
ProfileHandle profile_open(const char* path, ProfileFault* fault = nullptr);
void profile_close(ProfileHandle profile);

// Copies the value of (application, key), or the default when the profile, the entry or the
// profile file is missing, into the buffer: at most size - 1 bytes, whole UTF-8 characters
// only, and a terminating zero. Returns the number of bytes copied.
std::size_t profile_read(ProfileHandle profile, const char* application, const char* key,
                         const char* default_value, char* buffer, std::size_t size);

// Stores the value; false when nothing was stored (and *fault, when given, says why).
bool profile_write(ProfileHandle profile, const char* application, const char* key,
                   const char* value, ProfileFault* fault = nullptr);

struct ProfileEntry {
  const char* application;
  const char* key;
  const char* value;
};

// Stores the entries in one replacement of the profile: under the folder's lock, the file is
// read again, each entry whose stored value differs from the given one is written, and every
// other byte stays as the file has it. When every entry already holds its value the file is
// not touched. False when nothing was stored (and *fault, when given, says why).
bool profile_update(ProfileHandle profile, const ProfileEntry* entries, std::size_t count,
                    ProfileFault* fault = nullptr);

// The text of a stored value for showing, as UTF-8 in the buffer (whole characters only, at
// most size - 1 bytes and a terminating zero): the value itself when it is valid UTF-8,
// otherwise the value decoded from the product's code page, 866 unless $KURV_CODEPAGE names
// another (a number such as 850 or 1251, or a code-set name). Returns the bytes copied.
std::size_t profile_display_text(const char* value, char* buffer, std::size_t size);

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
