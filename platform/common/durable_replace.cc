// Durable replacement of a file (see durable_replace.h): the temporary beside the target,
// what it takes over from the original, fsync, the rename, the folder's fsync, and the
// removal of the temporary after a failure. This is the only place in the host layer that
// syncs and renames a file.
//
// Every system call goes through the table of durable_calls.h, so that a test can make any
// one of them fail.
#include "platform/common/durable_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/common/durable_calls.h"
#include "platform/common/user_xattrs.h"

namespace platform::durable {

// Each entry calls the system's function (an entry of our own, so that a program that never
// replaces a file never binds these calls).
const DurableCalls kSystemDurableCalls = {
    [](int folder, const char* name, int flags, mode_t mode) {
      return ::openat(folder, name, flags, mode);
    },
    [](int folder, const char* name, struct stat* st, int flags) {
      return ::fstatat(folder, name, st, flags);
    },
    [](int fd, struct stat* st) { return ::fstat(fd, st); },
    [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
    [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    [](int fd, const char* name, const void* value, std::size_t size, int flags) {
      return ::fsetxattr(fd, name, value, size, flags);
    },
    [](int fd, const struct timespec times[2]) { return ::futimens(fd, times); },
    [](int fd) { return ::fsync(fd); },
    [](int fd) { return ::close(fd); },
    [](int from_folder, const char* from, int to_folder, const char* to) {
      return ::renameat(from_folder, from, to_folder, to);
    },
    [](int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
      return ::renameat2(from_folder, from, to_folder, to, flags);
    },
    [](int from_folder, const char* from, int to_folder, const char* to, int flags) {
      return ::linkat(from_folder, from, to_folder, to, flags);
    },
    [](int folder, const char* name, int flags) { return ::unlinkat(folder, name, flags); },
};

DurableCalls durable_calls = kSystemDurableCalls;

namespace {

// Six letters or digits for a temporary's name, different on every call: a counter mixed
// with the process and the clock (splitmix64), so that processes side by side rarely meet.
std::string random_suffix() {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::uint64_t counter = 0;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                    static_cast<std::uint64_t>(now.tv_nsec) ^
                    (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
                    (++counter * 0x9E3779B97F4A7C15ull);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  std::string suffix(6, 'X');
  for (char& c : suffix) {
    c = kChars[x % 62];
    x /= 62;
  }
  return suffix;
}

// Gives the temporary what it takes over from the original st (opened as original when
// its extended attributes are carried). Owner first: a change of owner clears the
// set-user-ID and set-group-ID bits, which the permissions then put back. A caller who is
// not root and may not give the owner keeps its own (and tries the group alone, which may
// still be one of its groups); every other failure fails the commit.
int take_over(const Commit& c, const struct stat& st, int original) {
  if (c.carry & kCarryOwner) {
    if (durable_calls.fchown(c.fd, st.st_uid, st.st_gid) != 0) {
      if (errno != EPERM || ::geteuid() == 0) return errno;
      if (durable_calls.fchown(c.fd, static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM) {
        return errno;
      }
    }
  }
  if ((c.carry & kCarryMode) && durable_calls.fchmod(c.fd, st.st_mode & 07777) != 0) {
    return errno;
  }
  if (c.carry & kCarryUserAttributes) {
    std::vector<UserAttribute> attributes;
    if (int error = read_user_attributes(original, &attributes); error != 0) return error;
    for (const UserAttribute& attribute : attributes) {
      const std::string name = "user." + attribute.name;
      if (durable_calls.fsetxattr(c.fd, name.c_str(), attribute.value.data(),
                                  attribute.value.size(), 0) != 0) {
        return errno;
      }
    }
  }
  if (c.carry & kCarryTimes) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (durable_calls.futimens(c.fd, times) != 0) return errno;
  }
  return 0;
}

// Looks at the original and gives the temporary what it takes over from it, or the mode of
// a new file when there is none.
int prepare(const Commit& c) {
  bool found = false;
  struct stat st {};
  UniqueFd original;
  if (c.original != Original::none) {
    if (c.carry & kCarryUserAttributes) {
      // Its extended attributes are read through a descriptor of its own.
      int fd;
      do {
        fd = durable_calls.openat(c.folder, c.target_name,
                                  O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
      } while (fd < 0 && errno == EINTR);
      original.reset(fd);
      found = original && durable_calls.fstat(original.get(), &st) == 0;
    } else {
      found = durable_calls.fstatat(c.folder, c.target_name, &st, 0) == 0;
    }
    if (!found && c.original == Original::required) return errno;
  }
  if (!found) {
    if (c.mode_without_original >= 0 &&
        durable_calls.fchmod(c.fd, static_cast<mode_t>(c.mode_without_original)) != 0) {
      return errno;
    }
    return 0;
  }
  if (c.refuse_several_names && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) return EACCES;
  return take_over(c, st, original.get());
}

// Puts the temporary in the target's place: over it, or only into a free name.
int put_in_place(const Commit& c) {
  if (c.replace) {
    return durable_calls.renameat(c.folder, c.temp_name, c.folder, c.target_name) == 0 ? 0
                                                                                       : errno;
  }
  if (durable_calls.renameat2(c.folder, c.temp_name, c.folder, c.target_name,
                              RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // No atomic rename without replacing here: a hard link fails when the name is taken.
  if (durable_calls.linkat(c.folder, c.temp_name, c.folder, c.target_name, 0) != 0) return errno;
  durable_calls.unlinkat(c.folder, c.temp_name, 0);
  return 0;
}

}  // namespace

int open_folder(const char* path, UniqueFd* folder) {
  int fd = durable_calls.openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0 && errno == EACCES) {
    fd = durable_calls.openat(AT_FDCWD, path, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  }
  if (fd < 0) return errno;
  folder->reset(fd);
  return 0;
}

int create_exclusive(int folder, const char* name, int flags, mode_t mode, UniqueFd* fd) {
  const int created = durable_calls.openat(folder, name, flags | O_CREAT | O_EXCL | O_CLOEXEC,
                                           mode);
  if (created < 0) return errno;
  fd->reset(created);
  return 0;
}

std::string temporary_name(std::string_view prefix) {
  return std::string(prefix) + random_suffix();
}

int create_temporary(int folder, std::string_view prefix, std::string* name, UniqueFd* fd) {
  int error = EEXIST;
  for (int attempt = 0; attempt < 1000 && error == EEXIST; ++attempt) {
    std::string candidate = temporary_name(prefix);
    error = create_exclusive(folder, candidate.c_str(), O_RDWR, 0600, fd);
    if (error == 0) *name = std::move(candidate);
  }
  return error;
}

void remove_temporary(int folder, const char* name) {
  const int saved = errno;
  durable_calls.unlinkat(folder, name, 0);
  errno = saved;
}

int commit(const Commit& c) {
  int error = prepare(c);
  if (error == 0 && c.finish) error = c.finish(c.fd);
  if (error == 0 && durable_calls.fsync(c.fd) != 0) error = errno;
  if (c.close_fd) {
    // The descriptor is gone after close whatever it reports.
    if (durable_calls.close(c.fd) != 0 && error == 0) error = errno;
  }
  if (error == 0) error = put_in_place(c);
  if (error != 0) {
    if (!c.keep_temporary_on_failure) remove_temporary(c.folder, c.temp_name);
    return error;
  }
  // The rename itself is durable once the folder is. A folder opened for its path only
  // cannot be synced; the replacement has still taken place.
  durable_calls.fsync(c.folder);
  return 0;
}

}  // namespace platform::durable
