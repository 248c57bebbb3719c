// Kurv path reading, wildcard matching, packed dates and the extended-attribute list layout
// that both hosts share.
#include "platform/files/kurv_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

LeadByteFlags shift_jis() {
  const std::uint8_t pairs[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  return lead_byte_table(pairs, sizeof pairs);
}

struct PathCase {
  const char* label;
  const char* path;
  HostCode code;
  const char* full;  // kurv_path_text of the result when code is 0
};

TEST(KurvPathTest, ReadsDriveDirectoryAndDots) {
  // Current drive C:, current directory WORK\X.
  const PathCase cases[] = {
      {"absolute", "C:\\A\\B.TXT", kOk, "C:\\A\\B.TXT"},
      {"relative to current dir", "B.TXT", kOk, "C:\\WORK\\X\\B.TXT"},
      {"rooted without drive", "\\B.TXT", kOk, "C:\\B.TXT"},
      {"other drive relative starts at its root", "D:B.TXT", kOk, "D:\\B.TXT"},
      {"current drive relative", "c:Y", kOk, "C:\\WORK\\X\\Y"},
      {"forward slashes", "C:/A/B", kOk, "C:\\A\\B"},
      {"dot and dot-dot", "..\\.\\Z", kOk, "C:\\WORK\\Z"},
      {"dot-dot stays at the root", "C:\\..\\..\\ETC", kOk, "C:\\ETC"},
      {"doubled and trailing separators", "C:\\A\\\\B\\", kOk, "C:\\A\\B"},
      {"drive root", "C:\\", kOk, "C:\\"},
      {"empty is the current directory", "", kOk, "C:\\WORK\\X"},
      {"drive that is not a letter", "1:\\A", kInvalidDrive, nullptr},
  };
  for (const PathCase& c : cases) {
    KurvPath out;
    HostCode code = parse_kurv_path(c.path, no_lead_bytes(), 'C', "WORK\\X", &out);
    EXPECT_EQ(code, c.code) << c.label;
    if (code == kOk && c.full != nullptr) {
      EXPECT_EQ(kurv_path_text(out), c.full) << c.label;
    }
  }
}

TEST(KurvPathTest, RefusesOverlongPathsAndNames) {
  KurvPath out;
  EXPECT_EQ(parse_kurv_path(std::string(260, 'A'), no_lead_bytes(), 'C', "", &out),
            kFilenameTooLong);
  EXPECT_EQ(parse_kurv_path("C:\\" + std::string(256, 'A'), no_lead_bytes(), 'C', "", &out),
            kFilenameTooLong);
  EXPECT_EQ(parse_kurv_path("C:\\" + std::string(255, 'A'), no_lead_bytes(), 'C', "", &out), kOk);
  ASSERT_EQ(out.names.size(), 1u);
}

TEST(KurvPathTest, TrailByteThatLooksLikeABackslashIsNotASeparator) {
  // 0x95 0x5C is one Shift_JIS character whose trail byte equals '\'.
  const std::string name = "\x95\x5C.TXT";
  KurvPath out;
  ASSERT_EQ(parse_kurv_path("C:\\" + name, shift_jis(), 'C', "", &out), kOk);
  ASSERT_EQ(out.names.size(), 1u);
  EXPECT_EQ(out.names[0], name);
  // Without lead bytes the same bytes are two names.
  ASSERT_EQ(parse_kurv_path("C:\\" + name, no_lead_bytes(), 'C', "", &out), kOk);
  EXPECT_EQ(out.names.size(), 2u);
  // A lead byte before the colon is no drive letter.
  ASSERT_EQ(parse_kurv_path("\x95:X", shift_jis(), 'C', "", &out), kOk);
  EXPECT_EQ(out.drive, 'C');
}

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(WildcardTest, KurvRules) {
  const MatchCase cases[] = {
      {"*.*", "README", true},   // every name, with or without a dot
      {"*.*", "A.TXT", true},
      {"*.*", ".profile", true},
      {"*", "A.B.C", true},
      {"*.TXT", "report.txt", true},  // letters without regard to case
      {"*.TXT", "REPORT.TX", false},
      {"*.TXT", "A.TXT.BAK", false},
      {"A?C", "ABC", true},
      {"A?C", "AC", false},
      {"A?C", "ABBC", false},
      {"A.*", "A", true},        // an empty extension matches ".*"
      {"A.*", "AB", false},
      {"*B*", "ABC", true},
      {"*B*", "AC", false},
      {"A*A*A", "AAAA", true},
      {"A*A*A", "AAB", false},
      {"ABC", "abc", true},
      {"", "", true},
      {"", "A", false},
  };
  const CaseTable upper = ascii_case_table();
  for (const MatchCase& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name, no_lead_bytes(), upper), c.matches)
        << c.pattern << " vs " << c.name;
  }
}

TEST(WildcardTest, TwoByteCharactersCountOnceAndTrailBytesCompareExactly) {
  const CaseTable upper = ascii_case_table();
  const LeadByteFlags lead = shift_jis();
  // '?' takes a whole two-byte character.
  EXPECT_TRUE(wildcard_match("?.TXT", "\x82\x61.TXT", lead, upper));
  EXPECT_FALSE(wildcard_match("??.TXT", "\x82\x61.TXT", lead, upper));
  // Trail byte 0x61 ('a') is not folded to 0x41: these are two different characters.
  EXPECT_FALSE(wildcard_match("\x82\x41", "\x82\x61", lead, upper));
  EXPECT_FALSE(same_name("\x82\x41", "\x82\x61", lead, upper));
  // A trail byte equal to '?' is no wildcard, one equal to '\' no separator.
  EXPECT_FALSE(has_wildcards("\x81\x3F", lead));
  EXPECT_TRUE(has_wildcards("\x81\x3F", no_lead_bytes()));
  EXPECT_FALSE(has_backslash("\x95\x5C", lead));
  EXPECT_TRUE(has_backslash("\x95\x5C", no_lead_bytes()));
}

TEST(PackedDateTest, RoundTripAndValidity) {
  CalendarTime t{1999, 1, 2, 13, 45, 58};
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  pack_date_time(t, &date, &time);
  EXPECT_EQ(date, (1999 - 1980) * 512 + 1 * 32 + 2);
  EXPECT_EQ(time, 13 * 2048 + 45 * 32 + 29);
  CalendarTime back = unpack_date_time(date, time);
  EXPECT_EQ(back.year, 1999);
  EXPECT_EQ(back.second, 58);
  // Odd seconds round down to the two-second step.
  pack_date_time({2000, 1, 1, 0, 0, 59}, &date, &time);
  EXPECT_EQ(time & 0x1F, 29);
  // Before 1980 the earliest packed moment; after 2107 the latest.
  pack_date_time({1970, 1, 1, 0, 0, 0}, &date, &time);
  EXPECT_EQ(date, (0 << 9) | (1 << 5) | 1);
  EXPECT_EQ(time, 0);

  EXPECT_TRUE(valid_date_time((20 << 9) | (2 << 5) | 29, 0));   // 29 February 2000
  EXPECT_FALSE(valid_date_time((21 << 9) | (2 << 5) | 29, 0));  // 29 February 2001
  EXPECT_FALSE(valid_date_time((20 << 9) | (13 << 5) | 1, 0));  // month 13
  EXPECT_FALSE(valid_date_time(0, 0));                          // day 0, month 0
  EXPECT_FALSE(valid_date_time((20 << 9) | (1 << 5) | 1, 24 << 11));
  EXPECT_FALSE(valid_date_time((20 << 9) | (1 << 5) | 1, 60 << 5));
}

TEST(EaListTest, LayoutOfEntries) {
  const std::vector<ExtendedAttribute> entries = {{0, "AB", "xyz"}, {kEaCritical, "C", ""}};
  ASSERT_EQ(ea_list_size(entries), 4u + (2 + 3 + 5) + (1 + 0 + 5));
  std::vector<std::uint8_t> buffer(64, 0xEE);
  ASSERT_EQ(write_ea_list(entries, buffer.data(), static_cast<std::uint32_t>(buffer.size())), kOk);
  const std::vector<std::uint8_t> expected = {
      20, 0, 0, 0,                               // total size
      0x00, 2, 3, 0, 'A', 'B', 0, 'x', 'y', 'z',  // flags, n, v, name NUL, value
      0x80, 1, 0, 0, 'C', 0,                      // critical, empty value
  };
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 20), expected);
  EXPECT_EQ(buffer[20], 0xEE);  // nothing written past the list

  std::vector<std::uint8_t> empty(4);
  ASSERT_EQ(write_ea_list({}, empty.data(), 4), kOk);
  EXPECT_EQ(empty, (std::vector<std::uint8_t>{4, 0, 0, 0}));
}

TEST(EaListTest, TooLargeIsAnErrorNeverACutList) {
  std::vector<std::uint8_t> buffer(70000, 0xEE);
  // Exactly 65535 bytes fit: 4 + 5 + 1 + 65525.
  std::vector<ExtendedAttribute> fits = {{0, "A", std::string(65525, 'v')}};
  ASSERT_EQ(ea_list_size(fits), 65535u);
  EXPECT_EQ(write_ea_list(fits, buffer.data(), 65535), kOk);
  // One byte more: refused, and the buffer keeps its bytes.
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  std::vector<ExtendedAttribute> over = {{0, "AB", std::string(65525, 'v')}};
  EXPECT_EQ(write_ea_list(over, buffer.data(), 70000), kEaListTooLarge);
  EXPECT_EQ(buffer[0], 0xEE);
  // A list that exceeds the caller's buffer.
  EXPECT_EQ(write_ea_list({{0, "AB", "xyz"}}, buffer.data(), 10), kEaListTooLarge);
  // A name too long for its one-byte length field.
  EXPECT_EQ(write_ea_list({{0, std::string(256, 'n'), ""}}, buffer.data(), 70000),
            kEaListTooLarge);
}

}  // namespace
}  // namespace platform
