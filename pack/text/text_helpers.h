// Double-byte-aware text helpers.
//
// Paths and option values are single-byte text in the host's current code page, which may
// be a double-byte code page: there a lead byte starts a two-byte character whose trail
// byte can have any value, including that of a backslash, a colon or a letter. Every
// separator or wildcard search, every upper-casing and every name comparison in the packer
// goes through these helpers, so that a trail byte is never taken for a character of its
// own. Case is folded by the host's case map of the current country and code page.
#pragma once

#include <cstdint>
#include <string>

#include "pack/archive/state/packer_state.h"

namespace pack::text {

using archive::LeadByteTable;

// The lead bytes of the current code page, from the host's national-language service (no
// lead byte when the host cannot say).
LeadByteTable query_lead_byte_table();

// Builds the lead-byte set and the upper-case table on first use (again on the next use if
// the host's case map failed). Every helper but is_lead_byte calls it first.
void prepare_text_tables();

bool is_lead_byte(std::uint8_t byte);
std::uint8_t to_upper(std::uint8_t byte);

// 0 when equal, negative when a sorts first, positive when b sorts first. Lead bytes are
// folded through the case table, trail bytes compared as they are.
std::int16_t compare_nocase(const char* a, const char* b);

// Position of the first / last occurrence of c in text, or -1 for none. c = 0 finds the
// terminator. A trail byte never matches; a c that is itself a lead byte is never found.
int find_char(const char* text, std::uint8_t c);
int find_last_char(const char* text, std::uint8_t c);

// The text with every control character shown as "?": C0 (bytes 00 to 1F), DEL (7F) and
// C1. C1 is what the terminal takes for it: in the code page, the bytes 80 to 9F that are
// not part of a double-byte character; on a terminal that reads UTF-8 (utf8), the
// characters U+0080 to U+009F (C2 80 to C2 9F), each shown as one "?". A lead byte
// followed by a control character is shown as "?" too.
std::string mask_control_characters(const char* text, bool utf8);

// Forgets the tables, so that a test can change the host's code page between runs.
void reset_text_tables();

}  // namespace pack::text
