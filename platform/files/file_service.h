// The packer's file service: files and directories on the host, one interface with two
// implementations (the POSIX host, files/posix_*.cc, and the in-memory host of the tests,
// testing/memory_host*.cc).
//
// Errors: every operation returns a HostCode (common/host_code.h), 0 for success; the code
// goes unchanged to the message catalogue. Out-parameters are set only on success, except
// where an operation says otherwise (read_file and write_file always give the count).
//
// Paths at this interface are host paths in the packer's own form: a drive letter and colon,
// backslash separators, at most 259 characters (for example "C:\SRC\TOOL.EXE", "TOOL.EXE",
// "..\X"). A relative path is taken from the current directory of the current drive. Both
// hosts read a path, match a wildcard and compare names by the same rules (kurv_names.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/common/host_code.h"

namespace platform {

// Attribute bits of files and find matches.
inline constexpr std::uint16_t kAttrReadOnly = 0x01;
inline constexpr std::uint16_t kAttrHidden = 0x02;
inline constexpr std::uint16_t kAttrSystem = 0x04;
inline constexpr std::uint16_t kAttrDirectory = 0x10;
inline constexpr std::uint16_t kAttrArchive = 0x20;

using FileHandle = std::uint32_t;    // 0 is never a valid handle
using SearchHandle = std::uint32_t;  // 0 is never a valid handle

enum class IfExists : std::uint8_t { fail, open, replace };  // replace truncates
enum class IfMissing : std::uint8_t { fail, create };        // create with attributes 0
enum class Access : std::uint8_t { read, write, read_write };
enum class Sharing : std::uint8_t { others_may_read, others_may_nothing };

struct OpenMode {
  IfExists if_exists;
  IfMissing if_missing;
  Access access;
  Sharing sharing;
  bool sequential_no_cache;  // a hint; hosts may ignore it
};

enum class SeekFrom : std::uint8_t { start, current, end };

// What a replacement takes from the file whose place it takes (commit_replacement).
enum class CommitKind : std::uint8_t {
  // Over the original, taking over its owner and group (where the caller may give them),
  // permissions, extended attributes and last-write date and time.
  replace_keeping_dates,
  // Over the original, taking over the same but for the dates, which stay the new file's
  // own (those set with set_file_dates, else the time it was written).
  replace,
  // No original: into the free name only, with the permissions of a new file; 82 when
  // the name has been taken since.
  create,
};

// Dates and times in the packed encodings: date bits 0-4 day, 5-8 month, 9-15 year - 1980;
// time bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours (local time).
struct FileInfo {
  std::uint16_t write_date = 0;
  std::uint16_t write_time = 0;
  std::uint64_t size = 0;           // wider than the packed format allows; callers check
  std::uint16_t attributes = 0;
  std::uint32_t ea_list_size = 4;   // size of the whole extended-attribute list; 4 when empty
};

struct FindData {
  std::uint16_t write_date = 0;
  std::uint16_t write_time = 0;
  std::uint16_t attributes = 0;
  std::uint8_t name_length = 0;     // name has at most 255 characters
  char name[256] = {};              // NUL-terminated, as stored on disk
};

class FileService {
 public:
  virtual ~FileService() = default;

  // Opens the file that path names and takes the lock that stands for its sharing mode.
  // The lock is taken on the file that was opened, and only then is it certain that nobody
  // else is changing it; so once locked, the file must still be the one that path names
  // (another process may have put a replacement in its place in between). When it is not,
  // the open is made again, a few times; a path that keeps naming another file gives 32,
  // as a file in use does.
  virtual HostCode open_file(const char* path, const OpenMode& mode, FileHandle* handle) = 0;
  // Reads up to count bytes; *got = 0 at the end of the file.
  virtual HostCode read_file(FileHandle handle, void* buffer, std::uint32_t count,
                             std::uint32_t* got) = 0;
  // *written < count without an error code means the disk is full.
  virtual HostCode write_file(FileHandle handle, const void* buffer, std::uint32_t count,
                              std::uint32_t* written) = 0;
  virtual HostCode seek_file(FileHandle handle, std::int64_t offset, SeekFrom from,
                             std::uint64_t* new_position) = 0;
  virtual HostCode set_file_size(FileHandle handle, std::uint64_t size) = 0;
  virtual HostCode close_file(FileHandle handle) = 0;
  virtual HostCode delete_file(const char* path) = 0;
  virtual HostCode query_file_info(FileHandle handle, FileInfo* info) = 0;
  // Fills buffer with the whole extended-attribute list in the packed file's list layout:
  // u32 total size (these 4 bytes included), then entries of flags (bit 7 critical), name
  // length n, u16 value length v, name and NUL, value. A list that does not fit size bytes
  // is an error, never a cut list.
  virtual HostCode query_all_extended_attributes(FileHandle handle, std::uint8_t* buffer,
                                                 std::uint32_t size) = 0;
  virtual HostCode set_file_dates(FileHandle handle, std::uint16_t write_date,
                                  std::uint16_t write_time) = 0;
  // A missing file gives kFileNotFound.
  virtual HostCode query_path_attributes(const char* path, std::uint16_t* attributes) = 0;
  virtual HostCode set_path_attributes(const char* path, std::uint16_t attributes) = 0;
  // The canonical full path ("C:\DIR\FILE"), NUL-terminated in out.
  virtual HostCode query_full_path(const char* path, char* out, std::size_t out_size) = 0;
  // attribute_filter 0: only files that are neither hidden, system nor directories.
  // Wildcards: "*" and "?", letters without regard to case, "*.*" matches every name.
  virtual HostCode find_first(const char* pattern, std::uint16_t attribute_filter,
                              SearchHandle* search, FindData* match) = 0;
  // kFileNotFound (or another code) when there is no further match.
  virtual HostCode find_next(SearchHandle search, FindData* match) = 0;
  virtual HostCode find_close(SearchHandle search) = 0;
  // drive 1 = A; drive_map bit 0 = A.
  virtual HostCode query_current_drive(std::uint16_t* drive, std::uint32_t* drive_map) = 0;
  // drive 0 = current; the directory without drive and leading backslash, empty at the root.
  virtual HostCode query_current_directory(std::uint16_t drive, char* buffer,
                                           std::size_t size) = 0;

  // Safe replacement of a whole file: a new file is written beside the original, made
  // durable, and only then put in the original's place. create_replacement opens a new,
  // empty file in the same folder as the file that path finally names (links resolved;
  // read and write, nobody else may use it) and returns its path in temp_path; a file that
  // has several names (hard links) is refused with 5 before anything is made, because the
  // replacement could not take the place of its other names. commit_replacement gives the
  // new file what `kind` says it takes over from the original, makes it durable, and
  // renames it over the original in one step (or, for a new file, into the free name
  // only); then it makes the folder durable, so that the rename survives a power cut too.
  // Any failure leaves the original as it was, and the new file under temp_path for the
  // caller to delete. The caller may hold the original open (and so keep others out) until
  // the commit returns. The handle stays open after the commit; the caller closes it.
  //
  // While a replacement is open, a signal that ends the process (SIGTERM, SIGHUP, SIGQUIT
  // on the POSIX host) removes it before the process ends, so that nothing but the
  // original is left; the keyboard interrupt is not such a signal.
  virtual HostCode create_replacement(const char* path, char* temp_path, std::size_t size,
                                      FileHandle* handle) = 0;
  virtual HostCode commit_replacement(FileHandle handle, const char* temp_path,
                                      const char* path, CommitKind kind) = 0;
};

}  // namespace platform
