// The POSIX host's drives and current directory.
//
// Kurv names drives by letter; a POSIX host has one tree. KURV_DRIVES ("C=/,D=/mnt/data")
// gives each letter a host folder; without it C: is the host root. The current drive is the
// mapped drive whose folder holds the working directory (the deepest such folder when
// several do), and the current directory is the rest of the working directory, in Kurv form.
// A working directory outside every mapped folder leaves the current directory at the root
// of C: (or of the first mapped drive when C: is not mapped).
#include "platform/files/posix_drives.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace platform {

namespace {

PosixDrives current_drives;
bool drives_loaded = false;

std::string canonical_folder(const char* path) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) return {};
  return resolved;
}

void load_drive_map(PosixDrives* drives) {
  const char* map = std::getenv("KURV_DRIVES");
  bool any = false;
  if (map != nullptr) {
    std::string_view rest = map;
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      std::string_view entry = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      if (entry.size() < 3 || entry[1] != '=') continue;
      char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(entry[0])));
      if (letter < 'A' || letter > 'Z' || entry[2] != '/') continue;
      std::string folder = canonical_folder(std::string(entry.substr(2)).c_str());
      if (folder.empty()) continue;  // a folder that does not exist maps no drive
      drives->drive_folder[letter - 'A'] = folder;
      any = true;
    }
  }
  if (!any) drives->drive_folder[2] = "/";
}

// The rest of path below folder, or nullopt when path is not under folder.
std::optional<std::string> relative_to(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.substr(1);
  if (path == folder) return std::string{};
  if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
      path[folder.size()] == '/') {
    return path.substr(folder.size() + 1);
  }
  return std::nullopt;
}

void load_current_directory(PosixDrives* drives) {
  drives->current_drive = 0;
  drives->current_directory.clear();
  std::string cwd = canonical_folder(".");
  std::size_t best = 0;
  for (int i = 0; i < 26 && !cwd.empty(); ++i) {
    const std::string& folder = drives->drive_folder[i];
    if (folder.empty()) continue;
    std::optional<std::string> rest = relative_to(cwd, folder);
    if (!rest || (drives->current_drive != 0 && folder.size() <= best)) continue;
    best = folder.size();
    drives->current_drive = static_cast<char>('A' + i);
    drives->current_directory = *rest;
  }
  if (drives->current_drive == 0) {
    drives->current_drive = 'C';
    if (drives->drive_folder[2].empty()) {
      for (int i = 0; i < 26; ++i) {
        if (!drives->drive_folder[i].empty()) {
          drives->current_drive = static_cast<char>('A' + i);
          break;
        }
      }
    }
    return;
  }
  for (char& c : drives->current_directory) {
    if (c == '/') c = '\\';
  }
}

}  // namespace

const PosixDrives& posix_drives() {
  if (!drives_loaded) load_posix_drives();
  return current_drives;
}

void load_posix_drives() {
  PosixDrives drives;
  load_drive_map(&drives);
  load_current_directory(&drives);
  mode_t mask = umask(0);
  umask(mask);
  drives.create_mode = 0666u & ~static_cast<unsigned>(mask);
  current_drives = std::move(drives);
  drives_loaded = true;
}

}  // namespace platform
