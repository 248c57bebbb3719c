// Stored names as paths under the target folder.
//
// A stored name is what the user gave pack with /H: or /C, or a bare file name: for
// example "TOOL.EXE", "\APP\BIN\TOOL.EXE" or "C:\APP\TOOL.EXE". It was meant for a host on
// which "\" (and "/") separate folders and a name may start with a drive. Here it becomes
// a path under the target folder: the drive and the leading separators go, each component
// is checked, and the components are joined with "/". A name that would climb out of the
// target (".."), name the folder itself (".") or hide components ("A\\B") is refused, not
// mended: a mended name would restore a file where its owner did not put it. Names are at
// most 259 bytes, so the path is too; the restore service checks each component again and
// refuses symbolic links on the way, which no name check can see.
#include "unpack/stored_path.h"

#include <cassert>

#include "unpack/unpack_state.h"

namespace unpack {

namespace {

// A lead byte of the packer's double-byte code page and the byte after it are one
// character, and that trail byte is never a separator nor folded, whatever its value.
bool is_lead(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 && unpack_state.lead_bytes[byte];
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) {
  const char lower = static_cast<char>(c | 0x20);
  return lower >= 'a' && lower <= 'z';
}

// Skips a drive letter with its colon and the separators that follow.
const char* skip_drive_and_root(const char* name) {
  if (is_ascii_letter(name[0]) && name[1] == ':') name += 2;
  while (is_separator(*name)) ++name;
  return name;
}

char fold(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (c == '/') return '\\';
  return c;
}

}  // namespace

PathRefusal stored_name_to_path(const char* stored, std::string* path) {
  assert(stored != nullptr && path != nullptr);
  path->clear();
  const char* name = skip_drive_and_root(stored);
  if (*name == '\0') return PathRefusal::empty;

  std::string result;
  std::string component;
  for (const char* p = name;; ++p) {
    if (*p == '\0' || is_separator(*p)) {
      if (component.empty()) {
        return *p == '\0' ? PathRefusal::folder_only : PathRefusal::empty_component;
      }
      if (component == "..") return PathRefusal::parent_folder;
      if (component == ".") return PathRefusal::current_folder;
      if (!result.empty()) result += '/';
      result += component;
      component.clear();
      if (*p == '\0') break;
    } else if (is_lead(*p) && p[1] != '\0') {
      component += *p;
      component += *++p;
    } else {
      component += *p;
    }
  }
  *path = result;
  return PathRefusal::none;
}

const char* describe(PathRefusal refusal) {
  switch (refusal) {
    case PathRefusal::none: return "";
    case PathRefusal::empty: return "the stored name holds no file name";
    case PathRefusal::parent_folder: return "a \"..\" component would lead outside the target folder";
    case PathRefusal::current_folder: return "a \".\" component";
    case PathRefusal::empty_component: return "an empty path component";
    case PathRefusal::folder_only: return "the stored name names a folder, not a file";
  }
  return "";
}

bool member_name_matches(const char* stored, const char* wanted) {
  const char* a = skip_drive_and_root(stored);
  const char* b = skip_drive_and_root(wanted);
  while (*a != '\0' && *b != '\0') {
    if (is_lead(*a) && a[1] != '\0') {  // a double-byte character compares exactly
      if (a[0] != b[0] || a[1] != b[1]) return false;
      a += 2;
      b += 2;
      continue;
    }
    if (fold(*a) != fold(*b)) return false;
    ++a;
    ++b;
  }
  return *a == '\0' && *b == '\0';
}

void set_lead_byte_ranges(const std::uint8_t* pairs, std::size_t size) {
  unpack_state.lead_bytes = pack::archive::lead_byte_table(pairs, size);
}

namespace {

// The length of the valid UTF-8 sequence at p (2 to 4), or 0 when there is none there, and
// its code point.
std::size_t utf8_sequence(const unsigned char* p, std::uint32_t* code) {
  const unsigned c = p[0];
  std::size_t length = 0;
  std::uint32_t value = 0;
  std::uint32_t lowest = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, value = c & 0x1Fu, lowest = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, value = c & 0x0Fu, lowest = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, value = c & 0x07u, lowest = 0x10000;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0u) != 0x80u) return 0;  // also the terminating NUL
    value = (value << 6) | (p[i] & 0x3Fu);
  }
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

bool c0_or_del(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string printable_name(const char* name) {
  const platform::NameCodePage& page = unpack_state.names;
  const auto* p = reinterpret_cast<const unsigned char*>(name);
  std::string out;
  while (*p != 0) {
    const unsigned char c = *p;
    if (c < 0x80) {
      out += c0_or_del(c) ? '?' : static_cast<char>(c);
      ++p;
      continue;
    }
    if (page.utf8) {
      std::uint32_t code = 0;
      const std::size_t length = utf8_sequence(p, &code);
      if (length != 0) {
        // A C1 control (U+0080 to U+009F) is one character, shown as one "?".
        if (code < 0xA0) {
          out += '?';
        } else {
          out.append(reinterpret_cast<const char*>(p), length);
        }
        p += length;
        continue;
      }
      // No character: a byte 80 to 9F could still act as a C1 control on its own.
      out += c < 0xA0 ? '?' : static_cast<char>(c);
      ++p;
      continue;
    }
    if (unpack_state.lead_bytes[c] && p[1] != 0 && !c0_or_del(p[1])) {
      // A double-byte character: its trail byte may have any value but a control's.
      out += static_cast<char>(c);
      out += static_cast<char>(p[1]);
      p += 2;
      continue;
    }
    out += page.control[c] ? '?' : static_cast<char>(c);
    ++p;
  }
  return out;
}

void set_name_code_page(const platform::NameCodePage& page) { unpack_state.names = page; }

}  // namespace unpack
