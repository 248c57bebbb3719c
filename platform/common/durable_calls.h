// The system calls of a durable replacement (durable_replace.cc), in one table. The
// program's entries are the calls themselves; a test puts in entries that fail at a chosen
// call (testing/durable_faults.h), so that every step of a replacement can be made to fail
// without a faulty disk. Only durable_replace.cc and the test support include this.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>

namespace platform::durable {

struct DurableCalls {
  int (*openat)(int folder, const char* name, int flags, mode_t mode);
  int (*fstatat)(int folder, const char* name, struct stat* st, int flags);
  int (*fstat)(int fd, struct stat* st);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*fsetxattr)(int fd, const char* name, const void* value, std::size_t size, int flags);
  int (*futimens)(int fd, const struct timespec times[2]);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*renameat)(int from_folder, const char* from, int to_folder, const char* to);
  int (*renameat2)(int from_folder, const char* from, int to_folder, const char* to,
                   unsigned flags);
  int (*linkat)(int from_folder, const char* from, int to_folder, const char* to, int flags);
  int (*unlinkat)(int folder, const char* name, int flags);
};

// The entries in use, and the program's own.
extern DurableCalls durable_calls;
extern const DurableCalls kSystemDurableCalls;

}  // namespace platform::durable
