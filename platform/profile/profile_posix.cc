// The profile service on POSIX: INI files read fresh for every request and replaced
// durably for every write (common/durable_replace.h); the boot drive from the environment.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/common/durable_replace.h"
#include "platform/common/unique_fd.h"
#include "platform/profile/profile_service.h"

namespace platform {

namespace {

// The profiles open in this process, the service's only state.
struct OpenProfiles {
  std::map<ProfileHandle, std::string> host_files;  // handle -> host file
  ProfileHandle next = 1;
};
OpenProfiles open_profiles;

std::string system_folder() {
  const char* own = std::getenv("KURV_SYSTEM_DIR");
  if (own && *own) return own;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/kurv";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/kurv";
  return std::string();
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

bool make_folders(const std::string& folder) {
  if (folder.empty()) return true;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0 && !make_folders(folder.substr(0, slash))) {
    return false;
  }
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the whole text to a new file beside the profile and renames it over the profile,
// through a symbolic link to the file it names. The new file keeps the profile's
// permissions, or gets 0600 for a new profile.
bool replace_file(const std::string& given_path, const std::string& text) {
  std::string path = given_path;
  char resolved[PATH_MAX];
  if (::realpath(given_path.c_str(), resolved)) path = resolved;  // write through a link
  const std::size_t slash = path.rfind('/');
  const std::string folder_path = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!make_folders(folder_path)) return false;

  UniqueFd folder;
  if (durable::open_folder(folder_path.empty() ? "." : folder_path.c_str(), &folder) != 0) {
    return false;
  }
  std::string temp;
  UniqueFd fd;
  if (durable::create_temporary(folder.get(), name + ".", &temp, &fd) != 0) return false;
  if (!write_all(fd.get(), text)) {
    durable::remove_temporary(folder.get(), temp.c_str());
    return false;
  }
  durable::Commit commit;
  commit.folder = folder.get();
  commit.temp_name = temp.c_str();
  commit.target_name = name.c_str();
  commit.fd = fd.release();  // the commit closes it on every path
  commit.close_fd = true;
  commit.original = durable::Original::if_any;
  commit.carry = durable::kCarryMode;
  commit.mode_without_original = 0600;
  return durable::commit(commit) == 0;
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
  if (!path || !*path) return std::string();
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  const bool has_drive = p.size() >= 2 && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':';
  if (has_drive) {
    std::uint32_t boot = 0;
    if (!query_boot_drive(&boot)) return std::string();
    if (static_cast<std::uint32_t>((p[0] | 0x20) - 'a' + 1) != boot) return std::string();
    static constexpr char kFolder[] = "/kurv/";
    const std::size_t folder_length = sizeof kFolder - 1;
    if (p.size() <= 2 + folder_length) return std::string();
    std::string folder = p.substr(2, folder_length);
    for (char& c : folder) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    if (folder != kFolder) return std::string();
    const std::string rest = p.substr(2 + folder_length);
    const std::string system = system_folder();
    if (system.empty() || !safe_relative(rest)) return std::string();
    return system + "/" + rest;
  }
  if (p.find(':') != std::string::npos || !safe_relative(p)) return std::string();
  return p;
}

ProfileHandle profile_open(const char* path) {
  const std::string host = profile_host_path(path);
  if (host.empty()) return 0;
  struct stat st {};
  if (::stat(host.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || ::access(host.c_str(), R_OK) != 0) return 0;
  }
  const ProfileHandle handle = open_profiles.next++;
  open_profiles.host_files[handle] = host;
  return handle;
}

void profile_close(ProfileHandle profile) { open_profiles.host_files.erase(profile); }

std::size_t profile_read(ProfileHandle profile, const char* application, const char* key,
                         const char* default_value, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return 0;
  std::string value = default_value ? default_value : "";
  auto it = open_profiles.host_files.find(profile);
  if (it != open_profiles.host_files.end() && application && key) {
    std::string text;
    std::string found;
    if (read_file(it->second, &text) == ReadResult::ok && ini_lookup(text, application, key, &found)) {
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
                   const char* value) {
  auto it = open_profiles.host_files.find(profile);
  if (it == open_profiles.host_files.end() || !application || !key || !value) return false;
  std::string text;
  if (read_file(it->second, &text) == ReadResult::failed) return false;
  if (!ini_store(&text, application, key, value)) return false;
  return replace_file(it->second, text);
}

}  // namespace platform
