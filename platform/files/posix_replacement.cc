// The POSIX host's safe replacement of a whole file (create_replacement and
// commit_replacement), on the durable-replacement routine of common/durable_replace.h.
//
// The new file is made in the folder of the file that the path finally names, every
// symbolic link resolved, and renamed over that file, so a link keeps pointing at the
// result. A file with several names (hard links) is refused with 5 before anything is
// written: a rename would part it from its other names, which would keep the old bytes.
// The commit gives the new file the original's owner and group (a caller who is not root
// keeps its own where it may not give them), permissions, "user." extended attributes and
// times, and makes it durable before the rename; a failure before the rename leaves the
// original as it was and the new file under its temporary name, which the caller deletes.
// The original may stay open (and locked) across the rename.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/common/durable_replace.h"
#include "platform/common/host_errno.h"
#include "platform/files/posix_drives.h"
#include "platform/files/posix_file_service.h"
#include "platform/files/posix_metadata.h"
#include "platform/files/posix_paths.h"

namespace platform {

namespace {

// The temporary's name: hidden, and marked as the packer's.
constexpr char kTempPrefix[] = ".pack-";

// Whether a file may be replaced by a rename: a regular file, with one name only.
HostCode replaceable(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  if (st.st_nlink > 1) return kAccessDenied;
  return kOk;
}

}  // namespace

HostCode PosixFiles::create_replacement(const char* path, char* temp_path, std::size_t size,
                                        FileHandle* handle) {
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
    if (stat(target.c_str(), &st) != 0) return host_code_from_errno(errno);
    if (HostCode code = replaceable(st); code != kOk) return code;
  }
  const std::string parent = parent_of(target);
  KurvPath temp;
  if (!kurv_path_of_real(parent, loc.kurv.drive, &temp)) return kAccessDenied;
  temp.names.push_back(std::string(kTempPrefix) + "XXXXXX");
  std::string text = kurv_path_text(temp);
  if (text.size() > kMaxKurvPath || text.size() >= size) return kFilenameTooLong;
  UniqueFd folder;
  std::string name;
  UniqueFd fd;
  int error = durable::open_folder(parent.c_str(), &folder);
  if (error == 0) error = durable::create_temporary(folder.get(), kTempPrefix, &name, &fd);
  if (error != 0) return error == ENOENT ? kPathNotFound : host_code_from_errno(error);
  const std::string host = (parent == "/" ? std::string{} : parent) + "/" + name;
  temp.names.back() = name;
  text = kurv_path_text(temp);
  // The Kurv path handed out must name the new file again (for the commit and the delete).
  Located check;
  HostCode code = locate(text.c_str(), &check);
  if (code == kOk && check.host != host) code = kAccessDenied;
  if (code == kOk) code = take_lock(fd.get(), Access::read_write, Sharing::others_may_nothing);
  if (code != kOk) {
    durable::remove_temporary(folder.get(), name.c_str());
    return code;
  }
  std::memcpy(temp_path, text.c_str(), text.size() + 1);
  *handle = add_handle(std::move(fd), Access::read_write, host);
  return kOk;
}

HostCode PosixFiles::commit_replacement(FileHandle handle, const char* temp_path,
                                        const char* path) {
  OpenFile* file = find(handle);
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
  const std::string parent = parent_of(target);
  if (parent != parent_of(file->host_path)) return kAccessDenied;
  UniqueFd folder;
  if (int error = durable::open_folder(parent.c_str(), &folder); error != 0) {
    return host_code_from_errno(error);
  }
  const std::string temp_name = leaf_of(file->host_path);
  const std::string target_name = leaf_of(target);
  durable::Commit commit;
  commit.folder = folder.get();
  commit.temp_name = temp_name.c_str();
  commit.target_name = target_name.c_str();
  commit.fd = file->fd.get();
  commit.original = located.exists() ? durable::Original::required : durable::Original::none;
  commit.carry = durable::kCarryOwner | durable::kCarryMode | durable::kCarryUserAttributes |
                 durable::kCarryTimes;
  commit.refuse_several_names = true;
  commit.mode_without_original = static_cast<int>(posix_drives().create_mode);
  // The caller holds the handle and deletes the temporary after a failure.
  commit.keep_temporary_on_failure = true;
  if (int error = durable::commit(commit); error != 0) return host_code_from_errno(error);
  file->host_path = target;
  return kOk;
}

}  // namespace platform
