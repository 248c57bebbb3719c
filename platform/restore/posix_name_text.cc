// The code page of stored names through iconv (see posix_name_text.h).
//
// The code page is opened once, on first use, as a conversion to UTF-32 (for telling
// control characters) and one to UTF-8 (for names); both are kept for the process and
// used under one lock, because an iconv descriptor holds the state of a conversion.
//
// Which bytes are control characters: C0 (00 to 1F) and DEL everywhere; in UTF-8 the pairs
// C2 80 to C2 9F (NameCodePage::utf8 says so); in any other code page each byte from 80 to
// 9F that is not a lead byte of a double-byte character and that the table maps to a C1
// control (U+0080 to U+009F) or to nothing at all. A code page the host has no table for
// is taken cautiously: every byte from 80 to 9F.
#include "platform/restore/posix_name_text.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);  // iconv_open's failure

struct Conversions {
  bool loaded = false;
  std::string code_set;
  iconv_t to_utf32 = kNoConversion;
  iconv_t to_utf8 = kNoConversion;
  NameCodePage page = cautious_name_code_page();
};

std::mutex conversions_lock;
Conversions conversions;

std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string chosen_code_set() {
  const char* given = std::getenv("KURV_CODEPAGE");
  if (given != nullptr && given[0] != '\0') return given;
  std::string set;
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale != static_cast<locale_t>(0)) {
    const char* name = nl_langinfo_l(CODESET, locale);
    if (name != nullptr) set = name;
    freelocale(locale);
  }
  return set;
}

// Opens a conversion from the code set, trying a bare number as CPnnn and IBMnnn.
iconv_t open_from(const std::string& code_set, const char* to) {
  if (code_set.empty()) return kNoConversion;
  const bool numeric = code_set.find_first_not_of("0123456789") == std::string::npos;
  const std::string names[] = {code_set, "CP" + code_set, "IBM" + code_set};
  for (const std::string& name : names) {
    if (!numeric && &name != &names[0]) break;
    const iconv_t cd = iconv_open(to, name.c_str());
    if (cd != kNoConversion) return cd;
  }
  return kNoConversion;
}

// Runs one whole conversion of in; false when a byte does not convert (*stopped: where).
bool convert(iconv_t cd, const char* in, std::size_t length, std::string* out,
             std::size_t* stopped) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh state
  char* from = const_cast<char*>(in);
  std::size_t left = length;
  char buffer[256];
  while (left > 0) {
    char* to = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t done = iconv(cd, &from, &left, &to, &room);
    out->append(buffer, static_cast<std::size_t>(to - buffer));
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      *stopped = length - left;
      return false;
    }
  }
  char* to = buffer;
  std::size_t room = sizeof buffer;
  iconv(cd, nullptr, nullptr, &to, &room);  // the end of a stateful encoding
  out->append(buffer, static_cast<std::size_t>(to - buffer));
  return true;
}

// The code point that the single byte b stands for, or -1 when it stands for none alone.
long single_byte_code_point(iconv_t cd, unsigned char b) {
  const char in = static_cast<char>(b);
  std::string out;
  std::size_t stopped = 0;
  if (!convert(cd, &in, 1, &out, &stopped) || out.size() != 4) return -1;
  const auto* u = reinterpret_cast<const unsigned char*>(out.data());
  return static_cast<long>(u[0] | (u[1] << 8) | (u[2] << 16) | (std::uint32_t{u[3]} << 24));
}

void load(Conversions* c) {
  c->loaded = true;
  c->code_set = chosen_code_set();
  c->to_utf32 = open_from(c->code_set, "UTF-32LE");
  c->to_utf8 = open_from(c->code_set, "UTF-8");
  NameCodePage page = cautious_name_code_page();
  const std::string upper = upper_ascii(c->code_set);
  if (upper == "UTF-8" || upper == "UTF8") {
    page.utf8 = true;
  } else if (c->to_utf32 != kNoConversion) {
    for (unsigned b = 0x80; b < 0xA0; ++b) {
      const long code = single_byte_code_point(c->to_utf32, static_cast<unsigned char>(b));
      // A byte that converts to nothing alone may be a lead byte; the caller's lead-byte
      // table decides that, so it is marked here and the pair is taken whole there.
      page.control[b] = code < 0 || (code >= 0x80 && code < 0xA0);
    }
  }
  c->page = page;
}

Conversions& loaded() {
  if (!conversions.loaded) load(&conversions);
  return conversions;
}

}  // namespace

NameCodePage posix_name_code_page() {
  const std::lock_guard<std::mutex> hold(conversions_lock);
  return loaded().page;
}

bool posix_name_to_utf8(const char* name, std::string* text) {
  const std::lock_guard<std::mutex> hold(conversions_lock);
  Conversions& c = loaded();
  text->clear();
  const std::size_t length = std::strlen(name);
  if (c.to_utf8 == kNoConversion) {
    bool whole = true;
    for (std::size_t i = 0; i < length; ++i) {
      if (static_cast<unsigned char>(name[i]) < 0x80) {
        *text += name[i];
      } else {
        *text += "\xEF\xBF\xBD";
        whole = false;
      }
    }
    return whole;
  }
  bool whole = true;
  std::size_t at = 0;
  while (at < length) {
    std::size_t stopped = 0;
    std::string part;
    if (convert(c.to_utf8, name + at, length - at, &part, &stopped)) {
      *text += part;
      break;
    }
    // What converted before the byte that did not, then U+FFFD for that byte.
    *text += part;
    *text += "\xEF\xBF\xBD";
    whole = false;
    at += stopped + 1;
  }
  return whole;
}

}  // namespace platform
