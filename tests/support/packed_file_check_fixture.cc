/*
 * Walks a packed file from offset 0 along its next-member offsets and stops at the first broken
 * rule, returning that problem together with the members read before it. Each header is taken
 * apart field by field, then the data stream is decoded; where it stops is where an
 * extended-attribute stream must begin, if the header names one. The end of the last stream must
 * in turn be the end of the member. The file counts as sound only once the chain has ended and the
 * trailer agrees with the number of members walked.
 */
#include "tests/support/packed_file_check_fixture.h"

#include <cstring>

#include "pack/compress/decode/stream_reader.h"

namespace pack::archive::testing {

namespace {

// Each byte passes through uint8_t because plain char may be signed, and a byte such as 0xA5 would
// then spread its sign over the high byte. The bytes A5 96 give 0x96A5. Nothing is bounds-checked
// here, so callers first make sure that at + 2 lies within the view.
std::uint16_t u16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) |
                                    (static_cast<std::uint8_t>(s[at + 1]) << 8));
}
std::uint32_t u32(std::string_view s, std::size_t at) {
  // The high half is widened to unsigned before the shift; shifted as an int, a half of 0x8000 or
  // more would reach the sign bit.
  return static_cast<std::uint32_t>(u16(s, at)) | (static_cast<std::uint32_t>(u16(s, at + 2)) << 16);
}

// Decodes one stream at [from, limit) restoring expected bytes; *end is where it stops.
bool decode(std::string_view file, std::size_t from, std::size_t limit, std::uint64_t expected,
            std::string* out, std::size_t* end, std::string* problem) {
  std::size_t consumed = 0;
  out->clear();
  const auto* base = reinterpret_cast<const std::uint8_t*>(file.data());
  const pack::compress::ReadError error = pack::compress::read_stream(
      base + from, limit - from, expected,
      [out](const std::uint8_t* bytes, std::size_t length) {
        out->append(reinterpret_cast<const char*>(bytes), length);
        return true;
      },
      &consumed);
  if (error != pack::compress::ReadError::none) {
    *problem = std::string("stream does not decode: ") + pack::compress::describe(error);
    return false;
  }
  // A decode without an error is not enough: the restored length must also match the size in the
  // header.
  if (out->size() != expected) {
    *problem = "stream restores " + std::to_string(out->size()) + " bytes, header says " +
               std::to_string(expected);
    return false;
  }
  *end = from + consumed;
  return true;
}

}  // namespace

// An entry is flags, name length n, u16 value length v, the name, a NUL and the value: 5 + n + v
// bytes. The name AB with the value xyz takes 10 bytes, so a list of that entry alone has the size
// 14. A list of 4 bytes is valid and empty. After a failure, entries still holds what was parsed
// before it.
bool parse_ea_list(std::string_view list, std::vector<EaEntry>* entries) {
  entries->clear();
  if (list.size() < 4 || u32(list, 0) != list.size()) return false;
  std::size_t at = 4;
  while (at < list.size()) {
    if (at + 4 > list.size()) return false;
    EaEntry entry;
    entry.flags = static_cast<std::uint8_t>(list[at]);
    const std::size_t n = static_cast<std::uint8_t>(list[at + 1]);
    const std::size_t v = u16(list, at + 2);
    // The length test comes first, so that the byte looked at for the NUL is known to lie inside
    // the list.
    if (at + 5 + n + v > list.size() || list[at + 4 + n] != '\0') return false;
    entry.name.assign(list.substr(at + 4, n));
    entry.value.assign(list.substr(at + 5 + n, v));
    entries->push_back(std::move(entry));
    at += 5 + n + v;
  }
  return true;
}

PackedFileCheck check_packed_file(std::string_view file) {
  PackedFileCheck check;
  // Returns a copy of the result so far; the member being read is not in it, since members are
  // added only after passing their checks.
  auto fail = [&check](std::string problem) {
    check.problem = std::move(problem);
    return check;
  };
  if (file.size() < 4) return fail("shorter than a trailer");
  check.trailer = u32(file, file.size() - 4);
  const std::size_t body_end = file.size() - 4;
  std::size_t at = 0;
  for (;;) {
    const std::string where = "member " + std::to_string(check.members.size() + 1) + " at " +
                              std::to_string(at) + ": ";
    // The fixed fields take 41 bytes, and a name has at least its NUL, hence 42. With the 4-byte
    // trailer, no file under 46 bytes gets past this.
    if (at + 42 > body_end) return fail(where + "header runs into the trailer");
    if (u16(file, at) != 0x96A5) return fail(where + "no signature");
    if (u16(file, at + 2) != 0xFFFD) return fail(where + "wrong version");
    if (std::memcmp(file.data() + at + 24, "ORVELD\0", 7) != 0) return fail(where + "method");
    if (u16(file, at + 33) != 1) return fail(where + "constant is not 1");
    CheckedMember m;
    m.start = static_cast<std::uint32_t>(at);
    m.date = u16(file, at + 4);
    m.time = u16(file, at + 6);
    m.attributes = u16(file, at + 8);
    m.flags = u16(file, at + 10);
    m.ea_offset = u32(file, at + 12);
    m.file_size = u32(file, at + 16);
    m.next = u32(file, at + 20);
    m.ea_size = u32(file, at + 35);
    const std::size_t name_size = u16(file, at + 39);
    // The stored size counts the NUL, so 260 allows 259 characters, and 1 is an empty name.
    if (name_size < 1 || name_size > 260) return fail(where + "name size");
    if (at + 41 + name_size > body_end) return fail(where + "name runs into the trailer");
    m.name.assign(file.substr(at + 41, name_size - 1));
    if (file[at + 41 + name_size - 1] != '\0' || m.name.find('\0') != std::string::npos) {
      return fail(where + "name is not NUL-terminated");
    }
    if ((m.flags & ~1u) != 0) return fail(where + "unknown flag bits");
    m.data_start = static_cast<std::uint32_t>(at + 41 + name_size);
    // Each step must lead strictly forward, which keeps a damaged chain from looping.
    if (m.next != 0 && (m.next <= at || m.next > body_end)) {
      return fail(where + "next-member offset " + std::to_string(m.next) + " out of order");
    }
    m.end = m.next != 0 ? m.next : static_cast<std::uint32_t>(body_end);
    std::size_t data_end = 0;
    std::string problem;
    if (!decode(file, m.data_start, m.end, m.file_size, &m.bytes, &data_end, &problem)) {
      return fail(where + "data " + problem);
    }
    m.data_end = static_cast<std::uint32_t>(data_end);
    std::size_t member_end = data_end;
    if (m.ea_offset != 0) {
      if (m.ea_offset != data_end) return fail(where + "EA offset is not behind the data");
      // A list of 4 bytes holds nothing but its own size field, so it must not have a stream.
      if (m.ea_size <= 4) return fail(where + "EA stream for an empty list");
      if (!decode(file, m.ea_offset, m.end, m.ea_size, &m.ea_list, &member_end, &problem)) {
        return fail(where + "EA " + problem);
      }
      if (!parse_ea_list(m.ea_list, &m.eas)) return fail(where + "EA list malformed");
      bool critical = false;
      for (const EaEntry& e : m.eas) critical = critical || (e.flags & 0x80) != 0;
      if (critical != ((m.flags & 1) != 0)) return fail(where + "critical flag wrong");
    } else {
      // Without a stream, the header may give any list size from 0 to 4.
      if (m.ea_size > 4) return fail(where + "EA list size above 4 but no EA stream");
      if (m.flags != 0) return fail(where + "flags without EA stream");
    }
    // Equality leaves no room for stray bytes between members or before the trailer.
    if (member_end != m.end) {
      return fail(where + "member ends at " + std::to_string(member_end) + ", next begins at " +
                  std::to_string(m.end));
    }
    const std::uint32_t next = m.next;
    check.members.push_back(std::move(m));
    if (next == 0) break;
    at = next;
  }
  if (check.trailer != check.members.size()) {
    return fail("trailer " + std::to_string(check.trailer) + " but " +
                std::to_string(check.members.size()) + " members");
  }
  check.sound = true;
  return check;
}

::testing::AssertionResult is_sound_packed_file(std::string_view file) {
  const PackedFileCheck check = check_packed_file(file);
  if (check.sound) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "packed file of " << file.size()
                                       << " bytes is not sound: " << check.problem;
}

}  // namespace pack::archive::testing
