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

std::string printable_name(const char* name) {
  std::string out;
  for (const char* p = name; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    out += (c < 0x20 || c == 0x7F) ? '?' : *p;
  }
  return out;
}

}  // namespace unpack
