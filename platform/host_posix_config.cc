// The POSIX host's configuration: drives, current directory, code page, and errno codes.
//
// Kurv names drives by letter; a POSIX host has one tree. KURV_DRIVES ("C=/,D=/mnt/data")
// gives each letter a host folder; without it C: is the host root. The current drive is the
// mapped drive whose folder holds the working directory (the deepest such folder when
// several do), and the current directory is the rest of the working directory, in Kurv form.
// A working directory outside every mapped folder leaves the current directory at the root
// of C: (or of the first mapped drive when C: is not mapped).
//
// The lead-byte ranges come from the locale's code set (or KURV_CODEPAGE), looked up in one
// table of the double-byte code sets that Kurv knows; UTF-8 and single-byte sets have none.
// Only a single-byte locale supplies its own upper-case table; everything else folds ASCII
// letters alone, because a byte of a multi-byte set is not a character to upper-case.
//
// Host failures become host codes here, in one table, so that every service reports the
// same code for the same cause.
#include "platform/host_posix_config.h"

#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_host.h"

namespace platform {

namespace {

struct ErrnoCode {
  int error_number;
  HostCode code;
};

// errno          host code   (what the catalogue text says)
constexpr ErrnoCode ERRNO_CODES[] = {
    {ENOENT, 2},        // the system cannot find the file
    {ENOTDIR, 3},       // the system cannot find the path
    {ELOOP, 3},
    {EMFILE, 4},        // the system cannot open the file
    {ENFILE, 4},
    {EACCES, 5},        // access is denied
    {EPERM, 5},
    {EISDIR, 5},
    {ENOTEMPTY, 5},
    {ETXTBSY, 32},      // in use by another process
    {EBUSY, 32},
    {EAGAIN, 32},
    {EBADF, 6},         // invalid handle
    {ENOMEM, 8},        // not enough storage
    {EROFS, 19},        // write-protected
    {ENXIO, 20},        // cannot find the device
    {ENODEV, 20},
    {ENOMEDIUM, 21},    // the drive is not ready
    {ETIMEDOUT, 21},
    {ESTALE, 21},
    {EIO, 31},          // a device is not functioning
    {EDEADLK, 33},      // another process has locked a portion of the file
    {ENOLCK, 36},       // overflow in the sharing buffer
    {EEXIST, 82},       // the directory or file cannot be created
    {EMLINK, 82},
    {EINVAL, 87},       // invalid parameter
    {EOVERFLOW, 87},
    {ESPIPE, 87},
    {EXDEV, 17},        // not the same device
    {ENOSPC, 112},      // not enough space on the disk
    {EDQUOT, 112},
    {EFBIG, 112},
    {ENAMETOOLONG, 1694},  // the path name is too long
};

struct CodeSet {
  const char* name;      // code-set name as nl_langinfo(CODESET) gives it, upper case
  unsigned code_page;    // Kurv code-page number, 0 for none
  std::uint8_t pairs[4];  // up to two (first, last) lead-byte ranges; 0 ends
};

// name            code page  lead-byte ranges
constexpr CodeSet DBCS_CODE_SETS[] = {
    {"SHIFT_JIS", 932, {0x81, 0x9F, 0xE0, 0xFC}},
    {"SJIS", 943, {0x81, 0x9F, 0xE0, 0xFC}},
    {"CP932", 942, {0x81, 0x9F, 0xE0, 0xFC}},
    {"WINDOWS-31J", 0, {0x81, 0x9F, 0xE0, 0xFC}},
    {"GBK", 936, {0x81, 0xFE, 0, 0}},
    {"CP936", 1386, {0x81, 0xFE, 0, 0}},
    {"GB18030", 1392, {0x81, 0xFE, 0, 0}},
    {"GB2312", 1381, {0xA1, 0xFE, 0, 0}},
    {"EUC-CN", 0, {0xA1, 0xFE, 0, 0}},
    {"EUC-KR", 949, {0x81, 0xFE, 0, 0}},
    {"CP949", 1363, {0x81, 0xFE, 0, 0}},
    {"UHC", 0, {0x81, 0xFE, 0, 0}},
    {"BIG5", 950, {0x81, 0xFE, 0, 0}},
    {"BIG5-HKSCS", 1370, {0x81, 0xFE, 0, 0}},
    {"CP950", 0, {0x81, 0xFE, 0, 0}},
    {"EUC-JP", 954, {0x8E, 0x8E, 0xA1, 0xFE}},
    {"EUC-TW", 964, {0x8E, 0x8E, 0xA1, 0xFE}},
};

PosixHostConfig current_config;
bool config_loaded = false;

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string canonical_folder(const char* path) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) return {};
  return resolved;
}

void load_drives(PosixHostConfig* config) {
  const char* drives = std::getenv("KURV_DRIVES");
  bool any = false;
  if (drives != nullptr) {
    std::string_view rest = drives;
    while (!rest.empty()) {
      std::size_t comma = rest.find(',');
      std::string_view entry = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      if (entry.size() < 3 || entry[1] != '=') continue;
      char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(entry[0])));
      if (letter < 'A' || letter > 'Z' || entry[2] != '/') continue;
      std::string folder = canonical_folder(std::string(entry.substr(2)).c_str());
      if (folder.empty()) continue;  // a folder that does not exist maps no drive
      config->drive_folder[letter - 'A'] = folder;
      any = true;
    }
  }
  if (!any) config->drive_folder[2] = "/";
}

// The name of f's drive folder relative to root, or nullopt when path is not under folder.
std::optional<std::string> relative_to(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.substr(1);
  if (path == folder) return std::string{};
  if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
      path[folder.size()] == '/') {
    return path.substr(folder.size() + 1);
  }
  return std::nullopt;
}

void load_current_directory(PosixHostConfig* config) {
  config->current_drive = 0;
  config->current_directory.clear();
  std::string cwd = canonical_folder(".");
  std::size_t best = 0;
  for (int i = 0; i < 26 && !cwd.empty(); ++i) {
    const std::string& folder = config->drive_folder[i];
    if (folder.empty()) continue;
    std::optional<std::string> rest = relative_to(cwd, folder);
    if (!rest || (config->current_drive != 0 && folder.size() <= best)) continue;
    best = folder.size();
    config->current_drive = static_cast<char>('A' + i);
    config->current_directory = *rest;
  }
  if (config->current_drive == 0) {
    config->current_drive = 'C';
    if (config->drive_folder[2].empty()) {
      for (int i = 0; i < 26; ++i) {
        if (!config->drive_folder[i].empty()) {
          config->current_drive = static_cast<char>('A' + i);
          break;
        }
      }
    }
    return;
  }
  for (char& c : config->current_directory) {
    if (c == '/') c = '\\';
  }
}

const CodeSet* find_code_set(std::string_view wanted) {
  std::string name = upper_ascii(wanted);
  char* end = nullptr;
  unsigned long number = std::strtoul(name.c_str(), &end, 10);
  const bool numeric = !name.empty() && end != nullptr && *end == '\0';
  for (const CodeSet& set : DBCS_CODE_SETS) {
    if (numeric ? set.code_page == number && number != 0 : name == set.name) return &set;
  }
  return nullptr;
}

bool locale_is_single_byte(locale_t locale) {
  locale_t previous = uselocale(locale);
  const bool single = MB_CUR_MAX == 1;
  uselocale(previous);
  return single;
}

void load_code_page(PosixHostConfig* config) {
  config->lead = no_lead_bytes();
  config->upper = ascii_case_table();
  config->dbcs_pairs.clear();

  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  std::string locale_set;
  if (locale != static_cast<locale_t>(0)) {
    const char* name = nl_langinfo_l(CODESET, locale);
    if (name != nullptr) locale_set = upper_ascii(name);
  }
  const char* override_set = std::getenv("KURV_CODEPAGE");
  const bool overridden = override_set != nullptr && override_set[0] != '\0';
  const CodeSet* set = find_code_set(overridden ? std::string_view(override_set) : locale_set);
  if (set != nullptr) {
    for (int i = 0; i < 4 && set->pairs[i] != 0; i += 2) {
      config->dbcs_pairs.push_back(set->pairs[i]);
      config->dbcs_pairs.push_back(set->pairs[i + 1]);
    }
  } else if (!overridden && locale != static_cast<locale_t>(0) && locale_is_single_byte(locale)) {
    // A single-byte locale: its own upper-case forms, for every byte.
    for (int b = 0; b < 256; ++b) {
      config->upper[b] = static_cast<std::uint8_t>(toupper_l(b, locale));
    }
  }
  config->dbcs_pairs.push_back(0);
  config->dbcs_pairs.push_back(0);
  config->lead = lead_bytes_from_pairs(config->dbcs_pairs.data(), config->dbcs_pairs.size());
  if (locale != static_cast<locale_t>(0)) freelocale(locale);
}

void load_config() {
  PosixHostConfig config;
  load_drives(&config);
  load_current_directory(&config);
  load_code_page(&config);
  mode_t mask = umask(0);
  umask(mask);
  config.create_mode = 0666u & ~static_cast<unsigned>(mask);
  current_config = std::move(config);
  config_loaded = true;
}

}  // namespace

const PosixHostConfig& posix_config() {
  if (!config_loaded) load_config();
  return current_config;
}

void posix_host_reload_configuration() { load_config(); }

HostCode posix_error(int error_number) {
  for (const ErrnoCode& entry : ERRNO_CODES) {
    if (entry.error_number == error_number) return entry.code;
  }
  return kGeneralFailure;
}

HostCode host_code_from_errno(int error_number) { return posix_error(error_number); }

}  // namespace platform
