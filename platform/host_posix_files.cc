// The POSIX host's files and directories.
//
// Paths: a Kurv path is read into a drive and names (host_names.cc), "." and ".." already
// applied, so a path can never climb out of its drive's folder by name. The names are then
// found under the drive's folder: the path as written when it exists, else name by name,
// each name exactly when it exists and otherwise the folder entry that equals it without
// regard to case (the first in byte order when several do). Names that exist nowhere are
// kept as written, so a new file gets the name it was given.
//
// Sharing: Kurv lets an opener say what others may do; here that becomes an
// open-file-description lock on the whole file, which conflicts with every other open of
// the file through this host, in this process or another. A read-only open that lets others
// read takes a shared lock; an open with write access takes an exclusive lock. A read-only
// open that lets others do nothing can only hold a shared lock (an exclusive lock needs
// write access), so it also refuses a file that another opener holds at that moment. A
// conflict is 32. A file to be replaced is opened without truncation, locked, and only then
// cut to 0 bytes, so a file that another open holds is never emptied.
//
// Attributes: read-only is the owner's missing write permission, hidden a name beginning
// with a dot, directory the file type, system any other file that is neither a directory nor
// a regular file (device, socket, pipe); regular files carry archive. Kurv refuses to write
// or delete a read-only file, and so does this host, whatever the process's privileges.
//
// Dates: the last-write time in local time, in the packed encodings (two-second steps).
//
// Extended attributes: the file's "user." attributes, named without that prefix, sorted by
// name so that two runs list them alike, critical flag 0 (POSIX has no such flag). A file
// system without them gives the empty list.
//
// Replacement: the new file is made in the folder of the file that the path finally names,
// every symbolic link resolved, and renamed over that file, so a link keeps pointing at the
// result. A file with several names (hard links) is refused with 5 before anything is
// written: a rename would part it from its other names, which would keep the old bytes.
// The commit gives the new file the original's owner and group (a caller who is not root
// keeps its own where it may not give them), permissions, "user." extended attributes and
// times, and makes it durable before the rename; a failure before the rename leaves the
// original as it was. The original may stay open (and locked) across the rename.
//
// Searches read the whole folder at find_first and sort the matches by name, so a run sees
// the same order every time and a file created during the run does not appear in it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "platform/host_posix_config.h"
#include "platform/posix_host.h"

namespace platform {

namespace {

static_assert(sizeof(off_t) == 8, "files beyond 2 GB need a 64-bit off_t");

// A Kurv path found on the host.
struct Located {
  KurvPath kurv;                     // drive and names as parsed
  std::string folder;                // the drive's host folder
  std::vector<std::string> host_names;  // host names of the first `found` names
  std::size_t found = 0;             // how many of the names exist
  std::string host;                  // host path: found names, then the rest as written

  bool exists() const { return found == kurv.names.size(); }
};

std::string join_host(const std::string& folder, const std::vector<std::string>& names,
                      std::size_t count) {
  std::string path = folder == "/" ? std::string{} : folder;
  for (std::size_t i = 0; i < count; ++i) {
    path += '/';
    path += names[i];
  }
  return path.empty() ? std::string("/") : path;
}

// The entry of folder that equals name without regard to case; "" when none does.
std::string find_folder_entry(const std::string& folder, const std::string& name) {
  const PosixHostConfig& config = posix_config();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::string best;
  while (dirent* entry = readdir(dir)) {
    std::string_view candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (!same_name(candidate, name, config.lead, config.upper)) continue;
    if (best.empty() || candidate < best) best = std::string(candidate);
  }
  closedir(dir);
  return best;
}

HostCode locate_parsed(KurvPath kurv, Located* out) {
  const PosixHostConfig& config = posix_config();
  Located loc;
  loc.kurv = std::move(kurv);
  loc.folder = config.drive_folder[loc.kurv.drive - 'A'];
  if (loc.folder.empty()) return kInvalidDrive;
  const std::vector<std::string>& names = loc.kurv.names;
  struct stat st;
  std::string exact = join_host(loc.folder, names, names.size());
  if (exact.size() >= PATH_MAX) return kFilenameTooLong;
  if (stat(exact.c_str(), &st) == 0) {
    loc.host_names = names;
    loc.found = names.size();
  } else {
    std::string current = loc.folder;
    for (const std::string& name : names) {
      std::string candidate = join_host(current, {name}, 1);
      std::string host_name = name;
      if (stat(candidate.c_str(), &st) != 0) {
        host_name = find_folder_entry(current, name);
        if (host_name.empty()) break;
        candidate = join_host(current, {host_name}, 1);
      }
      loc.host_names.push_back(host_name);
      current = candidate;
      ++loc.found;
    }
  }
  std::vector<std::string> all = loc.host_names;
  all.insert(all.end(), names.begin() + static_cast<std::ptrdiff_t>(loc.found), names.end());
  loc.host = join_host(loc.folder, all, all.size());
  if (loc.host.size() >= PATH_MAX) return kFilenameTooLong;
  *out = std::move(loc);
  return kOk;
}

// Parses a path against the configured lead bytes, current drive and current directory.
HostCode parse_on_current(const char* path, KurvPath* out) {
  const PosixHostConfig& config = posix_config();
  return parse_kurv_path(path, config.lead, config.current_drive, config.current_directory,
                         out);
}

HostCode locate(const char* path, Located* out) {
  assert(path != nullptr);
  KurvPath kurv;
  if (HostCode code = parse_on_current(path, &kurv); code != kOk) return code;
  return locate_parsed(std::move(kurv), out);
}

std::string parent_of(const std::string& host) {
  std::size_t slash = host.find_last_of('/');
  if (slash == 0 || slash == std::string::npos) return "/";
  return host.substr(0, slash);
}

std::string leaf_of(const std::string& host) {
  std::size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// The Kurv path of a host path without links in it, on the drive whose folder holds it: the
// preferred drive ('A' to 'Z', 0 for none) when its folder does, else the drive with the
// longest such folder. False when no drive's folder holds it.
bool kurv_path_of_real(const std::string& real, char preferred, KurvPath* out) {
  const PosixHostConfig& config = posix_config();
  // The rest of real below folder, or false when folder does not hold it.
  auto below = [&real](const std::string& folder, std::string* rest) {
    if (folder == "/") {
      *rest = real.substr(1);
    } else if (real == folder) {
      rest->clear();
    } else if (real.size() > folder.size() && real.compare(0, folder.size(), folder) == 0 &&
               real[folder.size()] == '/') {
      *rest = real.substr(folder.size() + 1);
    } else {
      return false;
    }
    return true;
  };
  int chosen = -1;
  std::string rest;
  if (preferred >= 'A' && preferred <= 'Z' && !config.drive_folder[preferred - 'A'].empty() &&
      below(config.drive_folder[preferred - 'A'], &rest)) {
    chosen = preferred - 'A';
  } else {
    std::size_t best = 0;
    for (int i = 0; i < 26; ++i) {
      const std::string& folder = config.drive_folder[i];
      std::string candidate;
      if (folder.empty() || (chosen >= 0 && folder.size() <= best)) continue;
      if (!below(folder, &candidate)) continue;
      chosen = i;
      best = folder.size();
      rest = std::move(candidate);
    }
  }
  if (chosen < 0) return false;
  out->drive = static_cast<char>('A' + chosen);
  out->names.clear();
  for (std::size_t start = 0; start < rest.size();) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    if (slash > start) out->names.push_back(rest.substr(start, slash - start));
    start = slash + 1;
  }
  return true;
}

// The code for a path that does not exist: 2 when its folder exists, else 3.
HostCode missing_code(const Located& loc) {
  struct stat st;
  if (loc.found + 1 >= loc.kurv.names.size() && stat(parent_of(loc.host).c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    return kFileNotFound;
  }
  return kPathNotFound;
}

std::uint16_t attributes_of(const struct stat& st, const std::string& name) {
  std::uint16_t attributes = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    attributes |= kAttrArchive;
  } else {
    attributes |= kAttrSystem;
  }
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') attributes |= kAttrHidden;
  return attributes;
}

void dates_of(const struct stat& st, std::uint16_t* date, std::uint16_t* packed_time) {
  struct tm local {};
  time_t seconds = st.st_mtim.tv_sec;
  CalendarTime t;
  if (localtime_r(&seconds, &local) != nullptr) {
    t = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
         local.tm_hour, local.tm_min, local.tm_sec};
  }
  pack_date_time(t, date, packed_time);
}

// Reads the file's "user." extended attributes, sorted by name.
HostCode read_extended_attributes(int fd, std::vector<ExtendedAttribute>* out) {
  static constexpr char kPrefix[] = "user.";
  static constexpr std::size_t kPrefixLength = sizeof(kPrefix) - 1;
  // A list or value that changes between the size query and the read is read again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    out->clear();
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP || errno == ENOSYS) return kOk;
      return posix_error(errno);
    }
    if (size == 0) return kOk;
    std::vector<char> names(static_cast<std::size_t>(size));
    size = flistxattr(fd, names.data(), names.size());
    if (size < 0) {
      if (errno == ERANGE) continue;
      return posix_error(errno);
    }
    bool changed = false;
    for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
      const char* name = names.data() + at;
      std::size_t length = strnlen(name, static_cast<std::size_t>(size) - at);
      at += length + 1;
      if (length <= kPrefixLength || std::strncmp(name, kPrefix, kPrefixLength) != 0) continue;
      ssize_t value_size = fgetxattr(fd, name, nullptr, 0);
      if (value_size < 0) {
        if (errno == ENODATA) continue;  // removed since the list was read
        return posix_error(errno);
      }
      std::string value(static_cast<std::size_t>(value_size), '\0');
      ssize_t got = value_size == 0 ? 0 : fgetxattr(fd, name, value.data(), value.size());
      if (got < 0) {
        if (errno == ENODATA) continue;
        if (errno == ERANGE) {
          changed = true;
          break;
        }
        return posix_error(errno);
      }
      value.resize(static_cast<std::size_t>(got));
      out->push_back({std::string(name + kPrefixLength, length - kPrefixLength),
                      std::move(value), false});
    }
    if (changed) continue;
    std::sort(out->begin(), out->end(),
              [](const ExtendedAttribute& a, const ExtendedAttribute& b) { return a.name < b.name; });
    return kOk;
  }
  return kGeneralFailure;
}

struct PosixFile {
  int fd = -1;
  Access access = Access::read;
  std::string host_path;
};

// Takes the lock that stands for the open's sharing mode; see the essay above.
HostCode take_lock(int fd, Access access, Sharing sharing) {
  struct flock lock {};
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file, however long it grows
  lock.l_pid = 0;
  if (access == Access::read && sharing == Sharing::others_may_nothing) {
    struct flock probe = lock;
    probe.l_type = F_WRLCK;
    if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
      return kSharingViolation;
    }
  }
  lock.l_type = access == Access::read ? F_RDLCK : F_WRLCK;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return kOk;
  const int error_number = errno;
  if (error_number == EAGAIN || error_number == EACCES) return kSharingViolation;
  // A file system without such locks: the file is used unlocked.
  if (error_number == EINVAL || error_number == ENOLCK || error_number == EOPNOTSUPP ||
      error_number == ENOSYS) {
    return kOk;
  }
  return posix_error(error_number);
}

void close_quietly(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

// The host path of the file that a located path finally names: every link resolved. For a
// file that does not exist yet, its folder resolved and the name as written.
HostCode resolve_target(const Located& loc, std::string* target) {
  char resolved[PATH_MAX];
  if (loc.exists()) {
    if (realpath(loc.host.c_str(), resolved) == nullptr) return posix_error(errno);
    *target = resolved;
    return kOk;
  }
  if (realpath(parent_of(loc.host).c_str(), resolved) == nullptr) return posix_error(errno);
  const std::string folder = resolved;
  *target = (folder == "/" ? std::string{} : folder) + "/" + leaf_of(loc.host);
  if (target->size() >= PATH_MAX) return kFilenameTooLong;
  return kOk;
}

// Whether a file may be replaced by a rename: a regular file, with one name only. A rename
// would cut a file of several names (hard links) off its other names, which would keep the
// old contents; such a file is refused before anything is written.
HostCode replaceable(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  if (st.st_nlink > 1) return kAccessDenied;
  return kOk;
}

// Gives the replacement `to` what the original `from` has besides its bytes: owner and
// group, permissions, "user." extended attributes and times. Any failure is returned before
// the rename, so the original stays as it was; only an owner that a caller who is not root
// may not give is left out (the replacement then keeps the caller's, and the permissions).
HostCode take_over_metadata(int from, int to) {
  struct stat st;
  if (fstat(from, &st) != 0) return posix_error(errno);
  if (HostCode code = replaceable(st); code != kOk) return code;
  // Owner first: a change of owner clears the set-user-ID and set-group-ID bits.
  if (fchown(to, st.st_uid, st.st_gid) != 0) {
    if (errno != EPERM || geteuid() == 0) return posix_error(errno);
    // The group alone may still be one of the caller's.
    if (fchown(to, static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM) {
      return posix_error(errno);
    }
  }
  if (fchmod(to, st.st_mode & 07777) != 0) return posix_error(errno);
  std::vector<ExtendedAttribute> eas;
  if (HostCode code = read_extended_attributes(from, &eas); code != kOk) return code;
  for (const ExtendedAttribute& ea : eas) {
    const std::string name = "user." + ea.name;
    if (fsetxattr(to, name.c_str(), ea.value.data(), ea.value.size(), 0) != 0) {
      return posix_error(errno);
    }
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (futimens(to, times) != 0) return posix_error(errno);
  return kOk;
}

class PosixFiles final : public FileService {
 public:
  HostCode open_file(const char* path, const OpenMode& mode, FileHandle* handle) override {
    assert(handle != nullptr);
    Located loc;
    if (HostCode code = locate(path, &loc); code != kOk) return code;
    if (loc.kurv.names.empty()) return kAccessDenied;
    const bool exists = loc.exists();
    if (exists && mode.if_exists == IfExists::fail) return kFileExists;
    if (!exists && mode.if_missing == IfMissing::fail) return missing_code(loc);
    const bool writes = mode.access != Access::read;
    if (exists && writes) {
      struct stat st;
      if (stat(loc.host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
        return kAccessDenied;
      }
    }
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // no hang on a pipe or device
    flags |= mode.access == Access::read ? O_RDONLY
             : mode.access == Access::write ? O_WRONLY
                                            : O_RDWR;
    if (!exists) flags |= O_CREAT | O_EXCL;
    int fd;
    do {
      fd = open(loc.host.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT ? missing_code(loc) : posix_error(errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close_quietly(fd);
      return kAccessDenied;
    }
    int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    if (HostCode code = take_lock(fd, mode.access, mode.sharing); code != kOk) {
      close_quietly(fd);
      return code;
    }
    if (exists && mode.if_exists == IfExists::replace && ftruncate(fd, 0) != 0) {
      const int error_number = errno;
      close_quietly(fd);
      return posix_error(error_number);
    }
    if (mode.sequential_no_cache) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    *handle = add_handle(fd, mode.access, loc.host);
    return kOk;
  }

  HostCode read_file(FileHandle handle, void* buffer, std::uint32_t count,
                     std::uint32_t* got) override {
    assert(got != nullptr);
    *got = 0;
    PosixFile* file = find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (file->access == Access::write) return kAccessDenied;
    char* at = static_cast<char*>(buffer);
    std::uint32_t total = 0;
    while (total < count) {
      ssize_t n = read(file->fd, at + total, count - total);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *got = total;
        return posix_error(errno);
      }
      if (n == 0) break;
      total += static_cast<std::uint32_t>(n);
    }
    *got = total;
    return kOk;
  }

  HostCode write_file(FileHandle handle, const void* buffer, std::uint32_t count,
                      std::uint32_t* written) override {
    assert(written != nullptr);
    *written = 0;
    PosixFile* file = find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (file->access == Access::read) return kAccessDenied;
    const char* at = static_cast<const char*>(buffer);
    std::uint32_t total = 0;
    while (total < count) {
      ssize_t n = write(file->fd, at + total, count - total);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error_number = errno;
        *written = total;
        // A full disk after some bytes: the short count tells the caller (who reports 112).
        const bool full = error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG;
        if (full && total > 0) return kOk;
        return posix_error(error_number);
      }
      if (n == 0) break;
      total += static_cast<std::uint32_t>(n);
    }
    *written = total;
    return kOk;
  }

  HostCode seek_file(FileHandle handle, std::int64_t offset, SeekFrom from,
                     std::uint64_t* new_position) override {
    PosixFile* file = find(handle);
    if (file == nullptr) return kInvalidHandle;
    int whence = from == SeekFrom::start ? SEEK_SET : from == SeekFrom::current ? SEEK_CUR : SEEK_END;
    off_t at = lseek(file->fd, static_cast<off_t>(offset), whence);
    if (at < 0) return errno == EINVAL ? kNegativeSeek : posix_error(errno);
    if (new_position != nullptr) *new_position = static_cast<std::uint64_t>(at);
    return kOk;
  }

  HostCode set_file_size(FileHandle handle, std::uint64_t size) override {
    PosixFile* file = find(handle);
    if (file == nullptr) return kInvalidHandle;
    if (file->access == Access::read) return kAccessDenied;
    if (size > static_cast<std::uint64_t>(INT64_MAX)) return kInvalidParameter;
    int result;
    do {
      result = ftruncate(file->fd, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? kOk : posix_error(errno);
  }

  HostCode close_file(FileHandle handle) override {
    auto it = files_.find(handle);
    if (it == files_.end()) return kInvalidHandle;
    int fd = it->second.fd;
    files_.erase(it);
    // The descriptor is gone after close whatever it reports (Linux does not retry it).
    return close(fd) == 0 || errno == EINTR ? kOk : posix_error(errno);
  }

  HostCode delete_file(const char* path) override {
    Located loc;
    if (HostCode code = locate(path, &loc); code != kOk) return code;
    if (loc.kurv.names.empty()) return kAccessDenied;
    if (!loc.exists()) return missing_code(loc);
    struct stat st;
    if (lstat(loc.host.c_str(), &st) != 0) return posix_error(errno);
    if (S_ISDIR(st.st_mode)) return kAccessDenied;
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return kAccessDenied;
    return unlink(loc.host.c_str()) == 0 ? kOk : posix_error(errno);
  }

  HostCode query_file_info(FileHandle handle, FileInfo* info) override {
    assert(info != nullptr);
    PosixFile* file = find(handle);
    if (file == nullptr) return kInvalidHandle;
    struct stat st;
    if (fstat(file->fd, &st) != 0) return posix_error(errno);
    std::vector<ExtendedAttribute> eas;
    if (HostCode code = read_extended_attributes(file->fd, &eas); code != kOk) return code;
    dates_of(st, &info->write_date, &info->write_time);
    info->size = static_cast<std::uint64_t>(st.st_size);
    info->attributes = attributes_of(st, leaf_of(file->host_path));
    std::uint64_t list = ea_list_size(eas);
    info->ea_list_size =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(list, UINT32_MAX));
    return kOk;
  }

  HostCode query_all_extended_attributes(FileHandle handle, std::uint8_t* buffer,
                                         std::uint32_t size) override {
    PosixFile* file = find(handle);
    if (file == nullptr) return kInvalidHandle;
    std::vector<ExtendedAttribute> eas;
    if (HostCode code = read_extended_attributes(file->fd, &eas); code != kOk) return code;
    return write_ea_list(eas, buffer, size);
  }

  HostCode set_file_dates(FileHandle handle, std::uint16_t write_date,
                          std::uint16_t write_time) override {
    PosixFile* file = find(handle);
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
    return futimens(file->fd, times) == 0 ? kOk : posix_error(errno);
  }

  HostCode query_path_attributes(const char* path, std::uint16_t* attributes) override {
    assert(attributes != nullptr);
    Located loc;
    if (HostCode code = locate(path, &loc); code != kOk) return code;
    if (!loc.exists()) return missing_code(loc);
    struct stat st;
    if (stat(loc.host.c_str(), &st) != 0) return posix_error(errno);
    *attributes = attributes_of(st, loc.kurv.names.empty() ? std::string{} : leaf_of(loc.host));
    return kOk;
  }

  HostCode set_path_attributes(const char* path, std::uint16_t attributes) override {
    Located loc;
    if (HostCode code = locate(path, &loc); code != kOk) return code;
    if (!loc.exists()) return missing_code(loc);
    struct stat st;
    if (stat(loc.host.c_str(), &st) != 0) return posix_error(errno);
    mode_t wanted = st.st_mode & 07777;
    if (attributes & kAttrReadOnly) {
      wanted &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    } else {
      wanted |= S_IWUSR;
    }
    if (wanted == (st.st_mode & 07777)) return kOk;
    return chmod(loc.host.c_str(), wanted) == 0 ? kOk : posix_error(errno);
  }

  HostCode query_full_path(const char* path, char* out, std::size_t out_size) override {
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

  HostCode find_first(const char* pattern, std::uint16_t attribute_filter, SearchHandle* search,
                      FindData* match) override {
    assert(search != nullptr && match != nullptr);
    const PosixHostConfig& config = posix_config();
    KurvPath kurv;
    if (HostCode code = parse_on_current(pattern, &kurv); code != kOk) return code;
    if (kurv.names.empty()) return kFileNotFound;
    const std::string wanted = kurv.names.back();
    kurv.names.pop_back();
    Located folder;
    if (HostCode code = locate_parsed(std::move(kurv), &folder); code != kOk) return code;
    if (!folder.exists()) return kPathNotFound;
    DIR* dir = opendir(folder.host.c_str());
    if (dir == nullptr) return errno == ENOENT ? kPathNotFound : posix_error(errno);
    const std::uint16_t excluded = static_cast<std::uint16_t>(
        (kAttrHidden | kAttrSystem | kAttrDirectory) & ~attribute_filter);
    std::vector<FindData> matches;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name.size() > kMaxKurvName || has_backslash(name, config.lead)) continue;
      if (!wildcard_match(wanted, name, config.lead, config.upper)) continue;
      struct stat st;
      if (fstatat(dirfd(dir), name.c_str(), &st, 0) != 0) continue;  // e.g. a dangling link
      FindData data;
      data.attributes = attributes_of(st, name);
      if (data.attributes & excluded) continue;
      dates_of(st, &data.write_date, &data.write_time);
      data.name_length = static_cast<std::uint8_t>(name.size());
      std::memcpy(data.name, name.c_str(), name.size() + 1);
      matches.push_back(data);
    }
    closedir(dir);
    if (matches.empty()) return kFileNotFound;
    std::sort(matches.begin(), matches.end(),
              [](const FindData& a, const FindData& b) { return std::strcmp(a.name, b.name) < 0; });
    *match = matches.front();
    *search = next_search_++;
    searches_[*search] = {std::move(matches), 1};
    return kOk;
  }

  HostCode find_next(SearchHandle search, FindData* match) override {
    auto it = searches_.find(search);
    if (it == searches_.end()) return kInvalidHandle;
    Search& found = it->second;
    if (found.next >= found.matches.size()) return kNoMoreFiles;
    *match = found.matches[found.next++];
    return kOk;
  }

  HostCode find_close(SearchHandle search) override {
    return searches_.erase(search) != 0 ? kOk : kInvalidHandle;
  }

  HostCode query_current_drive(std::uint16_t* drive, std::uint32_t* drive_map) override {
    const PosixHostConfig& config = posix_config();
    *drive = static_cast<std::uint16_t>(config.current_drive - 'A' + 1);
    std::uint32_t map = 0;
    for (int i = 0; i < 26; ++i) {
      if (!config.drive_folder[i].empty()) map |= 1u << i;
    }
    *drive_map = map;
    return kOk;
  }

  HostCode query_current_directory(std::uint16_t drive, char* buffer, std::size_t size) override {
    const PosixHostConfig& config = posix_config();
    if (drive > 26) return kInvalidDrive;
    char letter = drive == 0 ? config.current_drive : static_cast<char>('A' + drive - 1);
    if (config.drive_folder[letter - 'A'].empty()) return kInvalidDrive;
    std::string text;  // another drive than the current one: its root
    if (letter == config.current_drive) text = config.current_directory;
    if (text.size() >= size) return kFilenameTooLong;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return kOk;
  }

  HostCode create_replacement(const char* path, char* temp_path, std::size_t size,
                              FileHandle* handle) override {
    static constexpr char kTempName[] = ".pack-XXXXXX";
    Located loc;
    if (HostCode code = locate(path, &loc); code != kOk) return code;
    if (loc.kurv.names.empty()) return kAccessDenied;
    if (loc.found + 1 < loc.kurv.names.size()) return kPathNotFound;
    // The replacement goes beside the file that the path finally names, links resolved, so
    // that the rename lands on that file and not on a link to it.
    std::string target;
    if (HostCode code = resolve_target(loc, &target); code != kOk) return code;
    if (loc.exists()) {
      struct stat st;
      if (stat(target.c_str(), &st) != 0) return posix_error(errno);
      if (HostCode code = replaceable(st); code != kOk) return code;
    }
    const std::string parent = parent_of(target);
    KurvPath temp;
    if (!kurv_path_of_real(parent, loc.kurv.drive, &temp)) return kAccessDenied;
    temp.names.push_back(kTempName);
    std::string text = kurv_path_text(temp);
    if (text.size() > kMaxKurvPath || text.size() >= size) return kFilenameTooLong;
    std::string host = (parent == "/" ? std::string{} : parent) + "/" + kTempName;
    std::vector<char> name(host.begin(), host.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? kPathNotFound : posix_error(errno);
    host.assign(name.data());
    temp.names.back() = leaf_of(host);
    text = kurv_path_text(temp);
    // The Kurv path handed out must name the new file again (for the commit and the delete).
    Located check;
    HostCode code = locate(text.c_str(), &check);
    if (code == kOk && check.host != host) code = kAccessDenied;
    if (code == kOk) code = take_lock(fd, Access::read_write, Sharing::others_may_nothing);
    if (code != kOk) {
      close_quietly(fd);
      unlink(host.c_str());
      return code;
    }
    std::memcpy(temp_path, text.c_str(), text.size() + 1);
    *handle = add_handle(fd, Access::read_write, host);
    return kOk;
  }

  HostCode commit_replacement(FileHandle handle, const char* temp_path,
                              const char* path) override {
    PosixFile* file = find(handle);
    if (file == nullptr) return kInvalidHandle;
    Located temp;
    if (HostCode code = locate(temp_path, &temp); code != kOk) return code;
    if (temp.host != file->host_path) return kInvalidParameter;
    Located located;
    if (HostCode code = locate(path, &located); code != kOk) return code;
    if (located.kurv.names.empty()) return kAccessDenied;
    if (!located.exists() && missing_code(located) != kFileNotFound) return kPathNotFound;
    std::string target;
    if (HostCode code = resolve_target(located, &target); code != kOk) return code;
    // A link turned elsewhere since the replacement was made: a rename would not be one step.
    if (parent_of(target) != parent_of(file->host_path)) return kAccessDenied;
    if (located.exists()) {
      int original;
      do {
        original = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      } while (original < 0 && errno == EINTR);
      if (original < 0) return posix_error(errno);
      HostCode code = take_over_metadata(original, file->fd);
      close_quietly(original);
      if (code != kOk) return code;
    } else if (fchmod(file->fd, static_cast<mode_t>(posix_config().create_mode)) != 0) {
      return posix_error(errno);
    }
    if (fsync(file->fd) != 0) return posix_error(errno);
    if (rename(file->host_path.c_str(), target.c_str()) != 0) return posix_error(errno);
    file->host_path = target;
    // The rename itself is durable once the folder is.
    int folder = open(parent_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      fsync(folder);
      close(folder);
    }
    return kOk;
  }

 private:
  struct Search {
    std::vector<FindData> matches;
    std::size_t next = 0;
  };

  PosixFile* find(FileHandle handle) {
    auto it = files_.find(handle);
    return it == files_.end() ? nullptr : &it->second;
  }

  FileHandle add_handle(int fd, Access access, const std::string& host_path) {
    FileHandle handle = next_file_++;
    files_[handle] = {fd, access, host_path};
    return handle;
  }

  std::map<FileHandle, PosixFile> files_;
  FileHandle next_file_ = 1;
  std::map<SearchHandle, Search> searches_;
  SearchHandle next_search_ = 1;
};

PosixFiles file_service;

}  // namespace

FileService* posix_file_service() { return &file_service; }

HostCode posix_set_extended_attribute(const char* path, const char* name, const void* value,
                                      std::size_t size) {
  Located loc;
  if (HostCode code = locate(path, &loc); code != kOk) return code;
  if (!loc.exists()) return missing_code(loc);
  const std::string full = std::string("user.") + name;
  return setxattr(loc.host.c_str(), full.c_str(), value, size, 0) == 0 ? kOk : posix_error(errno);
}

}  // namespace platform
