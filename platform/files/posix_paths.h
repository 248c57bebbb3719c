// The POSIX host's paths: a Kurv path found under its drive's folder. Internal to the POSIX
// host (files/posix_*.cc and its test support).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/common/host_code.h"
#include "platform/files/kurv_names.h"

namespace platform {

// A Kurv path found on the host.
struct Located {
  KurvPath kurv;                        // drive and names as parsed
  std::string folder;                   // the drive's host folder
  std::vector<std::string> host_names;  // host names of the first `found` names
  std::size_t found = 0;                // how many of the names exist
  std::string host;                     // host path: found names, then the rest as written
  // The first name that was not found equals several entries of its folder without regard
  // to case, none of them exactly: it names none of them, and must not be made either.
  bool ambiguous = false;

  bool exists() const { return found == kurv.names.size(); }
};

// Parses a path against the code page's lead bytes and the current drive and directory.
HostCode parse_on_current(const char* path, KurvPath* out);
// Finds a parsed path, or a path, under its drive's folder.
HostCode locate_parsed(KurvPath kurv, Located* out);
HostCode locate(const char* path, Located* out);

// folder + "/" + the first count names ("/" for none under the root).
std::string join_host(const std::string& folder, const std::vector<std::string>& names,
                      std::size_t count);
// The folder and the last name of a host path.
std::string parent_of(const std::string& host);
std::string leaf_of(const std::string& host);

// The Kurv path of a host path without links in it, on the drive whose folder holds it: the
// preferred drive ('A' to 'Z', 0 for none) when its folder does, else the drive with the
// longest such folder. False when no drive's folder holds it.
bool kurv_path_of_real(const std::string& real, char preferred, KurvPath* out);

// The code for a path that does not exist (or names several files, none exactly): 2 when
// its folder exists, else 3.
HostCode missing_code(const Located& loc);

// The host path of the file that a located path finally names: every link resolved. For a
// file that does not exist yet, its folder resolved and the name as written.
HostCode resolve_target(const Located& loc, std::string* target);

}  // namespace platform
