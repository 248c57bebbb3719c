// The POSIX host's file metadata as Kurv sees it.
//
// Attributes: read-only is the owner's missing write permission, hidden a name beginning
// with a dot, directory the file type, system any other file that is neither a directory nor
// a regular file (device, socket, pipe); regular files carry archive.
//
// Dates: the last-write time in local time, in the packed encodings (two-second steps).
//
// Extended attributes: the file's "user." attributes, named without that prefix, sorted by
// name so that two runs list them alike, critical flag 0 (POSIX has no such flag). A file
// system without them gives the empty list.
//
// Sharing: Kurv lets an opener say what others may do; here that becomes an
// open-file-description lock on the whole file, which conflicts with every other open of
// the file through this host, in this process or another. A read-only open that lets others
// read takes a shared lock; an open with write access takes an exclusive lock. A read-only
// open that lets others do nothing can only hold a shared lock (an exclusive lock needs
// write access), so it also refuses a file that another opener holds at that moment. A
// conflict is 32.
#include "platform/files/posix_metadata.h"

#include <fcntl.h>

#include <cerrno>
#include <ctime>

#include "platform/common/host_errno.h"
#include "platform/common/user_xattrs.h"

namespace platform {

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

HostCode read_extended_attributes(int fd, std::vector<ExtendedAttribute>* out) {
  std::vector<UserAttribute> attributes;
  out->clear();
  if (int error = read_user_attributes(fd, &attributes); error != 0) {
    return host_code_from_errno(error);
  }
  out->reserve(attributes.size());
  for (UserAttribute& attribute : attributes) {
    out->push_back({0, std::move(attribute.name), std::move(attribute.value)});
  }
  return kOk;
}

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
  return host_code_from_errno(error_number);
}

}  // namespace platform
