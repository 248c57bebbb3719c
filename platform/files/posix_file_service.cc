// The POSIX host's files and directories: the operations of FileService over host files
// (paths in posix_paths.cc, metadata and locks in posix_metadata.cc, safe replacement in
// posix_replacement.cc).
//
// Opening: a file to be replaced is opened without truncation, locked, and only then cut to
// 0 bytes, so a file that another open holds is never emptied. Once locked, the file must
// still be the one its path names (same device and inode); a replacement renamed over the
// path between the open and the lock makes the open start again. Kurv refuses to write or
// delete a read-only file, and so does this host, whatever the process's privileges.
//
// Searches read the whole folder at find_first and sort the matches by name, so a run sees
// the same order every time and a file created during the run does not appear in it.
#include "platform/files/posix_file_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/common/host_errno.h"
#include "platform/files/kurv_names.h"
#include "platform/files/posix_drives.h"
#include "platform/files/posix_metadata.h"
#include "platform/files/posix_paths.h"
#include "platform/nls/posix_code_page.h"

namespace platform {

namespace {

static_assert(sizeof(off_t) == 8, "files beyond 2 GB need a 64-bit off_t");

// Opens of a path that keeps naming another file than the one just locked, before the
// open gives up as on a file in use: each retry follows a replacement that another process
// committed in between, which takes far longer than an open.
constexpr int kOpenAttempts = 5;

struct FolderCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

PosixFiles file_service;

}  // namespace

FileService* posix_file_service() { return &file_service; }

PosixFiles::OpenFile* PosixFiles::find(FileHandle handle) {
  auto it = files_.find(handle);
  return it == files_.end() ? nullptr : &it->second;
}

FileHandle PosixFiles::add_handle(UniqueFd fd, Access access, const std::string& host_path) {
  FileHandle handle = next_file_++;
  OpenFile& file = files_[handle];
  file.fd = std::move(fd);
  file.access = access;
  file.host_path = host_path;
  return handle;
}

HostCode PosixFiles::open_file(const char* path, const OpenMode& mode, FileHandle* handle) {
  assert(handle != nullptr);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    Located loc;
    if (HostCode code = locate(path, &loc); code != kOk) return code;
    if (loc.kurv.names.empty()) return kAccessDenied;
    const bool exists = loc.exists();
    if (exists && mode.if_exists == IfExists::fail) return kFileExists;
    if (!exists && (mode.if_missing == IfMissing::fail || loc.ambiguous)) {
      return missing_code(loc);
    }
    const bool writes = mode.access != Access::read;
    if (exists && writes) {
      struct stat st;
      if (stat(loc.host.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          (st.st_mode & S_IWUSR) == 0) {
        return kAccessDenied;
      }
    }
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // no hang on a pipe or device
    flags |= mode.access == Access::read ? O_RDONLY
             : mode.access == Access::write ? O_WRONLY
                                            : O_RDWR;
    if (!exists) flags |= O_CREAT | O_EXCL;
    int opened;
    do {
      opened = open(loc.host.c_str(), flags, 0666);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return errno == ENOENT ? missing_code(loc) : host_code_from_errno(errno);
    UniqueFd fd(opened);
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kAccessDenied;
    int status = fcntl(fd.get(), F_GETFL);
    if (status >= 0) fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    if (HostCode code = take_lock(fd.get(), mode.access, mode.sharing); code != kOk) return code;
    // Locked; but the path may name another file by now (a replacement renamed over it
    // between the open and the lock). Then this one is nameless, and a change to it would
    // be lost: open the path again.
    struct stat named;
    if (stat(loc.host.c_str(), &named) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino) {
      continue;
    }
    if (exists && mode.if_exists == IfExists::replace && ftruncate(fd.get(), 0) != 0) {
      return host_code_from_errno(errno);
    }
    if (mode.sequential_no_cache) posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    *handle = add_handle(std::move(fd), mode.access, loc.host);
    return kOk;
  }
  return kSharingViolation;
}

HostCode PosixFiles::read_file(FileHandle handle, void* buffer, std::uint32_t count,
                               std::uint32_t* got) {
  assert(got != nullptr);
  *got = 0;
  OpenFile* file = find(handle);
  if (file == nullptr) return kInvalidHandle;
  if (file->access == Access::write) return kAccessDenied;
  char* at = static_cast<char*>(buffer);
  std::uint32_t total = 0;
  while (total < count) {
    ssize_t n = read(file->fd.get(), at + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *got = total;
      return host_code_from_errno(errno);
    }
    if (n == 0) break;
    total += static_cast<std::uint32_t>(n);
  }
  *got = total;
  return kOk;
}

namespace {

// Bytes a replacement takes between two starts of its writeback, and writebacks between
// two background syncs.
constexpr std::uint64_t kWritebackStep = std::uint64_t{1} << 20;
constexpr unsigned kWritebacksPerSync = 4;

}  // namespace

// Every kWritebackStep bytes the replacement's new data is handed to the disk (started, not
// waited for), and every few of those a sync runs in the background: the sync of the commit
// then finds nearly all of the file on the disk and waits only for the last steps. A failure
// is reported by the commit.
void PosixFiles::start_writeback(OpenFile* file, std::uint32_t bytes) {
  file->written_since_writeback += bytes;
  if (file->written_since_writeback < kWritebackStep) return;
  file->written_since_writeback = 0;
  ::sync_file_range(file->fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (++file->writebacks % kWritebacksPerSync != 0) return;
  if (file->sync == nullptr) file->sync = std::make_unique<DataSync>();
  file->sync->start(file->fd.get());
}

HostCode PosixFiles::write_file(FileHandle handle, const void* buffer, std::uint32_t count,
                                std::uint32_t* written) {
  assert(written != nullptr);
  *written = 0;
  OpenFile* file = find(handle);
  if (file == nullptr) return kInvalidHandle;
  if (file->access == Access::read) return kAccessDenied;
  const char* at = static_cast<const char*>(buffer);
  std::uint32_t total = 0;
  while (total < count) {
    ssize_t n = write(file->fd.get(), at + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error_number = errno;
      *written = total;
      // A full disk after some bytes: the short count tells the caller (who reports 112).
      const bool full = error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG;
      if (full && total > 0) return kOk;
      return host_code_from_errno(error_number);
    }
    if (n == 0) break;
    total += static_cast<std::uint32_t>(n);
  }
  *written = total;
  if (file->replacement) start_writeback(file, total);
  return kOk;
}

HostCode PosixFiles::seek_file(FileHandle handle, std::int64_t offset, SeekFrom from,
                               std::uint64_t* new_position) {
  OpenFile* file = find(handle);
  if (file == nullptr) return kInvalidHandle;
  int whence = from == SeekFrom::start ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
  off_t at = lseek(file->fd.get(), static_cast<off_t>(offset), whence);
  if (at < 0) return errno == EINVAL ? kNegativeSeek : host_code_from_errno(errno);
  if (new_position != nullptr) *new_position = static_cast<std::uint64_t>(at);
  return kOk;
}

HostCode PosixFiles::set_file_size(FileHandle handle, std::uint64_t size) {
  OpenFile* file = find(handle);
  if (file == nullptr) return kInvalidHandle;
  if (file->access == Access::read) return kAccessDenied;
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return kInvalidParameter;
  int result;
  do {
    result = ftruncate(file->fd.get(), static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? kOk : host_code_from_errno(errno);
}

HostCode PosixFiles::close_file(FileHandle handle) {
  auto it = files_.find(handle);
  if (it == files_.end()) return kInvalidHandle;
  if (it->second.sync != nullptr) it->second.sync->finish();
  const int fd = it->second.fd.release();
  files_.erase(it);
  // The descriptor is gone after close whatever it reports (Linux does not retry it).
  return close(fd) == 0 || errno == EINTR ? kOk : host_code_from_errno(errno);
}

HostCode PosixFiles::delete_file(const char* path) {
  Located loc;
  if (HostCode code = locate(path, &loc); code != kOk) return code;
  if (loc.kurv.names.empty()) return kAccessDenied;
  if (!loc.exists()) return missing_code(loc);
  struct stat st;
  if (lstat(loc.host.c_str(), &st) != 0) return host_code_from_errno(errno);
  if (S_ISDIR(st.st_mode)) return kAccessDenied;
  if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return kAccessDenied;
  if (unlink(loc.host.c_str()) != 0) return host_code_from_errno(errno);
  withdraw_pending_replacement(loc.host);
  return kOk;
}

HostCode PosixFiles::query_file_info(FileHandle handle, FileInfo* info) {
  assert(info != nullptr);
  OpenFile* file = find(handle);
  if (file == nullptr) return kInvalidHandle;
  struct stat st;
  if (fstat(file->fd.get(), &st) != 0) return host_code_from_errno(errno);
  std::vector<ExtendedAttribute> eas;
  if (HostCode code = read_extended_attributes(file->fd.get(), &eas); code != kOk) return code;
  dates_of(st, &info->write_date, &info->write_time);
  info->size = static_cast<std::uint64_t>(st.st_size);
  info->attributes = attributes_of(st, leaf_of(file->host_path));
  std::uint64_t list = ea_list_size(eas);
  info->ea_list_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(list, UINT32_MAX));
  return kOk;
}

HostCode PosixFiles::query_all_extended_attributes(FileHandle handle, std::uint8_t* buffer,
                                                   std::uint32_t size) {
  OpenFile* file = find(handle);
  if (file == nullptr) return kInvalidHandle;
  std::vector<ExtendedAttribute> eas;
  if (HostCode code = read_extended_attributes(file->fd.get(), &eas); code != kOk) return code;
  return write_ea_list(eas, buffer, size);
}

HostCode PosixFiles::set_file_dates(FileHandle handle, std::uint16_t write_date,
                                    std::uint16_t write_time) {
  OpenFile* file = find(handle);
  if (file == nullptr) return kInvalidHandle;
  if (!valid_date_time(write_date, write_time)) return kInvalidParameter;
  const CalendarTime t = unpack_date_time(write_date, write_time);
  struct tm local {};
  local.tm_year = t.year - 1900;
  local.tm_mon = t.month - 1;
  local.tm_mday = t.day;
  local.tm_hour = t.hour;
  local.tm_min = t.minute;
  local.tm_sec = t.second;
  local.tm_isdst = -1;  // whatever daylight saving time says for that day
  time_t seconds = mktime(&local);
  if (seconds == static_cast<time_t>(-1)) return kInvalidParameter;
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  return futimens(file->fd.get(), times) == 0 ? kOk : host_code_from_errno(errno);
}

HostCode PosixFiles::query_path_attributes(const char* path, std::uint16_t* attributes) {
  assert(attributes != nullptr);
  Located loc;
  if (HostCode code = locate(path, &loc); code != kOk) return code;
  if (!loc.exists()) return missing_code(loc);
  struct stat st;
  if (stat(loc.host.c_str(), &st) != 0) return host_code_from_errno(errno);
  *attributes = attributes_of(st, loc.kurv.names.empty() ? std::string{} : leaf_of(loc.host));
  return kOk;
}

HostCode PosixFiles::set_path_attributes(const char* path, std::uint16_t attributes) {
  Located loc;
  if (HostCode code = locate(path, &loc); code != kOk) return code;
  if (!loc.exists()) return missing_code(loc);
  struct stat st;
  if (stat(loc.host.c_str(), &st) != 0) return host_code_from_errno(errno);
  mode_t wanted = st.st_mode & 07777;
  if (attributes & kAttrReadOnly) {
    wanted &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  } else {
    wanted |= S_IWUSR;
  }
  if (wanted == (st.st_mode & 07777)) return kOk;
  return chmod(loc.host.c_str(), wanted) == 0 ? kOk : host_code_from_errno(errno);
}

HostCode PosixFiles::query_full_path(const char* path, char* out, std::size_t out_size) {
  assert(out != nullptr);
  Located loc;
  if (HostCode code = locate(path, &loc); code != kOk) return code;
  // The existing part of the path, with links and host spellings resolved, decides; two
  // names of one file therefore give one full path.
  const std::vector<std::string>& names = loc.kurv.names;
  std::string prefix = join_host(loc.folder, loc.host_names, loc.found);
  char resolved[PATH_MAX];
  std::string real = realpath(prefix.c_str(), resolved) != nullptr ? resolved : prefix;
  KurvPath full;
  if (!kurv_path_of_real(real, 0, &full)) {
    full.drive = loc.kurv.drive;
    full.names.assign(loc.host_names.begin(), loc.host_names.end());
  }
  full.names.insert(full.names.end(), names.begin() + static_cast<std::ptrdiff_t>(loc.found),
                    names.end());
  std::string text = kurv_path_text(full);
  if (text.size() > kMaxKurvPath || text.size() >= out_size) return kFilenameTooLong;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return kOk;
}

HostCode PosixFiles::find_first(const char* pattern, std::uint16_t attribute_filter,
                                SearchHandle* search, FindData* match) {
  assert(search != nullptr && match != nullptr);
  const PosixCodePage& page = posix_code_page();
  KurvPath kurv;
  if (HostCode code = parse_on_current(pattern, &kurv); code != kOk) return code;
  if (kurv.names.empty()) return kFileNotFound;
  const std::string wanted = kurv.names.back();
  kurv.names.pop_back();
  Located folder;
  if (HostCode code = locate_parsed(std::move(kurv), &folder); code != kOk) return code;
  if (!folder.exists()) return kPathNotFound;
  std::unique_ptr<DIR, FolderCloser> dir(opendir(folder.host.c_str()));
  if (!dir) return errno == ENOENT ? kPathNotFound : host_code_from_errno(errno);
  const std::uint16_t excluded = static_cast<std::uint16_t>(
      (kAttrHidden | kAttrSystem | kAttrDirectory) & ~attribute_filter);
  // A name without wildcards names one file, as a path does (posix_paths.cc): the entry
  // spelt exactly so, else the one entry that equals it without regard to case, else none.
  const bool plain = !has_wildcards(wanted, page.lead);
  std::vector<FindData> matches;
  std::size_t plain_entries = 0;  // entries that the plain name equals
  bool exact = false;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.size() > kMaxKurvName || has_backslash(name, page.lead)) continue;
    if (!wildcard_match(wanted, name, page.lead, page.upper)) continue;
    if (plain) {
      ++plain_entries;
      if (exact) continue;
      if (name == wanted) {
        exact = true;
        matches.clear();
      }
    }
    struct stat st;
    if (fstatat(dirfd(dir.get()), name.c_str(), &st, 0) != 0) continue;  // e.g. a dangling link
    FindData data;
    data.attributes = attributes_of(st, name);
    if (data.attributes & excluded) continue;
    dates_of(st, &data.write_date, &data.write_time);
    data.name_length = static_cast<std::uint8_t>(name.size());
    std::memcpy(data.name, name.c_str(), name.size() + 1);
    matches.push_back(data);
  }
  dir.reset();
  if (plain && !exact && plain_entries > 1) matches.clear();
  if (matches.empty()) return kFileNotFound;
  std::sort(matches.begin(), matches.end(),
            [](const FindData& a, const FindData& b) { return std::strcmp(a.name, b.name) < 0; });
  *match = matches.front();
  *search = next_search_++;
  searches_[*search] = {std::move(matches), 1};
  return kOk;
}

HostCode PosixFiles::find_next(SearchHandle search, FindData* match) {
  auto it = searches_.find(search);
  if (it == searches_.end()) return kInvalidHandle;
  Search& found = it->second;
  if (found.next >= found.matches.size()) return kNoMoreFiles;
  *match = found.matches[found.next++];
  return kOk;
}

HostCode PosixFiles::find_close(SearchHandle search) {
  return searches_.erase(search) != 0 ? kOk : kInvalidHandle;
}

HostCode PosixFiles::query_current_drive(std::uint16_t* drive, std::uint32_t* drive_map) {
  const PosixDrives& drives = posix_drives();
  *drive = static_cast<std::uint16_t>(drives.current_drive - 'A' + 1);
  std::uint32_t map = 0;
  for (int i = 0; i < 26; ++i) {
    if (!drives.drive_folder[i].empty()) map |= 1u << i;
  }
  *drive_map = map;
  return kOk;
}

HostCode PosixFiles::query_current_directory(std::uint16_t drive, char* buffer,
                                             std::size_t size) {
  const PosixDrives& drives = posix_drives();
  if (drive > 26) return kInvalidDrive;
  char letter = drive == 0 ? drives.current_drive : static_cast<char>('A' + drive - 1);
  if (drives.drive_folder[letter - 'A'].empty()) return kInvalidDrive;
  std::string text;  // another drive than the current one: its root
  if (letter == drives.current_drive) text = drives.current_directory;
  if (text.size() >= size) return kFilenameTooLong;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return kOk;
}

}  // namespace platform
