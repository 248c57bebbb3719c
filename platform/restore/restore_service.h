// The host service of unpack: reading a packed file, and writing restored files only under
// one target folder.
//
// unpack's core never calls the host itself; it calls the few operations below. The POSIX
// implementation opens the target folder once and reaches every file and folder under it
// relative to that folder, one component at a time, never following a symbolic link and
// never accepting "..", "." or an empty component, so that no stored name, however it is
// made, leads a write outside the target folder. A restored file is first written under a
// hidden temporary name in its own folder, made durable, given its date, time, permissions
// and extended attributes, and only then renamed into place, so that an interrupted or
// failed restore never leaves a half-written file under the real name.
//
// Relative paths at this interface use "/" between components.
//
// Errors: every operation that can fail returns a RestoreStatus: what went wrong, in the
// restore's own terms, and for a host failure the host's errno value, so that unpack can
// name the cause in its messages.
//
// The process-wide service is the POSIX one (restore_posix.cc, which also holds the registry
// below), so a program or test that uses it links kurv_restore_posix; unpack's core links
// only this interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum class RestoreError : std::uint8_t {
  none = 0,
  not_found,       // the packed file or a path does not exist
  not_regular,     // the packed file is not a regular file (a folder, a device, a pipe)
  exists,          // the restored file already exists and may not be replaced
  unsafe_path,     // a component is "..", "." or empty, or a symbolic link or a non-folder
                   // lies on the way
  io_failed,       // any other host failure; RestoreStatus::host_error says which
};

struct RestoreStatus {
  RestoreError error = RestoreError::none;
  int host_error = 0;  // the host's error number, 0 when there is none
  bool ok() const { return error == RestoreError::none; }
};

using InputHandle = std::uint32_t;   // 0 is never a valid handle
using OutputHandle = std::uint32_t;  // 0 is never a valid handle

// What an existing entry at a restored file's path is.
enum class EntryKind : std::uint8_t { missing, file, folder, other };

class RestoreService {
 public:
  virtual ~RestoreService() = default;

  // The packed file: opened for reading only, and only if it is a regular file.
  virtual RestoreStatus open_packed(const char* path, InputHandle* handle,
                                    std::uint64_t* size) = 0;
  // Reads up to count bytes at offset; *got < count only at the end of the file.
  virtual RestoreStatus read_packed(InputHandle handle, std::uint64_t offset, void* buffer,
                                    std::size_t count, std::size_t* got) = 0;
  virtual void close_packed(InputHandle handle) = 0;

  // Opens the target folder, creating it (and its parents) when it is missing. Every later
  // path is taken relative to it. A second call replaces the first target.
  virtual RestoreStatus open_target(const char* folder) = 0;
  virtual void close_target() = 0;

  // What is at relative_path under the target now (a symbolic link counts as other; a
  // missing folder on the way counts as missing).
  virtual RestoreStatus query_entry(const char* relative_path, EntryKind* kind) = 0;

  // Creates the folders of relative_path that are missing (all but its last component) and
  // an empty temporary file beside the final name, open for writing.
  virtual RestoreStatus begin_file(const char* relative_path, OutputHandle* handle) = 0;
  // Writes all count bytes to the temporary file, retrying partial writes.
  virtual RestoreStatus write_file(OutputHandle handle, const void* bytes,
                                   std::size_t count) = 0;
  // Sets one extended attribute of the temporary file; the host stores it as "user." and
  // the name. A failure here leaves the file intact.
  virtual RestoreStatus set_extended_attribute(OutputHandle handle, const char* name,
                                               const void* value, std::size_t length) = 0;
  // Makes the temporary file durable, gives it the packed date and time (local time) and
  // the read-only attribute, and renames it to its final name: over an existing file when
  // replace is set, otherwise only if no entry of that name exists (error exists).
  // The handle is closed on every path; after a failure the temporary file is removed.
  // *times_set is false when the date or time could not be given (an invalid packed date).
  virtual RestoreStatus commit_file(OutputHandle handle, std::uint16_t date,
                                    std::uint16_t time, bool read_only, bool replace,
                                    bool* times_set) = 0;
  // Closes and removes the temporary file; the final name is never touched.
  virtual void abandon_file(OutputHandle handle) = 0;

  // True when standard error is a terminal (for progress lines).
  virtual bool error_output_is_terminal() = 0;
  // The host's text for a host error number.
  virtual const char* describe_host_error(int host_error) = 0;
};

// The process-wide service: the POSIX one unless a test replaced it.
RestoreService& restore_service();
// Replaces the service (nullptr restores the POSIX one). For tests.
void set_restore_service(RestoreService* service);

// Text for a status: the host's text for io_failed, a fixed text otherwise.
const char* describe(const RestoreStatus& status);

}  // namespace platform
