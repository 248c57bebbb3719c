// Reads a packed file back from its bytes, independently of the code that wrote it, checks
// every invariant of the format and decodes each member's streams with the stream reader.
//
// Invariants checked: member 1 at offset 0; every header with its signature, version,
// method, constant and a NUL-terminated name; each member's data stream decodes to the
// header's file size; a non-zero extended-attribute offset lies directly behind the data
// stream, its stream decodes to the header's list size and the list is well formed, with
// flags bit 0 set exactly when an entry is critical; a header whose list size is above 4
// has such a stream; every member ends exactly where the next one starts (or where the
// trailer starts); the chain visits every member once and strictly forward; the trailer
// equals the number of members and the file ends with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace pack::archive::testing {

struct EaEntry {
  std::uint8_t flags = 0;  // bit 7: critical
  std::string name;
  std::string value;
};

struct CheckedMember {
  std::uint32_t start = 0;
  std::uint32_t data_start = 0;
  std::uint32_t data_end = 0;  // where the data stream ends
  std::uint32_t end = 0;       // where the member ends
  std::uint32_t next = 0;
  std::uint32_t ea_offset = 0;
  std::uint32_t file_size = 0;
  std::uint32_t ea_size = 0;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint16_t attributes = 0;
  std::uint16_t flags = 0;
  std::string name;            // the stored name
  std::string bytes;           // the restored data
  std::string ea_list;         // the restored extended-attribute list, "" when none
  std::vector<EaEntry> eas;
};

struct PackedFileCheck {
  bool sound = false;
  std::string problem;          // what is wrong, when not sound
  std::uint32_t trailer = 0;
  std::vector<CheckedMember> members;  // the members read before any problem
};

PackedFileCheck check_packed_file(std::string_view file);

// Parses an extended-attribute list (u32 size, then entries); false when malformed.
bool parse_ea_list(std::string_view list, std::vector<EaEntry>* entries);

// For EXPECT_TRUE / ASSERT_TRUE: the file is sound, or the problem.
::testing::AssertionResult is_sound_packed_file(std::string_view file);

// Packed date and time, from their own bit layout (not from the code under test).
constexpr std::uint16_t packed_date(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr std::uint16_t packed_time(int hour, int minute, int second = 0) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace pack::archive::testing
