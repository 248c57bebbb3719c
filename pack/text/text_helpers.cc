// Double-byte-aware searching, upper-casing and comparing of packer text.
//
// Two tables drive every helper: the lead bytes of the current code page (only bytes 0x80
// to 0xFF can lead a double-byte character) and a 256-byte upper-case table, both taken from
// the host's national-language service on first use and kept in packer.text. When the
// host's case map fails, plain ASCII upper-casing stands in and the tables are built again
// on the next use. A text that ends with a lead byte ends at its terminator: no helper reads
// past it.
#include "pack/text/text_helpers.h"

#include <cassert>

#include "platform/common/packer_host.h"

namespace pack::text {

LeadByteTable query_lead_byte_table() {
  std::uint8_t ranges[archive::kLeadByteRangesSize] = {};
  if (platform::host().nls->query_dbcs_ranges(ranges, sizeof ranges) != 0) return {};
  return archive::lead_byte_table(ranges, sizeof ranges);
}

void prepare_text_tables() {
  TextTables& text = packer.text;
  if (text.ready) return;
  text.lead_bytes = query_lead_byte_table();
  text.lead_bytes_known = true;
  for (unsigned i = 0; i < 256; ++i) text.upper[i] = static_cast<std::uint8_t>(i);
  if (platform::host().nls->query_case_map(text.upper) != 0) {
    for (unsigned i = 0; i < 256; ++i) text.upper[i] = static_cast<std::uint8_t>(i);
    for (unsigned c = 'a'; c <= 'z'; ++c) text.upper[c] = static_cast<std::uint8_t>(c - 32);
    return;  // not ready: the next helper call asks the host again
  }
  text.ready = true;
}

// Builds the tables itself when no other helper has run yet, so that a first call never
// takes a real lead byte for a single-byte character.
bool is_lead_byte(std::uint8_t byte) {
  if (!packer.text.lead_bytes_known) prepare_text_tables();
  return byte >= 0x80 && packer.text.lead_bytes[byte];
}

std::uint8_t to_upper(std::uint8_t byte) {
  prepare_text_tables();
  return packer.text.upper[byte];
}

std::int16_t compare_nocase(const char* a, const char* b) {
  assert(a != nullptr && b != nullptr);
  prepare_text_tables();
  const auto* pa = reinterpret_cast<const std::uint8_t*>(a);
  const auto* pb = reinterpret_cast<const std::uint8_t*>(b);
  while (*pa != 0 && *pb != 0) {
    const int ua = packer.text.upper[*pa];
    const int ub = packer.text.upper[*pb];
    if (ua != ub) return static_cast<std::int16_t>(ua - ub);
    if (is_lead_byte(*pa)) {
      const bool a_goes_on = pa[1] != 0;
      const bool b_goes_on = pb[1] != 0;
      if (a_goes_on && b_goes_on) {
        if (pa[1] != pb[1]) return static_cast<std::int16_t>(pa[1] - pb[1]);
        pa += 2;
        pb += 2;
        continue;
      }
      if (a_goes_on) return 1;
      if (b_goes_on) return -1;
      return 0;
    }
    ++pa;
    ++pb;
  }
  return static_cast<std::int16_t>(*pa - *pb);
}

int find_char(const char* text, std::uint8_t c) {
  assert(text != nullptr);
  prepare_text_tables();
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  int i = 0;
  while (p[i] != 0) {
    if (is_lead_byte(p[i])) {
      if (p[i + 1] == 0) {
        ++i;  // a lead byte without its trail byte: the text ends here
        break;
      }
      i += 2;
      continue;
    }
    if (p[i] == c) return i;
    ++i;
  }
  return c == 0 ? i : -1;
}

int find_last_char(const char* text, std::uint8_t c) {
  assert(text != nullptr);
  prepare_text_tables();
  if (c == 0) return find_char(text, 0);
  if (is_lead_byte(c)) return -1;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text);
  int last = -1;
  int i = 0;
  while (p[i] != 0) {
    if (is_lead_byte(p[i])) {
      if (p[i + 1] == 0) break;
      i += 2;
      continue;
    }
    if (p[i] == c) last = i;
    ++i;
  }
  return last;
}

namespace {

bool is_c0_or_del(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace

std::string mask_control_characters(const char* text, bool utf8) {
  assert(text != nullptr);
  const auto* at = reinterpret_cast<const std::uint8_t*>(text);
  std::string out;
  auto put = [&out](std::uint8_t byte) { out += static_cast<char>(byte); };
  while (*at != 0) {
    const std::uint8_t byte = *at;
    if (utf8) {
      if (byte == 0xC2 && at[1] >= 0x80 && at[1] <= 0x9F) {
        put('?');
        at += 2;
      } else {
        put(is_c0_or_del(byte) ? '?' : byte);
        ++at;
      }
      continue;
    }
    if (is_lead_byte(byte) && at[1] != 0) {
      if (is_c0_or_del(at[1])) {
        put('?');  // the control character is masked on its own below
        ++at;
        continue;
      }
      put(byte);
      put(at[1]);
      at += 2;
      continue;
    }
    put(is_c0_or_del(byte) || (byte >= 0x80 && byte <= 0x9F) ? '?' : byte);
    ++at;
  }
  return out;
}

void reset_text_tables() { packer.text = TextTables{}; }

}  // namespace pack::text
