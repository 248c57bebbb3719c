// The profile service on POSIX: INI files read fresh for every request and replaced
// durably for every write (common/durable_replace.h); the boot drive from the environment.
//
// A write, in this order: follow the profile's symbolic links to the file they name; make
// the system folder if it is missing (never a home folder, and never the folder of a linked
// file); open the folder and lock it (flock, which every writer of this service takes);
// read the profile again and change only the given entries (when none differs, stop: the
// file is not touched); refuse a profile that is not a file, that is read-only or that may
// not be written; write the new text to a temporary beside it, whose name the interrupt
// handler knows before the file exists; commit it durably; let the lock go. Every failure is told as a ProfileFault; host error numbers become problems
// through one table (ERRNO_PROBLEMS).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "platform/common/durable_replace.h"
#include "platform/common/unique_fd.h"
#include "platform/profile/profile_service.h"

namespace platform {

namespace {

// An open profile: its host file, and the folder that must already exist for the system
// folder to be made below it (the home folder; empty when every missing folder is made).
struct OpenProfile {
  std::string host_file;
  std::string must_exist;
};

// The profiles open in this process, the service's only state besides the temporary that
// the interrupt handler removes.
struct OpenProfiles {
  std::map<ProfileHandle, OpenProfile> files;
  ProfileHandle next = 1;
};
OpenProfiles open_profiles;

// ---------------------------------------------------------------------------------------
// Faults

struct ErrnoProblem {
  int error;
  ProfileProblem problem;
};

// Host errors as the problems they are for a profile.
constexpr ErrnoProblem ERRNO_PROBLEMS[] = {
    //  host error  problem
    {EACCES, ProfileProblem::denied},
    {EPERM, ProfileProblem::denied},
    {EROFS, ProfileProblem::write_protected},
    {ENOSPC, ProfileProblem::disk_full},
    {EDQUOT, ProfileProblem::disk_full},
    {ENOTDIR, ProfileProblem::folder_blocked},
    {EISDIR, ProfileProblem::is_a_folder},
    {ELOOP, ProfileProblem::link_loop},
    {ENOENT, ProfileProblem::folder_missing},
};

bool fail(ProfileFault* fault, ProfileProblem problem, const std::string& where, int error = 0) {
  if (fault) *fault = ProfileFault{problem, error, where};
  return false;
}

// Fails with the problem of the host error (other when the table has none).
bool fail_errno(ProfileFault* fault, int error, const std::string& where) {
  ProfileProblem problem = ProfileProblem::other;
  for (const ErrnoProblem& row : ERRNO_PROBLEMS) {
    if (row.error == error) problem = row.problem;
  }
  return fail(fault, problem, where, error);
}

// ---------------------------------------------------------------------------------------
// Paths

struct SystemFolder {
  std::string folder;      // empty: none is known
  std::string must_exist;  // the home folder below which it lies, when it comes from $HOME
};

SystemFolder system_folder() {
  const char* own = std::getenv("KURV_SYSTEM_DIR");
  if (own && *own) return SystemFolder{own, ""};
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return SystemFolder{std::string(config) + "/kurv", ""};
  const char* home = std::getenv("HOME");
  if (home && *home) return SystemFolder{std::string(home) + "/.config/kurv", home};
  return SystemFolder{};
}

// Folder names below the system folder: no empty, "." or ".." parts.
bool safe_relative(const std::string& rel) {
  if (rel.empty() || rel[0] == '/') return false;
  std::size_t start = 0;
  while (start <= rel.size()) {
    const std::size_t slash = rel.find('/', start);
    const std::string part = rel.substr(start, slash == std::string::npos ? std::string::npos
                                                                          : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// The host path as a product path stands for it, and the folder that must exist for it.
SystemFolder host_location(const char* path, std::string* host) {
  host->clear();
  if (!path || !*path) return SystemFolder{};
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  const bool has_drive = p.size() >= 2 && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':';
  if (!has_drive) {
    if (p.find(':') == std::string::npos && safe_relative(p)) *host = p;
    return SystemFolder{};
  }
  std::uint32_t boot = 0;
  if (!query_boot_drive(&boot)) return SystemFolder{};
  if (static_cast<std::uint32_t>((p[0] | 0x20) - 'a' + 1) != boot) return SystemFolder{};
  static constexpr char kFolder[] = "/kurv/";
  const std::size_t folder_length = sizeof kFolder - 1;
  if (p.size() <= 2 + folder_length) return SystemFolder{};
  std::string folder = p.substr(2, folder_length);
  for (char& c : folder) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  if (folder != kFolder) return SystemFolder{};
  const std::string rest = p.substr(2 + folder_length);
  const SystemFolder system = system_folder();
  if (system.folder.empty() || !safe_relative(rest)) return SystemFolder{};
  *host = system.folder + "/" + rest;
  return system;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Follows the symbolic links of the path's last part to the file they name, which need not
// exist. *linked tells whether there was a link.
constexpr int kMaxLinks = 40;

bool resolve_links(const std::string& path, std::string* target, bool* linked,
                   ProfileFault* fault) {
  std::string p = path;
  *linked = false;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      // Missing, or a folder on the way is missing or a file: making the folders tells.
      if (errno == ENOENT || errno == ENOTDIR) {
        *target = p;
        return true;
      }
      return fail_errno(fault, errno, p);
    }
    if (!S_ISLNK(st.st_mode)) {
      *target = p;
      return true;
    }
    char named[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), named, sizeof named - 1);
    if (n < 0) return fail_errno(fault, errno, p);
    named[n] = '\0';
    *linked = true;
    const std::string folder = folder_of(p);
    if (named[0] == '/' || folder.empty()) {
      p = named;
    } else {
      p = (folder == "/" ? std::string() : folder) + "/" + named;
    }
  }
  return fail(fault, ProfileProblem::link_loop, path, ELOOP);
}

// Makes the folder and the folders above it that are missing, but never must_exist itself.
bool make_folders(const std::string& folder, const std::string& must_exist, ProfileFault* fault) {
  if (folder.empty()) return true;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    return fail(fault, ProfileProblem::folder_blocked, folder, ENOTDIR);
  }
  if (errno != ENOENT) return fail_errno(fault, errno, folder);
  if (!must_exist.empty() && folder == must_exist) {
    return fail(fault, ProfileProblem::no_folder, folder, ENOENT);
  }
  const std::string parent = folder_of(folder);
  if (!parent.empty() && parent != folder && !make_folders(parent, must_exist, fault)) {
    return false;
  }
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
    if (is_folder(folder)) return true;
    return fail(fault, ProfileProblem::folder_blocked, folder, ENOTDIR);
  }
  const int error = errno;
  return fail_errno(fault, error, error == EACCES || error == EPERM ? parent : folder);
}

// ---------------------------------------------------------------------------------------
// Reading and writing

enum class ReadResult { ok, missing, failed };

ReadResult read_file(const std::string& path, std::string* text) {
  text->clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno == ENOENT || errno == ENOTDIR ? ReadResult::missing : ReadResult::failed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadResult::failed;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadResult::failed;
    }
    if (n == 0) break;
    text->append(chunk, static_cast<std::size_t>(n));
  }
  return ReadResult::ok;
}

int write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The temporary being written, as the interrupt handler sees it: its name is set before
// the folder descriptor is published, and the descriptor is cleared before the folder is
// closed. The name is published before the file is created, so that no moment exists in
// which the file is there and the handler does not know it.
volatile sig_atomic_t pending_folder = -1;
char pending_name[NAME_MAX + 1];

extern "C" void remove_temporary_and_end(int signal_number) {
  const int folder = pending_folder;
  if (folder >= 0) ::unlinkat(folder, pending_name, 0);
  // End as the signal would have ended the process.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

// While it lives, the interrupting signals that would end the process remove the temporary
// first. Signals that the process ignores or handles itself are left as they are.
class InterruptCleanup {
 public:
  InterruptCleanup() {
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(INTERRUPTS); ++i) {
      if (::sigaction(INTERRUPTS[i], nullptr, &previous_[i]) != 0) continue;
      if (previous_[i].sa_handler != SIG_DFL || (previous_[i].sa_flags & SA_SIGINFO)) continue;
      installed_[i] = ::sigaction(INTERRUPTS[i], &action, nullptr) == 0;
    }
  }
  ~InterruptCleanup() {
    withdraw();
    for (std::size_t i = 0; i < std::size(INTERRUPTS); ++i) {
      if (installed_[i]) ::sigaction(INTERRUPTS[i], &previous_[i], nullptr);
    }
  }
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

  bool publish(int folder, const std::string& name) {
    if (name.size() >= sizeof pending_name) return false;
    withdraw();
    std::memcpy(pending_name, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending_folder = folder;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return true;
  }
  void withdraw() {
    pending_folder = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }

 private:
  struct sigaction previous_[std::size(INTERRUPTS)] {};
  bool installed_[std::size(INTERRUPTS)] = {};
};

// Creates the temporary "NAME.PID-N" beside the target, its name known to the handler first.
int create_known_temporary(InterruptCleanup& cleanup, int folder, const std::string& name,
                           std::string* temp, UniqueFd* fd) {
  static unsigned counter = 0;
  int error = EEXIST;
  for (int attempt = 0; attempt < 1000 && error == EEXIST; ++attempt) {
    const std::string candidate =
        name + "." + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    if (!cleanup.publish(folder, candidate)) return ENAMETOOLONG;
    error = durable::create_exclusive(folder, candidate.c_str(), O_RDWR, 0600, fd);
    if (error == 0) {
      *temp = candidate;
    } else {
      cleanup.withdraw();
    }
  }
  return error;
}

// Locks the folder for one writer at a time; a folder that cannot be locked (one opened for
// its path only, or on a file system without locks) is written without the lock.
void lock_folder(int folder) {
  while (::flock(folder, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Whether the existing profile may be replaced: it must be a file, not read-only (its owner
// may write it, as the host's read-only attribute reads), and writable by this process.
bool check_replaceable(const std::string& target, ProfileFault* fault) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    return fail_errno(fault, errno, target);
  }
  if (S_ISDIR(st.st_mode)) return fail(fault, ProfileProblem::is_a_folder, target, EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(fault, ProfileProblem::not_a_file, target);
  if (!(st.st_mode & S_IWUSR)) return fail(fault, ProfileProblem::read_only, target, EACCES);
  if (::access(target.c_str(), W_OK) != 0) return fail_errno(fault, errno, target);
  return true;
}

// Writes the text to a temporary beside the target and commits it over the target.
bool replace_file(int folder, const std::string& folder_path, const std::string& name,
                  const std::string& text, ProfileFault* fault) {
  InterruptCleanup cleanup;
  std::string temp;
  UniqueFd fd;
  if (int error = create_known_temporary(cleanup, folder, name, &temp, &fd); error != 0) {
    return fail_errno(fault, error, folder_path);
  }
  if (int error = write_all(fd.get(), text); error != 0) {
    durable::remove_temporary(folder, temp.c_str());
    return fail_errno(fault, error, folder_path);
  }
  durable::Commit commit;
  commit.folder = folder;
  commit.temp_name = temp.c_str();
  commit.target_name = name.c_str();
  commit.fd = fd.release();  // the commit closes it on every path
  commit.close_fd = true;
  commit.original = durable::Original::if_any;
  commit.carry = durable::kCarryMode;
  commit.mode_without_original = 0600;
  if (int error = durable::commit(commit); error != 0) {
    return fail_errno(fault, error, folder_path);
  }
  return true;
}

const OpenProfile* find_profile(ProfileHandle profile) {
  auto it = open_profiles.files.find(profile);
  return it == open_profiles.files.end() ? nullptr : &it->second;
}

}  // namespace

bool query_boot_drive(std::uint32_t* drive) {
  const char* given = std::getenv("KURV_BOOT_DRIVE");
  std::uint32_t n = 3;
  if (given && *given) {
    const std::string s = given;
    const char c = s[0];
    if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) &&
        (s.size() == 1 || (s.size() == 2 && s[1] == ':'))) {
      n = static_cast<std::uint32_t>((c | 0x20) - 'a' + 1);
    } else {
      char* end = nullptr;
      errno = 0;
      const long value = std::strtol(given, &end, 10);
      if (errno != 0 || !end || *end != '\0' || value < 1 || value > 26) return false;
      n = static_cast<std::uint32_t>(value);
    }
  }
  if (drive) *drive = n;
  return true;
}

std::string profile_host_path(const char* path) {
  std::string host;
  host_location(path, &host);
  return host;
}

ProfileHandle profile_open(const char* path, ProfileFault* fault) {
  if (fault) *fault = ProfileFault{};
  std::string host;
  const SystemFolder location = host_location(path, &host);
  if (host.empty()) {
    fail(fault, ProfileProblem::no_folder, "");
    return 0;
  }
  if (!location.must_exist.empty() && !is_folder(location.must_exist)) {
    fail(fault, ProfileProblem::no_folder, location.must_exist, ENOENT);
    return 0;
  }
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      fail(fault, ProfileProblem::is_a_folder, host, EISDIR);
      return 0;
    }
    if (!S_ISREG(st.st_mode)) {
      fail(fault, ProfileProblem::not_a_file, host);
      return 0;
    }
    if (::access(host.c_str(), R_OK) != 0) {
      fail(fault, ProfileProblem::unreadable, host, errno);
      return 0;
    }
  } else if (errno != ENOENT && errno != ENOTDIR) {
    // A missing file, or a missing folder, is made by the first write; anything else is not.
    fail_errno(fault, errno, host);
    return 0;
  }
  const ProfileHandle handle = open_profiles.next++;
  open_profiles.files[handle] = OpenProfile{host, location.must_exist};
  return handle;
}

void profile_close(ProfileHandle profile) { open_profiles.files.erase(profile); }

std::size_t profile_read(ProfileHandle profile, const char* application, const char* key,
                         const char* default_value, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return 0;
  std::string value = default_value ? default_value : "";
  const OpenProfile* open = find_profile(profile);
  if (open && application && key) {
    std::string text;
    std::string found;
    if (read_file(open->host_file, &text) == ReadResult::ok &&
        ini_lookup(text, application, key, &found)) {
      value = found;
    }
  }
  std::size_t n = value.size();
  if (n > size - 1) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return n;
}

bool profile_write(ProfileHandle profile, const char* application, const char* key,
                   const char* value, ProfileFault* fault) {
  const ProfileEntry entry{application, key, value};
  return profile_update(profile, &entry, 1, fault);
}

bool profile_update(ProfileHandle profile, const ProfileEntry* entries, std::size_t count,
                    ProfileFault* fault) {
  if (fault) *fault = ProfileFault{};
  const OpenProfile* open = find_profile(profile);
  if (!open) return fail(fault, ProfileProblem::not_open, "");
  if (count > 0 && !entries) return fail(fault, ProfileProblem::other, open->host_file, EINVAL);
  for (std::size_t i = 0; i < count; ++i) {
    if (!entries[i].application || !entries[i].key || !entries[i].value) {
      return fail(fault, ProfileProblem::other, open->host_file, EINVAL);
    }
  }

  std::string target;
  bool linked = false;
  if (!resolve_links(open->host_file, &target, &linked, fault)) return false;
  const std::string folder_path = folder_of(target);
  const std::string name = name_of(target);
  // The system folder is made when it is missing; the folder of a file that a link names
  // is the user's to make.
  if (linked) {
    if (!folder_path.empty() && !is_folder(folder_path)) {
      return fail(fault, ProfileProblem::folder_missing, folder_path, ENOENT);
    }
  } else if (!make_folders(folder_path, open->must_exist, fault)) {
    return false;
  }

  const std::string shown_folder = folder_path.empty() ? std::string(".") : folder_path;
  UniqueFd folder;
  if (int error = durable::open_folder(shown_folder.c_str(), &folder); error != 0) {
    return fail_errno(fault, error, shown_folder);
  }
  lock_folder(folder.get());  // released when the folder is closed

  std::string text;
  if (read_file(target, &text) == ReadResult::failed) {
    const int error = errno;
    if (!check_replaceable(target, fault)) return false;  // not a file, most likely
    return fail(fault, ProfileProblem::unreadable, target, error);
  }
  bool changed = false;
  for (std::size_t i = 0; i < count; ++i) {
    std::string stored;
    if (ini_lookup(text, entries[i].application, entries[i].key, &stored) &&
        stored == entries[i].value) {
      continue;
    }
    if (!ini_store(&text, entries[i].application, entries[i].key, entries[i].value)) {
      return fail(fault, ProfileProblem::other, target, EINVAL);
    }
    changed = true;
  }
  if (!changed) return true;
  if (!check_replaceable(target, fault)) return false;
  return replace_file(folder.get(), shown_folder, name, text, fault);
}

}  // namespace platform
