// Fuzz target: the /H:, /D: and /T: values of the command line.
//
// The input is split at NUL bytes into up to three values; its first byte says which of the
// three switches carry them. pack then packs C:\A.TXT into C:\OUT.PAK with those options.
// A value that is refused stops the run before anything is written (status 4, a PAK
// message, no packed file); a run that is accepted writes one sound member whose date is a
// real calendar date of 1980 to 2099, whose time is a real time of day with seconds 0, and
// whose stored name holds no drive colon or wildcard.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

bool valid_date(std::uint16_t date) {
  const unsigned day = date & 0x1Fu;
  const unsigned month = (date >> 5) & 0x0Fu;
  const unsigned year = 1980u + (date >> 9);
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || year > 2099 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1u : 0u);
}

bool valid_time(std::uint16_t time) {
  return (time >> 11) < 24 && ((time >> 5) & 0x3Fu) < 60 && (time & 0x1Fu) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned which = data[0];
  std::vector<std::string> values;
  std::string value;
  for (std::size_t i = 1; i < size && values.size() < 3; ++i) {
    if (data[i] == 0) {
      values.push_back(value);
      value.clear();
    } else {
      value += static_cast<char>(data[i]);
    }
  }
  if (values.size() < 3) values.push_back(value);

  static const char* const kSwitches[3] = {"/H:", "/D:", "/T:"};
  std::vector<std::string> args = {"C:\\SRC\\A.TXT", "C:\\OUT.PAK"};
  bool given[3] = {};
  std::size_t next = 0;
  for (unsigned s = 0; s < 3 && next < values.size(); ++s) {
    if ((which & (1u << s)) == 0) continue;
    args.push_back(kSwitches[s] + values[next++]);
    given[s] = true;
  }
  if ((which & 0x08) != 0) args.push_back("/C");

  platform::MemoryHost memory;
  memory.put_file("C:\\SRC\\A.TXT", "option values");
  const kurv_fuzz::PackResult r = kurv_fuzz::run_pack(memory, args);
  kurv_fuzz::require_clean_host(memory);
  kurv_fuzz::fuzz_require(r.status == 0 || r.status == 4, "an option run ended with 1, 2 or 3");
  if (r.status != 0) {
    kurv_fuzz::fuzz_require(!memory.file_exists("C:\\OUT.PAK"),
                            "a refused option still wrote a packed file");
    kurv_fuzz::fuzz_require(!r.err.empty(), "a refused option showed no message");
    return 0;
  }
  std::vector<kurv_fuzz::ReadMember> members;
  std::string problem;
  kurv_fuzz::fuzz_require(
      kurv_fuzz::read_packed_file(memory.file_content("C:\\OUT.PAK"), &members, &problem) &&
          members.size() == 1 && members[0].bytes == "option values",
      "an accepted run did not write its one member");
  const kurv_fuzz::ReadMember& member = members[0];
  if (given[1]) kurv_fuzz::fuzz_require(valid_date(member.date), "an impossible date was stored");
  if (given[2]) kurv_fuzz::fuzz_require(valid_time(member.time), "an impossible time was stored");
  kurv_fuzz::fuzz_require(member.name.find_first_of(":*?") == std::string::npos,
                          "a stored name holds a colon or a wildcard");
  kurv_fuzz::fuzz_require(!member.name.empty() && member.name.size() <= 259,
                          "a stored name is empty or too long");
  return 0;
}
