// Kurv path names, wildcards, calendar dates and extended-attribute lists, shared by the
// POSIX host and the in-memory host.
//
// A Kurv path is a byte string in the current code page. In a double-byte code page a lead
// byte and the byte after it form one character, and that trail byte may have the value of
// a backslash, a colon, a wildcard or a letter; so every scan here steps over whole
// characters and never looks at a trail byte on its own. Letters fold through the case
// table of the code page; trail bytes compare exactly.
//
// Sizes: a path is at most 259 characters so that it fits a 260-byte buffer with its NUL; a
// name within it at most 255, as the search record holds it. The extended-attribute list is
// at most 65535 bytes (common/kurv_layouts.h says why); a list that would be longer is an
// error, never a cut list.
#include "platform/files/kurv_names.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace platform {

namespace {

bool is_separator(unsigned char c) { return c == '\\' || c == '/'; }

// Length of the character at position i: 2 for a lead byte followed by a trail byte, else 1.
std::size_t char_length(std::string_view text, std::size_t i, const LeadByteFlags& lead) {
  assert(i < text.size());
  if (lead[static_cast<unsigned char>(text[i])] && i + 1 < text.size()) return 2;
  return 1;
}

// Splits text at separators into names and applies them to names ("." and ".." included).
HostCode apply_names(std::string_view text, const LeadByteFlags& lead,
                     std::vector<std::string>* names) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i <= text.size()) {
    if (i == text.size() || is_separator(static_cast<unsigned char>(text[i]))) {
      std::string_view name = text.substr(start, i - start);
      if (name.empty() || name == ".") {
        // nothing: empty names come from doubled or trailing separators
      } else if (name == "..") {
        if (!names->empty()) names->pop_back();
      } else if (name.size() > kMaxKurvName) {
        return kFilenameTooLong;
      } else {
        names->emplace_back(name);
      }
      ++i;
      start = i;
      continue;
    }
    i += char_length(text, i, lead);
  }
  return kOk;
}

struct Char {
  std::size_t at;
  std::size_t length;
};

std::vector<Char> split_chars(std::string_view text, const LeadByteFlags& lead) {
  std::vector<Char> chars;
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = char_length(text, i, lead);
    chars.push_back({i, n});
    i += n;
  }
  return chars;
}

bool same_char(std::string_view a, Char ca, std::string_view b, Char cb,
               const CaseTable& upper) {
  if (ca.length != cb.length) return false;
  if (ca.length == 1) {
    return upper[static_cast<unsigned char>(a[ca.at])] ==
           upper[static_cast<unsigned char>(b[cb.at])];
  }
  // A two-byte character: the lead byte folds like a single byte, the trail byte is exact.
  return upper[static_cast<unsigned char>(a[ca.at])] ==
             upper[static_cast<unsigned char>(b[cb.at])] &&
         a[ca.at + 1] == b[cb.at + 1];
}

bool is_wild(std::string_view text, Char c, char wild) {
  return c.length == 1 && text[c.at] == wild;
}

// Glob match over whole characters with one remembered star (linear backtracking).
bool glob_match(std::string_view pattern, std::string_view name, const LeadByteFlags& lead,
                const CaseTable& upper) {
  const std::vector<Char> p = split_chars(pattern, lead);
  const std::vector<Char> n = split_chars(name, lead);
  std::size_t pi = 0;
  std::size_t ni = 0;
  std::size_t star = p.size();  // position of the last star seen; none yet
  std::size_t star_ni = 0;
  while (ni < n.size()) {
    if (pi < p.size() && is_wild(pattern, p[pi], '*')) {
      star = pi++;
      star_ni = ni;
    } else if (pi < p.size() &&
               (is_wild(pattern, p[pi], '?') || same_char(pattern, p[pi], name, n[ni], upper))) {
      ++pi;
      ++ni;
    } else if (star != p.size()) {
      pi = star + 1;
      ni = ++star_ni;
    } else {
      return false;
    }
  }
  while (pi < p.size() && is_wild(pattern, p[pi], '*')) ++pi;
  return pi == p.size();
}

}  // namespace

LeadByteFlags no_lead_bytes() {
  LeadByteFlags flags{};
  return flags;
}

CaseTable ascii_case_table() {
  CaseTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<std::uint8_t>(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);
  }
  return table;
}

HostCode parse_kurv_path(std::string_view path, const LeadByteFlags& lead, char current_drive,
                         std::string_view current_directory, KurvPath* out) {
  assert(out != nullptr);
  if (path.size() > kMaxKurvPath) return kFilenameTooLong;
  KurvPath result;
  result.drive = current_drive;
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':' && !lead[static_cast<unsigned char>(rest[0])]) {
    char letter = rest[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return kInvalidDrive;
    result.drive = letter;
    rest.remove_prefix(2);
  }
  const bool absolute = !rest.empty() && is_separator(static_cast<unsigned char>(rest[0]));
  if (!absolute && result.drive == current_drive) {
    if (apply_names(current_directory, lead, &result.names) != kOk) result.names.clear();
  }
  if (HostCode code = apply_names(rest, lead, &result.names); code != kOk) return code;
  *out = std::move(result);
  return kOk;
}

std::string kurv_directory_text(const KurvPath& path) {
  std::string text;
  for (const std::string& name : path.names) {
    if (!text.empty()) text += '\\';
    text += name;
  }
  return text;
}

std::string kurv_path_text(const KurvPath& path) {
  std::string text;
  text += path.drive;
  text += ":\\";
  text += kurv_directory_text(path);
  return text;
}

bool has_wildcards(std::string_view name, const LeadByteFlags& lead) {
  for (std::size_t i = 0; i < name.size(); i += char_length(name, i, lead)) {
    if (name[i] == '*' || name[i] == '?') return true;
  }
  return false;
}

bool has_backslash(std::string_view name, const LeadByteFlags& lead) {
  for (std::size_t i = 0; i < name.size(); i += char_length(name, i, lead)) {
    if (name[i] == '\\') return true;
  }
  return false;
}

bool wildcard_match(std::string_view pattern, std::string_view name, const LeadByteFlags& lead,
                    const CaseTable& upper) {
  if (glob_match(pattern, name, lead, upper)) return true;
  // "X.*" also matches what "X" matches: a name without an extension has an empty one.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    std::string_view front = pattern.substr(0, pattern.size() - 2);
    // The '.' must be a character of its own, not the trail byte of a two-byte character.
    std::vector<Char> chars = split_chars(pattern, lead);
    if (chars.size() >= 2 && chars[chars.size() - 2].length == 1 &&
        chars[chars.size() - 2].at == pattern.size() - 2) {
      return glob_match(front, name, lead, upper);
    }
  }
  return false;
}

bool same_name(std::string_view a, std::string_view b, const LeadByteFlags& lead,
               const CaseTable& upper) {
  const std::vector<Char> ca = split_chars(a, lead);
  const std::vector<Char> cb = split_chars(b, lead);
  if (ca.size() != cb.size()) return false;
  for (std::size_t i = 0; i < ca.size(); ++i) {
    if (!same_char(a, ca[i], b, cb[i], upper)) return false;
  }
  return true;
}

void pack_date_time(const CalendarTime& time, std::uint16_t* date, std::uint16_t* packed_time) {
  CalendarTime t = time;
  if (t.year < static_cast<int>(kFirstPackedYear)) t = CalendarTime{};  // 1 January 1980, 0:00
  if (t.year > static_cast<int>(kLastPackedYear)) {
    t = CalendarTime{static_cast<int>(kLastPackedYear), 12, 31, 23, 59, 58};
  }
  *date = encode_date(static_cast<unsigned>(t.year), static_cast<unsigned>(t.month),
                      static_cast<unsigned>(t.day));
  *packed_time = encode_time(static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                             static_cast<unsigned>(t.second));
}

CalendarTime unpack_date_time(std::uint16_t date, std::uint16_t packed_time) {
  const CalendarDate d = decode_date(date);
  const ClockTime c = decode_time(packed_time);
  CalendarTime t;
  t.year = static_cast<int>(d.year);
  t.month = static_cast<int>(d.month);
  t.day = static_cast<int>(d.day);
  t.hour = static_cast<int>(c.hour);
  t.minute = static_cast<int>(c.minute);
  t.second = static_cast<int>(c.second);
  return t;
}

bool valid_date_time(std::uint16_t date, std::uint16_t packed_time) {
  const CalendarTime t = unpack_date_time(date, packed_time);
  // Days per month, February with its leap day; a 29 February outside a leap year is refused.
  constexpr int kDaysInMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > kDaysInMonth[t.month - 1]) return false;
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  if (t.month == 2 && t.day == 29 && !leap) return false;
  return t.hour < 24 && t.minute < 60 && t.second < 60;
}

HostCode write_ea_list(const std::vector<ExtendedAttribute>& entries, std::uint8_t* buffer,
                       std::uint32_t size) {
  const std::uint64_t total = ea_list_size(entries);
  if (total > kMaxEaList || total > size) return kEaListTooLarge;
  for (const ExtendedAttribute& entry : entries) {
    if (entry.name.size() > kMaxEaName || entry.value.size() > kMaxEaValue) {
      return kEaListTooLarge;
    }
  }
  assert(buffer != nullptr);
  std::uint8_t* at = buffer;
  auto put16 = [&at](std::uint32_t v) {
    *at++ = static_cast<std::uint8_t>(v & 0xFF);
    *at++ = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  };
  put16(static_cast<std::uint32_t>(total & 0xFFFF));
  put16(static_cast<std::uint32_t>(total >> 16));
  for (const ExtendedAttribute& entry : entries) {
    *at++ = entry.flags;
    *at++ = static_cast<std::uint8_t>(entry.name.size());
    put16(static_cast<std::uint32_t>(entry.value.size()));
    std::memcpy(at, entry.name.data(), entry.name.size());
    at += entry.name.size();
    *at++ = 0;
    if (!entry.value.empty()) std::memcpy(at, entry.value.data(), entry.value.size());
    at += entry.value.size();
  }
  assert(static_cast<std::uint64_t>(at - buffer) == total);
  return kOk;
}

}  // namespace platform
