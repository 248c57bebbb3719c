// The profile service on POSIX: INI files read fresh for every request and replaced
// atomically for every write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/profile_service.h"

namespace platform {

namespace {

// Maps handles to host paths of INI profiles and serves single-value reads and writes on them.
// profile_open checks a path and records it in the shared table here, keeping no descriptor open.
// A read loads the whole file, finds the entry with ini_lookup and copies the decoded value into
// the caller's buffer. A write loads the file, edits one line of the text with ini_store and hands
// the result to replace_file. Both text functions rest on split_lines and parse_line, so they
// agree on what counts as a section or an entry.
std::map<ProfileHandle, std::string> g_profiles;
// Starts at 1 because profile_open returns 0 for failure. Closing a profile does not give its
// number back, so the next open does not take over a handle just closed.
ProfileHandle g_next_profile = 1;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool has_control(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Body and ending are kept apart so that an edit can replace the body while the line keeps its own
// ending, even in a file that mixes both kinds.
struct Line {
  std::string body;
  std::string ending;  // "\n", "\r\n" or "" for a last line without one
};

// The pieces joined again give the input byte for byte. "a\r\nb" becomes {"a", CRLF} and {"b",
// ""}; a text that ends in a newline gets no extra empty line after it, and an empty text gives no
// lines.
std::vector<Line> split_lines(const std::string& text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(Line{text.substr(start), ""});
      break;
    }
    std::size_t end = nl;
    std::string ending = "\n";
    // A carriage return belongs to the ending only directly before the newline; elsewhere it stays
    // in the body. The test against start keeps an empty line from looking back into the line
    // before it.
    if (end > start && text[end - 1] == '\r') {
      --end;
      ending = "\r\n";
    }
    lines.push_back(Line{text.substr(start, end - start), ending});
    start = nl + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& line : lines) out += line.body + line.ending;
  return out;
}

enum class LineKind { other, section, entry };

// Blank lines, comments and anything malformed stay LineKind::other, which lookup skips and store
// carries over unchanged.
struct ParsedLine {
  LineKind kind = LineKind::other;
  std::string name;    // section name or entry key
  std::size_t value_at = 0;  // entries: where the written value begins in the body
};

ParsedLine parse_line(const std::string& body) {
  ParsedLine parsed;
  const std::string t = trim(body);
  if (t.empty() || t[0] == ';' || t[0] == '#') return parsed;
  if (t[0] == '[') {
    // The last bracket closes the header and whatever follows it is ignored, so "[ Main ] x" names
    // the section "Main". Without a closing bracket the line is no header, and the section before
    // it goes on.
    const std::size_t close = t.rfind(']');
    if (close != std::string::npos && close > 0) {
      parsed.kind = LineKind::section;
      parsed.name = trim(t.substr(1, close - 1));
    }
    return parsed;
  }
  // Searched in the untrimmed body, because ini_store cuts the original line at value_at. For "
  // key = v" the equals sign is at 6 and value_at is 8, so indentation and spacing survive a new
  // value.
  const std::size_t eq = body.find('=');
  if (eq == std::string::npos) return parsed;
  parsed.kind = LineKind::entry;
  parsed.name = trim(body.substr(0, eq));
  std::size_t v = eq + 1;
  while (v < body.size() && is_blank(body[v])) ++v;
  parsed.value_at = v;
  return parsed;
}

// Accepts only names that parse_line would give back. It trims the name in a header, so outer
// blanks would make a stored section impossible to find again, and a newline would break the
// header in two.
bool valid_application(const std::string& a) {
  return !a.empty() && trim(a) == a && !has_control(a) && a.find(']') == std::string::npos;
}

// A key must read back as the same entry: "a=b" would be parsed as key "a", and a leading bracket,
// semicolon or hash would turn the line into a header or a comment.
bool valid_key(const std::string& k) {
  return !k.empty() && trim(k) == k && !has_control(k) && k.find('=') == std::string::npos &&
         k[0] != '[' && k[0] != ';' && k[0] != '#';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---------------------------------------------------------------------------------------
// Host files

std::string system_folder() {
  // The first usable variable wins, and an empty one counts as unset. XDG_CONFIG_HOME is taken
  // only when absolute; a relative one falls through to HOME. An empty result means there is no
  // system folder, and profile_host_path then refuses drive paths.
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
  // Runs up to and including start == size, so that a trailing slash yields one last empty part
  // and is refused: "a/" gives "a", then "".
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

// Missing and failed are kept apart for profile_write: a missing file counts as empty text and
// gets created, but after a failed read, writing would replace the existing contents with a single
// entry.
enum class ReadResult { ok, missing, failed };

ReadResult read_file(const std::string& path, std::string* text) {
  text->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadResult::missing : ReadResult::failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadResult::failed;
  }
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ReadResult::failed;
    }
    if (n == 0) break;
    text->append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadResult::ok;
}

// Works from the deepest folder upward: an existing one ends the recursion, then the missing ones
// are made on the way back, open to their owner only. EEXIST is accepted because another process
// may make the folder between the stat and the mkdir.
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
    // A write may take only part of the data, so the next one goes on from the count already
    // written.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the whole text to a new file beside the profile and renames it over the profile.
bool replace_file(const std::string& given_path, const std::string& text) {
  std::string path = given_path;
  char resolved[PATH_MAX];
  if (::realpath(given_path.c_str(), resolved)) path = resolved;  // write through a link
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  if (!make_folders(folder)) return false;

  // An existing profile hands its permission bits to the file that replaces it; a new one is
  // readable and writable by its owner only.
  mode_t mode = 0600;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // The temporary file lies in the profile's own folder because rename cannot cross file systems.
  // mkostemp overwrites the X characters in place, hence the writable, terminated copy of the
  // name.
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  temp.assign(name.data());
  // The data is synced before the rename, so that after a crash the profile's name cannot point to
  // contents that never reached the disk.
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
  // The close stands first in the expression so that it runs even when an earlier step failed; its
  // own error also counts as a failed write.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Syncing the folder makes the rename itself durable. The new profile is already in place by
  // then, so a failure here does not change the result.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The text form

std::string ini_encode_value(const std::string& value) {
  // Quotes are added only where the plain form would not read back the same: decoding trims outer
  // blanks, a leading quote could be taken for quoting, and control characters could break the
  // line. A backslash alone needs none, since escapes count only inside quotes; C:\new is written
  // as it is.
  const bool quote = !value.empty() && (is_blank(value.front()) || is_blank(value.back()) ||
                                        value.front() == '"' || has_control(value));
  if (!quote) return value;
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control characters become two hex digits: byte 27 gives \x1B, from 27 >> 4 = 1 and
        // 27 & 15 = 11. Bytes from 0x80 up pass unchanged, so UTF-8 text stays as it is.
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Undoes ini_encode_value. Text that is not one well-formed quoted value, such as "a" "b" or one
// with an unknown escape, comes back trimmed but otherwise untouched, never half decoded.
std::string ini_decode_value(const std::string& written) {
  const std::string t = trim(written);
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return t;
  std::string out;
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') return t;  // not one quoted value: take it as it stands
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 2 >= t.size()) return t;  // a lone backslash before the closing quote
    const char e = t[++i];
    switch (e) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        // Here i is at the x; both digits must lie before the closing quote at size - 1, so i + 2
        // may be at most size - 2.
        if (i + 3 >= t.size()) return t;
        const int hi = hex_digit(t[i + 1]);
        const int lo = hex_digit(t[i + 2]);
        if (hi < 0 || lo < 0) return t;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        return t;
    }
  }
  return out;
}

// The first match in file order wins, also across several sections of the same name. Names are
// compared with case, entries above the first header match nothing, and a null value pointer only
// asks whether the key exists.
bool ini_lookup(const std::string& text, const std::string& application, const std::string& key,
                std::string* value) {
  std::string section;
  bool in_section = false;
  for (const Line& line : split_lines(text)) {
    const ParsedLine parsed = parse_line(line.body);
    if (parsed.kind == LineKind::section) {
      section = parsed.name;
      in_section = section == application;
    } else if (parsed.kind == LineKind::entry && in_section && parsed.name == key) {
      if (value) *value = ini_decode_value(line.body.substr(parsed.value_at));
      return true;
    }
  }
  return false;
}

// Changes the entry that ini_lookup would find, or adds one if there is none. On a refused name it
// returns false and leaves the text as it was.
bool ini_store(std::string* text, const std::string& application, const std::string& key,
               const std::string& value) {
  if (!text || !valid_application(application) || !valid_key(key)) return false;
  std::vector<Line> lines = split_lines(*text);
  // A single CRLF anywhere makes added lines use CRLF; existing lines keep their own endings.
  const std::string ending = text->find("\r\n") != std::string::npos ? "\r\n" : "\n";
  const std::string encoded = ini_encode_value(value);

  bool in_section = false;
  bool in_first_block = false;            // the first section of the application
  // lines.size() stands for "no such section yet". It also marks the first block: once section_at
  // is set, a later section of the same name no longer moves the insertion point, though its
  // entries are still searched for the key.
  std::size_t section_at = lines.size();
  std::size_t insert_after = lines.size();  // its last entry, or its header
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ParsedLine parsed = parse_line(lines[i].body);
    if (parsed.kind == LineKind::section) {
      in_section = parsed.name == application;
      in_first_block = in_section && section_at == lines.size();
      if (in_first_block) {
        section_at = i;
        insert_after = i;
      }
    } else if (parsed.kind == LineKind::entry && in_section) {
      if (parsed.name == key) {
        lines[i].body = lines[i].body.substr(0, parsed.value_at) + encoded;
        *text = join_lines(lines);
        return true;
      }
      // Following entries only, not blank lines or comments, puts a new key right after the last
      // entry, ahead of any blank lines that separate the next section.
      if (in_first_block) insert_after = i;
    }
  }

  const Line entry{key + "=" + encoded, ending};
  if (section_at != lines.size()) {
    // The line above may be the last of a file without a final newline; unless it gets an ending,
    // the new entry would be joined onto it.
    if (lines[insert_after].ending.empty()) lines[insert_after].ending = ending;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_after + 1), entry);
  } else {
    if (!lines.empty()) {
      if (lines.back().ending.empty()) lines.back().ending = ending;
      // Sets the new section off with one blank line, unless the text already ends in a blank one.
      // An empty text starts directly with the header.
      if (!trim(lines.back().body).empty()) lines.push_back(Line{"", ending});
    }
    lines.push_back(Line{"[" + application + "]", ending});
    lines.push_back(entry);
  }
  *text = join_lines(lines);
  return true;
}

// ---------------------------------------------------------------------------------------
// The service

bool query_boot_drive(std::uint32_t* drive) {
  const char* given = std::getenv("KURV_BOOT_DRIVE");
  std::uint32_t n = 3;
  if (given && *given) {
    const std::string s = given;
    const char c = s[0];
    if (((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) &&
        (s.size() == 1 || (s.size() == 2 && s[1] == ':'))) {
      // Setting bit 0x20 lowers the letter, so "C", "c" and "C:" all give 'c' - 'a' + 1 = 3, which
      // is also the result when the variable is unset or empty.
      n = static_cast<std::uint32_t>((c | 0x20) - 'a' + 1);
    } else {
      char* end = nullptr;
      errno = 0;
      const long value = std::strtol(given, &end, 10);
      // The whole string must be a number from 1 to 26, one for each drive letter; "3x" stops at
      // the x and is refused.
      if (errno != 0 || !end || *end != '\0' || value < 1 || value > 26) return false;
      n = static_cast<std::uint32_t>(value);
    }
  }
  if (drive) *drive = n;
  return true;
}

// Returns an empty string for every path it refuses. With boot drive 3 and system folder /s,
// C:\KURV\app.ini becomes /s/app.ini; a path without a drive stays relative to the current
// directory.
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
    // Only the folder part is compared without regard to case; the rest keeps its case for the
    // host file system.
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
  // A file that does not exist yet is accepted, since the first profile_write creates it. One that
  // exists must be a regular, readable file.
  if (::stat(host.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || ::access(host.c_str(), R_OK) != 0) return 0;
  }
  const ProfileHandle handle = g_next_profile++;
  g_profiles[handle] = host;
  return handle;
}

void profile_close(ProfileHandle profile) { g_profiles.erase(profile); }

// Returns the bytes copied without the terminator. An unknown handle, a null name, an unreadable
// file or an absent key all give the default, and a null default counts as empty.
std::size_t profile_read(ProfileHandle profile, const char* application, const char* key,
                         const char* default_value, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return 0;
  std::string value = default_value ? default_value : "";
  auto it = g_profiles.find(profile);
  if (it != g_profiles.end() && application && key) {
    std::string text;
    std::string found;
    if (read_file(it->second, &text) == ReadResult::ok && ini_lookup(text, application, key, &found)) {
      value = found;
    }
  }
  std::size_t n = value.size();
  // A value that is cut must not end inside a UTF-8 character, so the cut moves back while the
  // first dropped byte is a continuation byte. "aé" is 61 C3 A9; with size 3, n goes from 2 to 1
  // and only "a" is returned.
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
  auto it = g_profiles.find(profile);
  if (it == g_profiles.end() || !application || !key || !value) return false;
  std::string text;
  // The file is read again before each change, so edits made by others since the last call are
  // kept.
  if (read_file(it->second, &text) == ReadResult::failed) return false;
  if (!ini_store(&text, application, key, value)) return false;
  return replace_file(it->second, text);
}

}  // namespace platform
