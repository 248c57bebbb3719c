// The POSIX restore service (see restore_service.h), and the registry of the service in use.
//
// The target folder is opened once; every path under it is reached with openat, one
// component at a time, with O_NOFOLLOW and O_DIRECTORY, so that neither a ".." nor a
// symbolic link planted in the target folder (or raced into it while unpack runs) can turn
// a write outside it. Folders that are missing are made with mkdirat in the folder just
// opened. The restored file is written as a hidden ".unpack-PID-N" file, created with
// O_EXCL beside its final name, and put into place by the durable-replacement routine
// (common/durable_replace.h): made durable and renamed over the final name (replacing) or
// into it only when it is free (not replacing; a hard link and an unlink where the file
// system has no such rename), so a failure at any step leaves no half-written file under
// the real name. When unpack is interrupted (SIGINT, SIGTERM, SIGHUP), the handler removes
// the temporary files being written before the process ends by that signal, so an
// interrupted restore leaves nothing behind either.
//
// A folder made on the way to a restored file is made durable in its parent at once, so
// that a file reported as restored is still there after a power cut. Several threads may
// restore files at once: the table of output slots and the name counter are kept under one
// lock, and each slot is used by the one thread that began its file. Standard input, when
// it is the packed file, is read front to back with read(2) and never seeked.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/common/durable_replace.h"
#include "platform/common/unique_fd.h"
#include "platform/restore/posix_name_text.h"
#include "platform/restore/restore_service.h"

namespace platform {

namespace {

// The temporary files being written, as the interrupt handler sees them: a fixed table that
// it reads without locks or allocation. A slot is live while its folder descriptor is not
// -1; the name is written before the descriptor is published and the descriptor cleared
// before the folder is closed.
struct PendingTemp {
  volatile sig_atomic_t folder_fd = -1;
  char name[64] = {};
};
// The stack of a worker thread: ample for the decoder and the restore calls, whose large
// buffers are on the heap.
constexpr std::size_t kWorkerStack = 1024 * 1024;

// Room for every worker's file (at most 64 workers) and a few more.
constexpr std::size_t kPendingSlots = 80;
PendingTemp pending_temps[kPendingSlots];

extern "C" void remove_pending_and_end(int signal_number) {
  for (PendingTemp& temp : pending_temps) {
    const int folder = temp.folder_fd;
    if (folder >= 0) ::unlinkat(folder, temp.name, 0);
  }
  // End as the signal would have ended the process.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install_interrupt_cleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = remove_pending_and_end;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    // A signal that the caller ignores (a background job's SIGINT) stays ignored.
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal_number, &action, nullptr);
  }
}

void publish_pending(std::size_t slot, int folder_fd, const std::string& name) {
  if (slot >= kPendingSlots || name.size() >= sizeof pending_temps[slot].name) return;
  std::memcpy(pending_temps[slot].name, name.c_str(), name.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pending_temps[slot].folder_fd = folder_fd;
}

void withdraw_pending(std::size_t slot) {
  if (slot < kPendingSlots) pending_temps[slot].folder_fd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

RestoreStatus status_of(RestoreError error, int host_error = 0) {
  return RestoreStatus{error, host_error};
}

RestoreStatus io_status(int host_error) {
  if (host_error == ENOENT) return status_of(RestoreError::not_found, host_error);
  if (host_error == ENOSPC || host_error == EDQUOT) {
    return RestoreStatus{RestoreError::io_failed, host_error, true};
  }
  return status_of(RestoreError::io_failed, host_error);
}

bool unsafe_component(const std::string& part) {
  return part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos;
}

std::vector<std::string> split_relative(const char* path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part += *p;
    }
  }
  parts.push_back(part);
  return parts;
}

struct OutputSlot {
  bool used = false;
  UniqueFd fd;
  UniqueFd folder;
  std::string temp_name;
  std::string final_name;
  std::size_t written_since_writeback = 0;
};

// The bytes of a restored file after which its dirty pages are started on their way to the
// disk (without waiting for them): the sync of its commit then waits only for the rest, and
// the disk works while the members go on being decoded.
constexpr std::size_t kWritebackStep = 2 * 1024 * 1024;

// Converts a packed date and time (local time) to seconds; false for an impossible date.
bool packed_to_time(std::uint16_t date, std::uint16_t time, std::time_t* out) {
  constexpr int kDaysInMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int day = date & 0x1F;
  const int month = (date >> 5) & 0x0F;
  const int year = 1980 + (date >> 9);
  const int seconds = (time & 0x1F) * 2;
  const int minutes = (time >> 5) & 0x3F;
  const int hours = time >> 11;
  if (month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  if (seconds > 59 || minutes > 59 || hours > 23) return false;
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hours;
  fields.tm_min = minutes;
  fields.tm_sec = seconds;
  fields.tm_isdst = -1;
  const std::time_t value = std::mktime(&fields);
  if (value == static_cast<std::time_t>(-1)) return false;
  *out = value;
  return true;
}

class PosixRestoreService final : public RestoreService {
 public:
  ~PosixRestoreService() override {
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
      if (outputs_[i]->used) abandon_file(static_cast<OutputHandle>(i + 1));
    }
    close_target();
  }

  RestoreStatus open_packed(const char* path, InputHandle* handle,
                            std::uint64_t* size) override {
    *handle = 0;
    *size = 0;
    // O_NONBLOCK so that a pipe given as the packed file cannot block the open.
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return io_status(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return io_status(errno);
    if (!S_ISREG(info.st_mode)) return status_of(RestoreError::not_regular);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    *size = static_cast<std::uint64_t>(info.st_size);
    // The handle owns the descriptor from here until close_packed.
    *handle = static_cast<InputHandle>(fd.release()) + 1;
    return {};
  }

  RestoreStatus read_packed(InputHandle handle, std::uint64_t offset, void* buffer,
                            std::size_t count, std::size_t* got) override {
    *got = 0;
    if (handle == 0) return status_of(RestoreError::io_failed, EBADF);
    const int fd = static_cast<int>(handle - 1);
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (*got < count) {
      const ssize_t n = ::pread(fd, bytes + *got, count - *got,
                                static_cast<off_t>(offset + *got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return io_status(errno);
      }
      if (n == 0) break;
      *got += static_cast<std::size_t>(n);
    }
    return {};
  }

  void close_packed(InputHandle handle) override {
    if (handle != 0) ::close(static_cast<int>(handle - 1));
  }

  RestoreStatus open_standard_input(InputHandle* handle) override {
    *handle = 0;
    if (::isatty(0) == 1) return status_of(RestoreError::terminal);
    // A descriptor of its own, so that closing the packed file leaves standard input open.
    UniqueFd fd(::fcntl(0, F_DUPFD_CLOEXEC, 3));
    if (!fd) return io_status(errno);
    *handle = static_cast<InputHandle>(fd.release()) + 1;
    return {};
  }

  RestoreStatus read_packed_next(InputHandle handle, void* buffer, std::size_t count,
                                 std::size_t* got) override {
    *got = 0;
    if (handle == 0) return status_of(RestoreError::io_failed, EBADF);
    const int fd = static_cast<int>(handle - 1);
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (*got < count) {
      const ssize_t n = ::read(fd, bytes + *got, count - *got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return io_status(errno);
      }
      if (n == 0) break;
      *got += static_cast<std::size_t>(n);
    }
    return {};
  }

  RestoreStatus open_target(const char* folder) override {
    close_target();
    const std::string path = (folder == nullptr || *folder == '\0') ? "." : folder;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd && errno == ENOENT) {
      // Make the missing folders of the target, as the user named them.
      for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
          const std::string prefix = path.substr(0, i);
          if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return io_status(errno);
        }
      }
      fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!fd) return io_status(errno);
    target_ = std::move(fd);
    return {};
  }

  void close_target() override { target_.reset(); }

  RestoreStatus query_entry(const char* relative_path, EntryKind* kind) override {
    *kind = EntryKind::missing;
    UniqueFd folder;
    std::string last;
    RestoreStatus status = open_folders(relative_path, false, &folder, &last);
    if (status.error == RestoreError::not_found) return {};
    if (!status.ok()) return status;
    struct stat info {};
    if (::fstatat(folder.get(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? RestoreStatus{} : io_status(errno);
    }
    *kind = S_ISREG(info.st_mode) ? EntryKind::file
            : S_ISDIR(info.st_mode) ? EntryKind::folder
                                    : EntryKind::other;
    return {};
  }

  RestoreStatus begin_file(const char* relative_path, OutputHandle* handle) override {
    *handle = 0;
    UniqueFd folder;
    std::string last;
    RestoreStatus status = open_folders(relative_path, true, &folder, &last);
    if (!status.ok()) return status;
    std::size_t slot = 0;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      while (slot < outputs_.size() && outputs_[slot]->used) ++slot;
      if (slot == outputs_.size()) outputs_.push_back(std::make_unique<OutputSlot>());
      // Taken from here on: no other thread picks it while its file is made.
      outputs_[slot]->used = true;
      // The name is handed to the interrupt handler before the file exists, so that no
      // signal can fall between its creation and its cleanup.
      install_interrupt_cleanup();
    }
    UniqueFd fd;
    std::string temp;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      temp = ".unpack-" + std::to_string(::getpid()) + "-" + std::to_string(++temp_counter_);
      publish_pending(slot, folder.get(), temp);
      error = durable::create_exclusive(folder.get(), temp.c_str(), O_WRONLY | O_NOFOLLOW, 0666,
                                        &fd);
      if (error != 0) withdraw_pending(slot);
    }
    if (error != 0) {
      const std::lock_guard<std::mutex> hold(lock_);
      *outputs_[slot] = OutputSlot{};
      return io_status(error);
    }
    OutputSlot& out = *slot_pointer(slot);
    out.fd = std::move(fd);
    out.folder = std::move(folder);
    out.temp_name = temp;
    out.final_name = last;
    *handle = static_cast<OutputHandle>(slot + 1);
    return {};
  }

  RestoreStatus write_file(OutputHandle handle, const void* bytes, std::size_t count) override {
    OutputSlot* out = slot_of(handle);
    if (out == nullptr) return status_of(RestoreError::io_failed, EBADF);
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
      const ssize_t n = ::write(out->fd.get(), p, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        return io_status(errno);
      }
      if (n == 0) return io_status(ENOSPC);
      p += n;
      count -= static_cast<std::size_t>(n);
      out->written_since_writeback += static_cast<std::size_t>(n);
    }
    if (out->written_since_writeback >= kWritebackStep) {
      // A failure is left to the commit's sync, which reports it.
      out->written_since_writeback = 0;
      ::sync_file_range(out->fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return {};
  }

  RestoreStatus set_extended_attribute(OutputHandle handle, const char* name,
                                       const void* value, std::size_t length) override {
    OutputSlot* out = slot_of(handle);
    if (out == nullptr) return status_of(RestoreError::io_failed, EBADF);
    const std::string full = std::string("user.") + name;
    if (::fsetxattr(out->fd.get(), full.c_str(), value, length, 0) != 0) return io_status(errno);
    return {};
  }

  RestoreStatus commit_file(OutputHandle handle, std::uint16_t date, std::uint16_t time,
                            bool read_only, bool replace, bool* times_set) override {
    *times_set = false;
    OutputSlot* out = slot_of(handle);
    if (out == nullptr) return status_of(RestoreError::io_failed, EBADF);
    durable::Commit commit;
    commit.folder = out->folder.get();
    commit.temp_name = out->temp_name.c_str();
    commit.target_name = out->final_name.c_str();
    commit.fd = out->fd.release();  // the commit closes it on every path
    commit.close_fd = true;
    commit.original = durable::Original::none;
    commit.replace = replace;
    // The packed date and time where they name a real moment (a failure leaves the file's
    // own), and the read-only attribute as permissions without write.
    commit.finish = [date, time, read_only, times_set](int fd) {
      std::time_t when = 0;
      if (packed_to_time(date, time, &when)) {
        struct timespec times[2] = {};
        times[0].tv_nsec = UTIME_NOW;
        times[1].tv_sec = when;
        if (::futimens(fd, times) == 0) *times_set = true;
      }
      if (read_only) {
        struct stat info {};
        if (::fstat(fd, &info) != 0 || ::fchmod(fd, info.st_mode & 07555) != 0) return errno;
      }
      return 0;
    };
    const int error = durable::commit(commit);
    release(handle);
    if (error == 0) return {};
    if (!replace && error == EEXIST) return status_of(RestoreError::exists, EEXIST);
    return io_status(error);
  }

  void abandon_file(OutputHandle handle) override {
    OutputSlot* out = slot_of(handle);
    if (out == nullptr) return;
    out->fd.reset();
    durable::remove_temporary(out->folder.get(), out->temp_name.c_str());
    release(handle);
  }

  bool concurrent() override { return true; }

  unsigned usable_cores() override {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 0;
    const int count = CPU_COUNT(&cores);
    return count > 0 ? static_cast<unsigned>(count) : 0;
  }

  void prepare_workers() override {
    // One memory pool for every thread: a worker's first allocation would otherwise map a
    // pool of its own (and unmap its slack), each a round of every core's address caches.
    ::mallopt(M_ARENA_MAX, 1);
    // Workers' frames are small (their buffers are on the heap); small stacks stay in the
    // C library's cache of stacks when a worker ends instead of being unmapped.
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return;
    if (::pthread_attr_setstacksize(&attributes, kWorkerStack) == 0) {
      ::pthread_setattr_default_np(&attributes);
    }
    ::pthread_attr_destroy(&attributes);
  }

  bool error_output_is_terminal() override { return ::isatty(2) == 1; }
  bool standard_output_is_terminal() override { return ::isatty(1) == 1; }

  NameCodePage name_code_page() override { return posix_name_code_page(); }
  bool name_to_utf8(const char* name, std::string* text) override {
    return posix_name_to_utf8(name, text);
  }

  const char* describe_host_error(int host_error) override { return std::strerror(host_error); }

 private:
  // Opens the folders of relative_path in turn from the target folder (making missing ones
  // when create is set); returns the last folder and the final name.
  RestoreStatus open_folders(const char* relative_path, bool create, UniqueFd* folder_out,
                             std::string* last) {
    if (!target_) return status_of(RestoreError::io_failed, EBADF);
    const std::vector<std::string> parts = split_relative(relative_path);
    for (const std::string& part : parts) {
      if (unsafe_component(part)) return status_of(RestoreError::unsafe_path);
    }
    UniqueFd folder(::dup(target_.get()));
    if (!folder) return io_status(errno);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const char* name = parts[i].c_str();
      constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      UniqueFd next(::openat(folder.get(), name, kFlags));
      if (!next && errno == ENOENT && create) {
        if (::mkdirat(folder.get(), name, 0777) == 0) {
          // The new folder's name is durable before anything is restored into it.
          ::fsync(folder.get());
        } else if (errno != EEXIST) {
          return io_status(errno);
        }
        next.reset(::openat(folder.get(), name, kFlags));
      }
      if (!next) {
        const int error = errno;
        // A symbolic link (ELOOP) or a file (ENOTDIR) where a folder should be.
        if (error == ELOOP || error == ENOTDIR) return status_of(RestoreError::unsafe_path, error);
        return io_status(error);
      }
      folder = std::move(next);
    }
    *folder_out = std::move(folder);
    *last = parts.back();
    return {};
  }

  OutputSlot* slot_pointer(std::size_t slot) {
    const std::lock_guard<std::mutex> hold(lock_);
    return outputs_[slot].get();
  }

  OutputSlot* slot_of(OutputHandle handle) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (handle == 0 || handle > outputs_.size() || !outputs_[handle - 1]->used) return nullptr;
    return outputs_[handle - 1].get();
  }

  // Frees the slot; the interrupt handler lets go of its temporary before its folder closes.
  void release(OutputHandle handle) {
    withdraw_pending(handle - 1);
    // The slot is this thread's until it is marked free.
    OutputSlot* out = slot_pointer(handle - 1);
    out->fd.reset();
    out->folder.reset();
    out->temp_name.clear();
    out->final_name.clear();
    const std::lock_guard<std::mutex> hold(lock_);
    out->used = false;
  }

  UniqueFd target_;
  std::atomic<unsigned> temp_counter_{0};
  std::mutex lock_;  // outputs_ and the used flags of its slots
  // Slots stay where they are while others are added, so a thread may hold its own.
  std::vector<std::unique_ptr<OutputSlot>> outputs_;
};

RestoreService* replaced_service = nullptr;

}  // namespace

RestoreService& restore_service() {
  static PosixRestoreService posix;
  return replaced_service != nullptr ? *replaced_service : posix;
}

void set_restore_service(RestoreService* service) { replaced_service = service; }

}  // namespace platform
