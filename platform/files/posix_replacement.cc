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
//
// A replacement that is still being written is known to a signal handler: SIGTERM, SIGHUP
// and SIGQUIT end the process at once, and the handler first removes every such file, so
// that nothing but the original is left; then the process ends by the signal's default
// action. The table it reads is fixed and written without allocation; a slot is published
// before its file exists (the signals held off meanwhile) and withdrawn when the file has
// taken its place or has been deleted. The keyboard interrupt (SIGINT) is the packer's own
// and is not handled here.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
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

// --- replacements being written, as the termination handler sees them ----------------------

struct PendingReplacement {
  volatile sig_atomic_t live = 0;
  char path[PATH_MAX] = {};
};
// A run has one replacement open at a time; the table leaves room for callers with more.
constexpr std::size_t kPendingSlots = 8;
PendingReplacement pending_replacements[kPendingSlots];

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remove_replacements_and_end(int signal_number) {
  for (PendingReplacement& pending : pending_replacements) {
    if (pending.live != 0) ::unlink(pending.path);
  }
  // End as the signal would have ended the process.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install_termination_cleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = remove_replacements_and_end;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kTerminationSignals) sigaddset(&action.sa_mask, signal_number);
  for (const int signal_number : kTerminationSignals) {
    struct sigaction previous {};
    // A signal that the caller ignores (nohup's SIGHUP) stays ignored.
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal_number, &action, nullptr);
  }
}

// Holds the termination signals off this thread while a slot and its file change together.
class TerminationHeldOff {
 public:
  TerminationHeldOff() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kTerminationSignals) sigaddset(&set, signal_number);
    pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~TerminationHeldOff() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  TerminationHeldOff(const TerminationHeldOff&) = delete;
  TerminationHeldOff& operator=(const TerminationHeldOff&) = delete;

 private:
  sigset_t before_;
};

// The slot for host_path, published; kPendingSlots when none is free (the replacement is
// then made all the same, only not removed by a signal).
std::size_t publish_pending(const std::string& host_path) {
  if (host_path.size() >= PATH_MAX) return kPendingSlots;
  for (std::size_t slot = 0; slot < kPendingSlots; ++slot) {
    PendingReplacement& pending = pending_replacements[slot];
    if (pending.live != 0) continue;
    std::memcpy(pending.path, host_path.c_str(), host_path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending.live = 1;
    return slot;
  }
  return kPendingSlots;
}

void withdraw_pending(std::size_t slot) {
  if (slot >= kPendingSlots) return;
  pending_replacements[slot].live = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace

void withdraw_pending_replacement(const std::string& host_path) {
  for (std::size_t slot = 0; slot < kPendingSlots; ++slot) {
    if (pending_replacements[slot].live != 0 && host_path == pending_replacements[slot].path) {
      withdraw_pending(slot);
    }
  }
}

namespace {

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
  // A name that equals several files without regard to case names none of them.
  if (!loc.exists() && loc.ambiguous) return missing_code(loc);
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
  if (int error = durable::open_folder(parent.c_str(), &folder); error != 0) {
    return error == ENOENT ? kPathNotFound : host_code_from_errno(error);
  }
  const std::string folder_prefix = parent == "/" ? std::string{} : parent;
  // The name goes to the termination handler before the file exists, so that no signal
  // can fall between its creation and the moment the handler knows it.
  install_termination_cleanup();
  std::string name;
  UniqueFd fd;
  std::size_t slot = kPendingSlots;
  int error = EEXIST;
  for (int attempt = 0; attempt < 1000 && error == EEXIST; ++attempt) {
    name = durable::temporary_name(kTempPrefix);
    slot = publish_pending(folder_prefix + "/" + name);
    error = durable::create_exclusive(folder.get(), name.c_str(), O_RDWR, 0600, &fd);
    if (error != 0) withdraw_pending(slot);
  }
  if (error != 0) return error == ENOENT ? kPathNotFound : host_code_from_errno(error);
  const std::string host = folder_prefix + "/" + name;
  temp.names.back() = name;
  text = kurv_path_text(temp);
  // The Kurv path handed out must name the new file again (for the commit and the delete).
  Located check;
  HostCode code = locate(text.c_str(), &check);
  if (code == kOk && check.host != host) code = kAccessDenied;
  if (code == kOk) code = take_lock(fd.get(), Access::read_write, Sharing::others_may_nothing);
  if (code != kOk) {
    durable::remove_temporary(folder.get(), name.c_str());
    withdraw_pending(slot);
    return code;
  }
  std::memcpy(temp_path, text.c_str(), text.size() + 1);
  *handle = add_handle(std::move(fd), Access::read_write, host);
  find(*handle)->replacement = true;
  return kOk;
}

HostCode PosixFiles::commit_replacement(FileHandle handle, const char* temp_path,
                                        const char* path, CommitKind kind) {
  OpenFile* file = find(handle);
  if (file == nullptr) return kInvalidHandle;
  // The data synced while it was written: a sync that failed fails the commit.
  if (file->sync != nullptr) {
    if (const int error = file->sync->finish(); error != 0) return host_code_from_errno(error);
  }
  Located temp;
  if (HostCode code = locate(temp_path, &temp); code != kOk) return code;
  if (temp.host != file->host_path) return kInvalidParameter;
  Located located;
  if (HostCode code = locate(path, &located); code != kOk) return code;
  if (located.kurv.names.empty()) return kAccessDenied;
  if (!located.exists() && located.ambiguous) return missing_code(located);
  if (!located.exists() && missing_code(located) != kFileNotFound) return kPathNotFound;
  // A new file goes into a free name only: one that has appeared since is not replaced.
  if (kind == CommitKind::create && located.exists()) return kFileExists;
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
  if (kind == CommitKind::create) {
    commit.original = durable::Original::none;
    commit.replace = false;
  } else {
    commit.original = located.exists() ? durable::Original::required : durable::Original::none;
    commit.carry = durable::kCarryOwner | durable::kCarryMode | durable::kCarryUserAttributes;
    if (kind == CommitKind::replace_keeping_dates) commit.carry |= durable::kCarryTimes;
    commit.refuse_several_names = true;
  }
  commit.mode_without_original = static_cast<int>(posix_drives().create_mode);
  // The caller holds the handle and deletes the temporary after a failure.
  commit.keep_temporary_on_failure = true;
  {
    // The file leaves the handler's table in the same step in which it takes its place.
    TerminationHeldOff held_off;
    if (int error = durable::commit(commit); error != 0) return host_code_from_errno(error);
    withdraw_pending_replacement(file->host_path);
  }
  file->host_path = target;
  return kOk;
}

}  // namespace platform
