// Texts of the restore statuses.
#include <cstring>
#include <string>

#include "platform/restore/restore_service.h"

namespace platform {

// Gives message text for a RestoreStatus and holds the fallbacks for a code page nothing is known
// about: one marks its control bytes, the other converts names keeping only ASCII.
const char* describe(const RestoreStatus& status) {
  switch (status.error) {
    case RestoreError::none: return "done";
    case RestoreError::not_found: return "no such file or folder";
    case RestoreError::not_regular: return "not a regular file";
    case RestoreError::exists: return "file exists";
    case RestoreError::unsafe_path: return "a symbolic link, a file or \"..\" on the way";
    case RestoreError::terminal: return "standard input is a terminal, not a packed file";
    case RestoreError::not_supported: return "not supported here";
    // strerror may reuse its buffer, so the text must be used or copied before a later call.
    case RestoreError::io_failed: return std::strerror(status.host_error);
  }
  return "unknown error";
}

NameCodePage cautious_name_code_page() {
  NameCodePage page;
  for (unsigned b = 0; b < 0x20; ++b) page.control[b] = true;
  page.control[0x7F] = true;
  for (unsigned b = 0x80; b < 0xA0; ++b) page.control[b] = true;
  return page;
}

bool RestoreService::name_to_utf8(const char* name, std::string* text) {
  // Without a table of the code page, only ASCII is known.
  text->clear();
  bool whole = true;
  for (const char* p = name; *p != '\0'; ++p) {
    // Where char is signed, byte 0xE9 would be negative without the cast and pass as ASCII.
    if (static_cast<unsigned char>(*p) < 0x80) {
      *text += *p;
    } else {
      *text += "\xEF\xBF\xBD";
      // Each byte is replaced on its own: "a" then 0x81 0x82 gives "a" and two U+FFFD, and false.
      whole = false;
    }
  }
  return whole;
}

}  // namespace platform
