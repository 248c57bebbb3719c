// Durable replacement of a file: the one way in which the POSIX hosts change a file of the
// user (the packer's destinations, unpack's restored files, the wizard's profile).
//
// A new file is written beside the file it replaces, in the same folder, under a temporary
// name that nobody else uses (created with O_EXCL, so no existing file or link is ever
// opened). When the caller has written it, commit() gives it what it takes over from the
// file it replaces (owner and group where the caller may give them, permissions, "user."
// extended attributes, times; each caller says which), lets the caller make its last
// changes, makes it durable, and renames it over the file it replaces in one step (or into
// a free name only, where nothing may be replaced); then it makes the folder durable, so
// that the rename survives a power cut as well. Until the rename the file it replaces is
// untouched; after any failure the temporary is removed (unless the caller keeps it to
// remove it itself), so a failed or interrupted change leaves the old file as it was and
// no half-written one beside it.
//
// Errors: errno values, 0 for success; each caller maps them to its own convention.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/common/unique_fd.h"

namespace platform::durable {

// Opens a folder for a replacement in it: for reading where the caller may, so that the
// folder can be made durable after the rename; else for its path only (the temporary is
// still made and renamed there, but the folder cannot be synced).
int open_folder(const char* path, UniqueFd* folder);

// Creates the new, empty file name in folder; O_CREAT | O_EXCL | O_CLOEXEC are added to
// flags (which give the access, O_WRONLY or O_RDWR, and any other open flag). EEXIST when
// the name is taken.
int create_exclusive(int folder, const char* name, int flags, mode_t mode, UniqueFd* fd);

// A name for a temporary: prefix and six letters or digits, different on every call.
std::string temporary_name(std::string_view prefix);

// Creates a new, empty temporary in folder named prefix and six letters or digits, trying
// fresh names until a free one is found; open for reading and writing, mode 0600 (as
// mkstemp makes it). *name receives the name.
int create_temporary(int folder, std::string_view prefix, std::string* name, UniqueFd* fd);

// Removes a temporary that will not be committed; errno is kept.
void remove_temporary(int folder, const char* name);

// Whether there is a file that the replacement takes the place of.
enum class Original : std::uint8_t {
  none,      // a new file: nothing is looked at under the target name before the rename
  if_any,    // the file at the target name, if one is found there
  required,  // the file at the target name, which must be there
};

// What the replacement takes over from the original (bits).
inline constexpr unsigned kCarryOwner = 0x1;           // owner and group, where permitted
inline constexpr unsigned kCarryMode = 0x2;            // permission bits
inline constexpr unsigned kCarryUserAttributes = 0x4;  // "user." extended attributes
inline constexpr unsigned kCarryTimes = 0x8;           // access and modification times

struct Commit {
  int folder = -1;                  // the folder of both names (open_folder or any folder fd)
  const char* temp_name = nullptr;  // the temporary, in folder
  const char* target_name = nullptr;  // the name it takes, in folder
  int fd = -1;                      // the temporary, open for writing
  // The descriptor is closed by commit on every path, before the rename (a failing close
  // fails the commit); otherwise it stays open for the caller.
  bool close_fd = false;

  Original original = Original::none;
  unsigned carry = 0;
  // An original that is not a regular file or has several names (hard links) is refused
  // with EACCES: a rename would part it from its other names, which would keep the old
  // bytes.
  bool refuse_several_names = false;
  // Permissions given to the new file when no original is replaced; -1 leaves them.
  int mode_without_original = -1;
  // The caller's last changes to the temporary before it is made durable (dates, the
  // read-only permission); returns 0 or an errno value.
  std::function<int(int fd)> finish;

  bool replace = true;  // false: into a free name only; EEXIST when the name is taken
  bool keep_temporary_on_failure = false;  // the caller removes the temporary itself
};

int commit(const Commit& request);

}  // namespace platform::durable
