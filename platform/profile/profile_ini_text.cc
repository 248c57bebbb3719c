// The profile's text form: sections, entries and values, read and changed line by line so
// that everything a person wrote in the file is kept (see profile_service.h). Pure
// functions over strings; no host call.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile/profile_service.h"

namespace platform {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are cut, and only at the ends. For an all-blank string b reaches e, so the
// result is empty.
std::string trim(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 text, never compare as
// below 0x20. Tab counts as a control character here.
bool has_control(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// How a line ends: "\n", "\r\n", or not at all (a last line without one).
enum class LineEnd : unsigned char { none, lf, crlf };

std::string_view text_of(LineEnd end) {
  switch (end) {
    case LineEnd::lf: return "\n";
    case LineEnd::crlf: return "\r\n";
    case LineEnd::none: break;
  }
  return {};
}

// The body excludes its line ending, so a body can be replaced without changing how that line
// ends.
struct Line {
  std::string body;
  LineEnd ending = LineEnd::none;
};

// Loses nothing: join_lines gives back the same text. "a\r\nb" becomes {"a", crlf} and {"b",
// none}; a final newline adds no empty line after it, and empty text gives no lines.
std::vector<Line> split_lines(const std::string& text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(Line{text.substr(start), LineEnd::none});
      break;
    }
    std::size_t end = nl;
    LineEnd ending = LineEnd::lf;
    if (end > start && text[end - 1] == '\r') {
      --end;
      ending = LineEnd::crlf;
    }
    lines.push_back(Line{text.substr(start, end - start), ending});
    start = nl + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& line : lines) {
    out += line.body;
    out += text_of(line.ending);
  }
  return out;
}

enum class LineKind { other, section, entry };

struct ParsedLine {
  LineKind kind = LineKind::other;
  std::string name;    // section name or entry key
  std::size_t value_at = 0;  // entries: where the written value begins in the body
};

// Classifies one line. Comments, blank lines, a '[' without ']' and text without '=' stay
// LineKind::other, which lookups skip and ini_store leaves as they are.
ParsedLine parse_line(const std::string& body) {
  ParsedLine parsed;
  const std::string t = trim(body);
  if (t.empty() || t[0] == ';' || t[0] == '#') return parsed;
  if (t[0] == '[') {
    const std::size_t close = t.rfind(']');
    if (close != std::string::npos && close > 0) {
      parsed.kind = LineKind::section;
      parsed.name = trim(t.substr(1, close - 1));
    }
    return parsed;
  }
  const std::size_t eq = body.find('=');
  if (eq == std::string::npos) return parsed;
  parsed.kind = LineKind::entry;
  parsed.name = trim(body.substr(0, eq));
  // The offset counts in the untrimmed body, so that ini_store can keep everything before it. For
  // "key = v" the '=' is at 4 and value_at is 6; for "key=" it equals the body's size, which
  // substr accepts as an empty value.
  std::size_t v = eq + 1;
  while (v < body.size() && is_blank(body[v])) ++v;
  parsed.value_at = v;
  return parsed;
}

// parse_line trims names, so a name with outer blanks would never match again, and a newline would
// break the header in two.
bool valid_application(const std::string& a) {
  return !a.empty() && trim(a) == a && !has_control(a) && a.find(']') == std::string::npos;
}

// An '=' would end the key early when read back, and a leading '[', ';' or '#' would turn the
// entry into a header or a comment.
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

}  // namespace

// ---------------------------------------------------------------------------------------
// The text form

std::string ini_encode_value(const std::string& value) {
  // Quotes are used only where the plain form would not read back the same: outer blanks are
  // trimmed, a leading quote looks like a quoted value, and a newline would end the entry. A value
  // such as C:\DIR stays plain, its backslash not doubled.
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
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          out += "\\x";
          // Two digits always, as ini_decode_value expects: byte 0x1F is written as \x1F.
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

// Undoes ini_encode_value. Anything that is not one well-formed quoted value comes back whole,
// trimmed but with its quotes and backslashes, so hand-written text is not half decoded.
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
        // Here i is at the 'x', and both digits must come before the closing quote. "\x41" in
        // quotes has size 6 and i = 2, so 5 >= 6 is false and the byte is 4 * 16 + 1 = 65.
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

// The first match wins, also across repeated sections of the same name; names compare
// case-sensitively. Entries before any header are never found. *value is left alone when nothing
// matches, and a null value just tests for presence.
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

// Replaces the entry that ini_lookup would find, or else adds one. On an invalid name it returns
// false with the text untouched.
bool ini_store(std::string* text, const std::string& application, const std::string& key,
               const std::string& value) {
  if (!text || !valid_application(application) || !valid_key(key)) return false;
  std::vector<Line> lines = split_lines(*text);
  // One CRLF anywhere makes the added lines end in CRLF; existing endings stay.
  const LineEnd ending = text->find("\r\n") != std::string::npos ? LineEnd::crlf : LineEnd::lf;
  const std::string encoded = ini_encode_value(value);

  bool in_section = false;
  bool in_first_block = false;            // the first section of the application
  // lines.size() means that no matching header has been seen yet.
  std::size_t section_at = lines.size();
  std::size_t insert_after = lines.size();  // its last entry, or its header
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ParsedLine parsed = parse_line(lines[i].body);
    if (parsed.kind == LineKind::section) {
      in_section = parsed.name == application;
      // False for a repeated header, since section_at is set by then. Later blocks are still
      // searched for the key, but do not move the insertion point.
      in_first_block = in_section && section_at == lines.size();
      if (in_first_block) {
        section_at = i;
        insert_after = i;
      }
    } else if (parsed.kind == LineKind::entry && in_section) {
      if (parsed.name == key) {
        // Keeps the key, its spacing and the blanks after '=': "key = old" becomes "key = new".
        lines[i].body = lines[i].body.substr(0, parsed.value_at) + encoded;
        *text = join_lines(lines);
        return true;
      }
      if (in_first_block) insert_after = i;
    }
  }

  const Line entry{key + "=" + encoded, ending};
  if (section_at != lines.size()) {
    // Without this, adding j=2 after a last line k=1 that has no newline would give "k=1j=2".
    if (lines[insert_after].ending == LineEnd::none) lines[insert_after].ending = ending;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_after + 1), entry);
  } else {
    if (!lines.empty()) {
      if (lines.back().ending == LineEnd::none) lines.back().ending = ending;
      // A blank line sets the new section apart, unless the text already ends with one.
      if (!trim(lines.back().body).empty()) lines.push_back(Line{"", ending});
    }
    lines.push_back(Line{"[" + application + "]", ending});
    lines.push_back(entry);
  }
  *text = join_lines(lines);
  return true;
}

}  // namespace platform
