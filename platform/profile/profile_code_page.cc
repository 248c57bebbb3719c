// Profile values as text for showing. The product's programs wrote their profiles in the
// code page of the system they ran on, 866 on the systems the product was made for; this
// service writes UTF-8. A value that is valid UTF-8 is therefore taken as UTF-8, and any
// other value as bytes of the product's code page: 866, unless $KURV_CODEPAGE names another,
// as a number ("850", "1251", "932") or as a code-set name ("SHIFT_JIS").
//
// The conversion is the host's (iconv). A code page that the host cannot convert falls back
// to 866; a byte that does not decode shows as U+FFFD. Nothing here changes a stored value.
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/profile/profile_service.h"

namespace platform {

namespace {

constexpr char kDefaultCodePage[] = "CP866";
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The host's name of the code page that $KURV_CODEPAGE names: "CP" and the number for a
// number, the name itself otherwise.
std::string code_page_name() {
  const char* given = std::getenv("KURV_CODEPAGE");
  if (!given || !*given) return kDefaultCodePage;
  const std::string name = given;
  if (name.find_first_not_of("0123456789") == std::string::npos) return "CP" + name;
  return name;
}

// A converter to UTF-8 that reports invalid input instead of guessing.
struct Converter {
  explicit Converter(const std::string& from) : cd(iconv_open("UTF-8", from.c_str())) {}
  ~Converter() {
    if (valid()) iconv_close(cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool valid() const { return cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t cd;
};

// Decodes the bytes; a byte that starts no valid sequence becomes U+FFFD and decoding goes on
// after it.
std::string decode(Converter& converter, const char* bytes, std::size_t length) {
  std::string out;
  char chunk[256];
  char* in = const_cast<char*>(bytes);
  std::size_t in_left = length;
  while (in_left > 0) {
    char* out_at = chunk;
    std::size_t out_left = sizeof chunk;
    const std::size_t done = iconv(converter.cd, &in, &in_left, &out_at, &out_left);
    out.append(chunk, static_cast<std::size_t>(out_at - chunk));
    if (done != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (a sequence cut off at the end): one byte is shown as U+FFFD.
    out += kReplacement;
    ++in;
    --in_left;
    iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  }
  return out;
}

// True when the bytes are valid UTF-8: no stray continuation bytes, overlong forms,
// surrogates or values above U+10FFFF.
bool is_valid_utf8(const char* text, std::size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  while (i < length) {
    const unsigned char b = p[i];
    std::size_t extra = 0;
    std::uint32_t code = 0;
    std::uint32_t lowest = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      code = b & 0x1F;
      lowest = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      code = b & 0x0F;
      lowest = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      code = b & 0x07;
      lowest = 0x10000;
    } else {
      return false;
    }
    if (length - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if (code < lowest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::size_t profile_display_text(const char* value, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return 0;
  const char* bytes = value ? value : "";
  const std::size_t length = std::strlen(bytes);
  std::string text;
  if (is_valid_utf8(bytes, length)) {
    text.assign(bytes, length);
  } else {
    Converter named(code_page_name());
    if (named.valid()) {
      text = decode(named, bytes, length);
    } else {
      Converter fallback(kDefaultCodePage);
      if (fallback.valid()) {
        text = decode(fallback, bytes, length);
      } else {
        // No converter at all: ASCII as it stands, every other byte as U+FFFD.
        for (std::size_t i = 0; i < length; ++i) {
          if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            text += bytes[i];
          } else {
            text += kReplacement;
          }
        }
      }
    }
  }
  std::size_t n = text.size();
  if (n > size - 1) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

}  // namespace platform
