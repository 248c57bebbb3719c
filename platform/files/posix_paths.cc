// The POSIX host's paths.
//
// A Kurv path is read into a drive and names (kurv_names.cc), "." and ".." already applied,
// so a path can never climb out of its drive's folder by name. The names are then found
// under the drive's folder: the path as written when it exists, else name by name, each
// name exactly when it exists and otherwise the one folder entry that equals it without
// regard to case. A plain name names one file: when several entries equal it without
// regard to case and none exactly (DATA.TXT and Data.txt for data.txt), it names none of
// them, and is not created either. Names that exist nowhere are kept as written, so a new
// file gets the name it was given.
#include "platform/files/posix_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/common/host_errno.h"
#include "platform/files/posix_drives.h"
#include "platform/nls/posix_code_page.h"

namespace platform {

namespace {

struct FolderCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The one entry of folder that equals name without regard to case; "" when none does, or
// when several do (*several is then set).
std::string find_folder_entry(const std::string& folder, const std::string& name,
                              bool* several) {
  const PosixCodePage& page = posix_code_page();
  std::unique_ptr<DIR, FolderCloser> dir(opendir(folder.c_str()));
  if (!dir) return {};
  std::string found;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (!same_name(candidate, name, page.lead, page.upper)) continue;
    if (!found.empty()) {
      *several = true;
      return {};
    }
    found = std::string(candidate);
  }
  return found;
}

}  // namespace

std::string join_host(const std::string& folder, const std::vector<std::string>& names,
                      std::size_t count) {
  std::string path = folder == "/" ? std::string{} : folder;
  for (std::size_t i = 0; i < count; ++i) {
    path += '/';
    path += names[i];
  }
  return path.empty() ? std::string("/") : path;
}

HostCode locate_parsed(KurvPath kurv, Located* out) {
  Located loc;
  loc.kurv = std::move(kurv);
  loc.folder = posix_drives().drive_folder[loc.kurv.drive - 'A'];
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
        host_name = find_folder_entry(current, name, &loc.ambiguous);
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

HostCode parse_on_current(const char* path, KurvPath* out) {
  const PosixDrives& drives = posix_drives();
  return parse_kurv_path(path, posix_code_page().lead, drives.current_drive,
                         drives.current_directory, out);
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

bool kurv_path_of_real(const std::string& real, char preferred, KurvPath* out) {
  const PosixDrives& drives = posix_drives();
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
  if (preferred >= 'A' && preferred <= 'Z' && !drives.drive_folder[preferred - 'A'].empty() &&
      below(drives.drive_folder[preferred - 'A'], &rest)) {
    chosen = preferred - 'A';
  } else {
    std::size_t best = 0;
    for (int i = 0; i < 26; ++i) {
      const std::string& folder = drives.drive_folder[i];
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

HostCode missing_code(const Located& loc) {
  struct stat st;
  if (loc.found + 1 >= loc.kurv.names.size() && stat(parent_of(loc.host).c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    return kFileNotFound;
  }
  return kPathNotFound;
}

HostCode resolve_target(const Located& loc, std::string* target) {
  char resolved[PATH_MAX];
  if (loc.exists()) {
    if (realpath(loc.host.c_str(), resolved) == nullptr) return host_code_from_errno(errno);
    *target = resolved;
    return kOk;
  }
  if (realpath(parent_of(loc.host).c_str(), resolved) == nullptr) {
    return host_code_from_errno(errno);
  }
  const std::string folder = resolved;
  *target = (folder == "/" ? std::string{} : folder) + "/" + leaf_of(loc.host);
  if (target->size() >= PATH_MAX) return kFilenameTooLong;
  return kOk;
}

}  // namespace platform
