// The POSIX host's code page.
//
// The lead-byte ranges come from the locale's code set (or KURV_CODEPAGE), looked up in one
// table of the double-byte code sets that Kurv knows; UTF-8 and single-byte sets have none.
// Only a single-byte locale supplies its own upper-case table; everything else folds ASCII
// letters alone, because a byte of a multi-byte set is not a character to upper-case.
#include "platform/nls/posix_code_page.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace platform {

namespace {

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

PosixCodePage current_page;
bool page_loaded = false;

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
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

}  // namespace

const PosixCodePage& posix_code_page() {
  if (!page_loaded) load_posix_code_page();
  return current_page;
}

void load_posix_code_page() {
  PosixCodePage page;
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
      page.dbcs_pairs.push_back(set->pairs[i]);
      page.dbcs_pairs.push_back(set->pairs[i + 1]);
    }
  } else if (!overridden && locale != static_cast<locale_t>(0) && locale_is_single_byte(locale)) {
    // A single-byte locale: its own upper-case forms, for every byte.
    for (int b = 0; b < 256; ++b) {
      page.upper[b] = static_cast<std::uint8_t>(toupper_l(b, locale));
    }
  }
  page.dbcs_pairs.push_back(0);
  page.dbcs_pairs.push_back(0);
  page.lead = lead_byte_table(page.dbcs_pairs.data(), page.dbcs_pairs.size());
  if (locale != static_cast<locale_t>(0)) freelocale(locale);
  current_page = std::move(page);
  page_loaded = true;
}

}  // namespace platform
