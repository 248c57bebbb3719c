// Double-byte-aware searching, comparing and upper-casing against the host's tables.
#include <gtest/gtest.h>

#include <cstdint>

#include "pack/text/text_helpers.h"
#include "platform/testing/memory_host.h"
#include "tests/pack/text/memory_host_fixture.h"

namespace {

using pack::text::compare_nocase;
using pack::text::find_char;
using pack::text::find_last_char;

// Checks the text helpers against an in-memory host, table row by table row. Each test sets the
// host's lead-byte ranges or case table, resets the helpers' tables, and then calls the search,
// comparison, upper-casing or masking function on short byte strings. Host and helper tables are
// state that the rows of one test share, so a row runs under whatever the rows before it left
// unless it sets its own page. The reset has to come after the change to the host, or the helpers
// could answer from the tables of the previous page.
class TextHelpersTest : public pack::text::testing::OnMemoryHost<pack::text::reset_text_tables> {
 protected:
  // A double-byte code page whose lead bytes are 0x81 to 0x9F and 0xE0 to 0xFC.
  void use_double_byte_code_page() {
    // Both range ends are inclusive: LeadBytesFollowTheHostRanges expects 0x9F and 0xFC to be lead
    // bytes and 0xA0 and 0xFD not to be.
    memory.set_dbcs_ranges({{0x81, 0x9F}, {0xE0, 0xFC}});
    pack::text::reset_text_tables();
  }
};

// Positions are byte offsets, not character counts, and -1 means not found. In the double-byte row
// C:\D, 81 5C, \F, 81 5C, the bytes 5C at offsets 5 and 9 are trail bytes, which leaves 2 and 6 as
// the real backslashes.
struct FindCase {
  const char* label;
  bool double_byte;
  const char* text;
  char c;
  int first;
  int last;
};

// \x81\x5C is one double-byte character whose trail byte has the value of "\".
const FindCase FIND_CASES[] = {
    {"single-byte backslash", false, "C:\\DIR\\FILE", '\\', 2, 6},
    {"single-byte colon", false, "C:\\DIR\\FILE", ':', 1, 1},
    {"absent", false, "FILE.TXT", '*', -1, -1},
    {"terminator", false, "ABC", '\0', 3, 3},
    {"empty text", false, "", '\\', -1, -1},
    {"trail byte is no backslash", true, "C:\\D\x81\x5C\\F\x81\x5C", '\\', 2, 6},
    {"only as trail byte", true, "\x81\x5C\x81\x5C", '\\', -1, -1},
    {"same bytes single-byte", false, "\x81\x5C", '\\', 1, 1},
    {"lead byte never found", true, "A\x81" "B", '\x81', -1, -1},
    {"text ends after lead byte", true, "A\x81", '\0', 2, 2},
    {"search stops at lone lead byte", true, "A\x81", 'A', 0, 0},
    {"trail byte colon", true, "\x81:X:", ':', 3, 3},
};

TEST_F(TextHelpersTest, FindFirstAndLast) {
  for (const FindCase& c : FIND_CASES) {
    SCOPED_TRACE(c.label);
    if (c.double_byte) {
      use_double_byte_code_page();
    } else {
      // The table switches back to single-byte rows after double-byte ones, so the ranges have to
      // be emptied again. Otherwise the row "same bytes single-byte" would still see 81 5C as one
      // character and find nothing.
      memory.set_dbcs_ranges({});
      pack::text::reset_text_tables();
    }
    // Where char is signed, '\x81' is negative; the cast hands over the byte value 0x81.
    EXPECT_EQ(find_char(c.text, static_cast<std::uint8_t>(c.c)), c.first);
    EXPECT_EQ(find_last_char(c.text, static_cast<std::uint8_t>(c.c)), c.last);
  }
}

TEST_F(TextHelpersTest, LeadBytesFollowTheHostRanges) {
  use_double_byte_code_page();
  EXPECT_TRUE(pack::text::is_lead_byte(0x81));
  EXPECT_TRUE(pack::text::is_lead_byte(0x9F));
  EXPECT_TRUE(pack::text::is_lead_byte(0xFC));
  EXPECT_FALSE(pack::text::is_lead_byte(0xA0));
  EXPECT_FALSE(pack::text::is_lead_byte(0xFD));
  EXPECT_FALSE(pack::text::is_lead_byte('\\'));
}

struct CompareCase {
  const char* label;
  bool double_byte;
  const char* a;
  const char* b;
  int sign;  // -1, 0, 1
};

// Literals are split after \x81 because a hex escape takes in all hex digits that follow, so
// "\x81a" would be one escape. In "trail bytes exact" the trail bytes 0x61 and 0x41 are compared
// unfolded, which gives a positive result.
const CompareCase COMPARE_CASES[] = {
    {"case folded", false, "file.txt", "FILE.TXT", 0},
    {"a sorts first", false, "abc", "abd", -1},
    {"longer sorts after", false, "ab", "a", 1},
    {"shorter sorts first", false, "a", "ab", -1},
    {"both empty", false, "", "", 0},
    {"trail bytes exact", true, "\x81" "a", "\x81" "A", 1},
    {"trail bytes equal", true, "x\x81" "a", "X\x81" "a", 0},
    {"both end after lead byte", true, "A\x81", "a\x81", 0},
    {"only a goes on after lead byte", true, "\x81" "b", "\x81", 1},
    {"only b goes on after lead byte", true, "\x81", "\x81" "b", -1},
    {"trail byte not folded", true, "\x81" "b", "\x81" "B", 1},
};

// The comparison promises a sign and no particular magnitude, so results are reduced to -1, 0 or 1
// before they are checked.
int sign_of(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST_F(TextHelpersTest, CompareNocase) {
  for (const CompareCase& c : COMPARE_CASES) {
    SCOPED_TRACE(c.label);
    // Nothing here goes back to single-byte, so the single-byte rows must stay ahead of the
    // double-byte ones in COMPARE_CASES.
    if (c.double_byte) use_double_byte_code_page();
    EXPECT_EQ(sign_of(compare_nocase(c.a, c.b)), c.sign);
  }
}

TEST_F(TextHelpersTest, CaseFoldingFollowsTheHostTable) {
  std::uint8_t upper[256];
  for (int i = 0; i < 256; ++i) upper[i] = static_cast<std::uint8_t>(i);
  // Small and capital ASCII letters lie 32 apart: 'q' is 0x71 and maps to 0x51, 'Q'. Bytes outside
  // the letters keep the identity value set before, as '5' shows.
  for (int c = 'a'; c <= 'z'; ++c) upper[c] = static_cast<std::uint8_t>(c - 32);
  upper[0xE9] = 0xC9;  // an accented small letter and its capital in a Latin code page
  memory.set_case_map(upper);
  pack::text::reset_text_tables();
  EXPECT_EQ(pack::text::to_upper(0xE9), 0xC9);
  EXPECT_EQ(compare_nocase("caf\xE9", "CAF\xC9"), 0);
  EXPECT_EQ(pack::text::to_upper('q'), 'Q');
  EXPECT_EQ(pack::text::to_upper('5'), '5');
}

// Control characters shown as "?" for a terminal: C0, DEL, and C1 as the terminal reads
// it (single bytes 80 to 9F of the code page outside double-byte characters, or C2 80 to
// C2 9F in UTF-8).
struct MaskCase {
  const char* label;
  bool double_byte;
  bool utf8;
  const char* text;
  const char* shown;
};

// A double-byte character is kept only when its second byte can be a trail byte: 81 40 stays,
// while 81 1B becomes two question marks. In UTF-8 the pair C2 9B is one character and so gives a
// single question mark.
const MaskCase MASK_CASES[] = {
    {"plain name", false, false, "C:\\DIR\\FILE.TXT", "C:\\DIR\\FILE.TXT"},
    {"C0 and DEL", false, false, "A\x1b]0;T\x07\x7f\x01Z", "A?]0;T???Z"},
    {"C1 bytes of the code page", false, false, "\x80\x9b\x9f\xa0\xff", "???\xa0\xff"},
    {"UTF-8 text kept", false, true, "\xc3\xa9t\xc3\xa9 \xd0\x90", "\xc3\xa9t\xc3\xa9 \xd0\x90"},
    {"UTF-8 C1 is one character", false, true, "a\xc2\x9b" "2J\xc2\x85", "a?2J?"},
    {"UTF-8 C0 and DEL", false, true, "\x1b[\x7f", "?[?"},
    {"double-byte characters kept", true, false, "\x81\x5c\x9f\x40.TXT", "\x81\x5c\x9f\x40.TXT"},
    {"single C1 byte beside them", true, false, "\x80\x81\x40", "?\x81\x40"},
    {"lead byte before a control character", true, false, "\x81\x1b[2J", "??[2J"},
    {"lead byte at the end, no character", true, false, "A\x81", "A?"},
};

TEST_F(TextHelpersTest, ControlCharactersAreMaskedForATerminal) {
  for (const MaskCase& c : MASK_CASES) {
    SCOPED_TRACE(c.label);
    if (c.double_byte) {
      use_double_byte_code_page();
    } else {
      memory.set_dbcs_ranges({});
      pack::text::reset_text_tables();
    }
    EXPECT_EQ(pack::text::mask_control_characters(c.text, c.utf8), c.shown);
  }
}

}  // namespace
