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
// The packed file is read in one of two ways: a file named by its path, at any offset
// (read_packed), or standard input, once from front to back (read_packed_next), which is
// how a pipe can be read. Output handles are independent of each other: where concurrent()
// says so, several threads may each write their own files at the same time.
//
// Stored names are bytes in the code page the packer ran in; the service says which of its
// characters are control characters (so that unpack never prints one) and converts names
// to UTF-8 (for the JSON listing), with the host's conversion tables.
//
// Errors: every operation that can fail returns a RestoreStatus: what went wrong, in the
// restore's own terms, and for a host failure the host's errno value, so that unpack can
// name the cause in its messages.
//
// The process-wide service is the POSIX one (restore_posix.cc, which also holds the registry
// below), so a program or test that uses it links kurv_restore_posix; unpack's core links
// only this interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class RestoreError : std::uint8_t {
  none = 0,
  not_found,       // the packed file or a path does not exist
  not_regular,     // the packed file is not a regular file (a folder, a device, a pipe)
  exists,          // the restored file already exists and may not be replaced
  unsafe_path,     // a component is "..", "." or empty, or a symbolic link or a non-folder
                   // lies on the way
  terminal,        // standard input is a terminal, which holds no packed file
  not_supported,   // the service cannot do this (a test's service without standard input)
  io_failed,       // any other host failure; RestoreStatus::host_error says which
};

struct RestoreStatus {
  RestoreError error = RestoreError::none;
  int host_error = 0;  // the host's error number, 0 when there is none
  bool disk_full = false;  // io_failed: the file system (or the user's quota) is full
  bool ok() const { return error == RestoreError::none; }
};

using InputHandle = std::uint32_t;   // 0 is never a valid handle
using OutputHandle = std::uint32_t;  // 0 is never a valid handle

// What an existing entry at a restored file's path is.
enum class EntryKind : std::uint8_t { missing, file, folder, other };

// The code page of stored names as far as showing them goes.
struct NameCodePage {
  // Names are UTF-8: a C1 control character is one of the pairs C2 80 to C2 9F, and a byte
  // 80 to 9F outside a valid sequence is none of its characters.
  bool utf8 = false;
  // control[b]: the single byte b is a control character (C0, DEL, and C1 where the code
  // page has them at 80 to 9F), or no character at all there. Lead bytes of a double-byte
  // code page are not marked: with their trail byte they are one character.
  std::array<bool, 256> control{};
};

// C0 and DEL, and every byte from 80 to 9F: what is safe to assume of a code page that
// nothing is known about.
NameCodePage cautious_name_code_page();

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

  // Standard input as the packed file, to be read once from front to back with
  // read_packed_next (it may be a pipe). terminal when it is a terminal.
  virtual RestoreStatus open_standard_input(InputHandle* handle) {
    *handle = 0;
    return RestoreStatus{RestoreError::not_supported, 0};
  }
  // The next count bytes of standard input; *got < count only at its end.
  virtual RestoreStatus read_packed_next(InputHandle, void*, std::size_t, std::size_t* got) {
    *got = 0;
    return RestoreStatus{RestoreError::not_supported, 0};
  }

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

  // True when several threads may call the service at once, each with its own output
  // handles (reads of an input opened by path may come from any thread).
  virtual bool concurrent() { return false; }
  // The number of cores the process may run on (0: not known).
  virtual unsigned usable_cores() { return 0; }
  // Readies the process for worker threads, before the first one starts: where the host
  // can, workers share the process's memory pool and get small stacks, so that a worker's
  // first allocation and its end do not map and unmap memory while the others run.
  virtual void prepare_workers() {}

  // True when standard error is a terminal (for progress lines).
  virtual bool error_output_is_terminal() = 0;
  // True when standard output is a terminal (restored bytes are not written to one).
  virtual bool standard_output_is_terminal() { return false; }

  // The code page of stored names (KURV_CODEPAGE or the locale's code set).
  virtual NameCodePage name_code_page() { return cautious_name_code_page(); }
  // The stored name in UTF-8; a byte that is no character of the code page becomes U+FFFD.
  // False when one did not convert.
  virtual bool name_to_utf8(const char* name, std::string* text);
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
