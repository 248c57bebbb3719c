// The member walker on packed files built byte by byte: a sound file, a table of damaged
// headers, every truncation and every flipped header byte (none may crash, loop or read
// outside the file), read failures and a visitor that stops.
#include "pack/archive/format/member_walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pack/archive/format/packed_format.h"

namespace {

using pack::archive::MemberView;
using pack::archive::WalkError;
using pack::archive::WalkReport;
using Bytes = std::vector<std::uint8_t>;

struct Member {
  std::string name;
  std::size_t stream_size;  // bytes of (fake) data stream, at least 4
  std::size_t ea_stream_size = 0;
};

// Offsets of the members built by build_file.
struct Built {
  Bytes bytes;
  std::vector<std::uint32_t> starts;
};

Built build_file(const std::vector<Member>& members) {
  using namespace pack::archive;
  Built built;
  Bytes& out = built.bytes;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    const std::size_t start = out.size();
    built.starts.push_back(static_cast<std::uint32_t>(start));
    out.resize(start + kHeaderFixedSize + m.name.size(), 0);
    std::uint8_t* h = out.data() + start;
    put_u16(h + kHdrSignature, kSignature);
    put_u16(h + kHdrVersion, kFormatVersion);
    put_u16(h + kHdrDate, 0x5A21);
    put_u16(h + kHdrTime, 0x6000);
    put_u32(h + kHdrFileSize, 123);
    std::memcpy(h + kHdrMethod, kMethod, sizeof kMethod);
    put_u16(h + kHdrConstant, kHeaderConstant);
    put_u32(h + kHdrEaSize, m.ea_stream_size ? 40 : 4);
    put_u16(h + kHdrNameSize, static_cast<std::uint16_t>(m.name.size() + 1));
    std::memcpy(h + kHdrName, m.name.data(), m.name.size());
    // The data stream's header, then filler.
    const std::size_t data = out.size();
    out.resize(data + m.stream_size, 0x55);
    out[data] = 0x80;
    out[data + 1] = 0x60;
    out[data + 2] = 0;
    out[data + 3] = 0;
    if (m.ea_stream_size) {
      put_u32(out.data() + start + kHdrEaOffset, static_cast<std::uint32_t>(out.size()));
      put_u16(out.data() + start + kHdrFlags, kFlagCriticalEa);
      out.resize(out.size() + m.ea_stream_size, 0x66);
    }
  }
  for (std::size_t i = 0; i + 1 < built.starts.size(); ++i) {
    put_u32(out.data() + built.starts[i] + kHdrNextMember, built.starts[i + 1]);
  }
  Bytes trailer(4);
  put_u32(trailer.data(), static_cast<std::uint32_t>(members.size()));
  out.insert(out.end(), trailer.begin(), trailer.end());
  return built;
}

// Reads from a byte vector; fails every call from fail_from on (0: never).
struct Source final : pack::archive::ByteSource {
  explicit Source(const Bytes* bytes_, int calls_ = 0, int fail_from_ = 0)
      : bytes(bytes_), calls(calls_), fail_from(fail_from_) {}
  const Bytes* bytes;
  int calls = 0;
  int fail_from = 0;
  bool out_of_range = false;  // a read started beyond the end

  std::int64_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override {
    ++calls;
    if (fail_from != 0 && calls >= fail_from) return -1;
    if (offset > bytes->size()) {
      out_of_range = true;
      return 0;
    }
    const std::size_t n = std::min<std::uint64_t>(count, bytes->size() - offset);
    std::memcpy(buffer, bytes->data() + offset, n);
    return static_cast<std::int64_t>(n);
  }
};

WalkError walk(const Bytes& bytes, std::vector<MemberView>* seen = nullptr,
               WalkReport* report = nullptr, Source* source_out = nullptr) {
  Source local(&bytes);
  Source* source = source_out ? source_out : &local;
  source->bytes = &bytes;
  const WalkError error = pack::archive::walk_members(
      bytes.size(), *source,
      [seen](const MemberView& m) {
        if (seen) seen->push_back(m);
        return true;
      },
      report);
  EXPECT_FALSE(source->out_of_range);
  return error;
}

const std::vector<Member> kThreeMembers = {
    {"A", 4}, {"\\APP\\BIN\\TOOL.EXE", 30, 12}, {"REPORT.TXT", 9}};

TEST(MemberWalker, SoundFileVisitsEveryMemberInOrder) {
  const Built built = build_file(kThreeMembers);
  std::vector<MemberView> seen;
  WalkReport report;
  ASSERT_EQ(walk(built.bytes, &seen, &report), WalkError::none) << report.problem;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(report.members, 3u);
  EXPECT_EQ(report.trailer, 3u);
  // Member "A": a 43-byte header, the data stream at 43.
  EXPECT_EQ(seen[0].index, 1u);
  EXPECT_EQ(seen[0].start, 0u);
  EXPECT_EQ(seen[0].data_start, 43u);
  EXPECT_EQ(seen[0].end, built.starts[1]);
  EXPECT_STREQ(seen[0].name, "A");
  EXPECT_EQ(seen[0].name_size, 2u);
  EXPECT_STREQ(seen[1].name, "\\APP\\BIN\\TOOL.EXE");
  EXPECT_EQ(seen[1].ea_offset, seen[1].data_start + 30);
  EXPECT_EQ(seen[1].ea_size, 40u);
  EXPECT_EQ(seen[1].flags, 1u);
  EXPECT_EQ(seen[2].next, 0u);
  EXPECT_EQ(seen[2].end, built.bytes.size() - 4);
  EXPECT_EQ(seen[2].date, 0x5A21);
  EXPECT_EQ(seen[2].time, 0x6000);
  EXPECT_EQ(seen[2].file_size, 123u);
}

TEST(MemberWalker, WalkWithoutVisitorOrReport) {
  const Built built = build_file(kThreeMembers);
  Source source(&built.bytes);
  EXPECT_EQ(pack::archive::walk_members(built.bytes.size(), source, {}, nullptr),
            WalkError::none);
}

// One row per damage: what is written where, and the error it must give.
struct Damage {
  const char* label;
  int member;             // 0-based member whose header is changed; -1: the trailer
  std::size_t offset;     // field offset in the header (or in the trailer)
  int width;              // 2 or 4
  std::uint32_t value;    // a value, or kMemberStart + n for the start of member n
  WalkError expected;
  std::uint32_t visited;  // members visited before the damage was found
};

constexpr std::uint32_t kMemberStart = 0x80000000u;  // value = start of member (value - this)

const Damage kDamages[] = {
    // label                          member offset                          width value  expected               visited
    {"bad signature in member 1",     0, pack::archive::kHdrSignature,       2, 0x1234, WalkError::not_packed, 0},
    {"version FFFE in member 1",      0, pack::archive::kHdrVersion,         2, 0xFFFE, WalkError::incompatible_version, 0},
    {"bad signature in member 2",     1, pack::archive::kHdrSignature,       2, 0x0000, WalkError::damaged, 1},
    {"version FFFE in member 3",      2, pack::archive::kHdrVersion,         2, 0xFFFE, WalkError::incompatible_version, 2},
    {"name size 0",                   1, pack::archive::kHdrNameSize,        2, 0,      WalkError::damaged, 1},
    {"name size 261",                 0, pack::archive::kHdrNameSize,        2, 261,    WalkError::damaged, 0},
    {"name size past the NUL",        2, pack::archive::kHdrNameSize,        2, 5,      WalkError::damaged, 2},
    {"name size beyond the file",     2, pack::archive::kHdrNameSize,        2, 260,    WalkError::damaged, 2},
    {"next points to itself",         1, pack::archive::kHdrNextMember,      4, kMemberStart + 1, WalkError::damaged, 1},
    {"next points backwards",         2, pack::archive::kHdrNextMember,      4, kMemberStart + 1, WalkError::damaged, 2},
    {"next into its own header",      0, pack::archive::kHdrNextMember,      4, 20,     WalkError::damaged, 0},
    {"next beyond the end",           0, pack::archive::kHdrNextMember,      4, 100000, WalkError::damaged, 0},
    // A next member with no room for its header in front of the trailer is found on the
    // way to it, after the member that links to it has been visited.
    {"next at the trailer",           1, pack::archive::kHdrNextMember,      4, 0xFFFFFFFF, WalkError::damaged, 2},
    {"next cuts the chain short",     0, pack::archive::kHdrNextMember,      4, 0,      WalkError::damaged, 1},
    {"EA offset inside the header",   1, pack::archive::kHdrEaOffset,        4, kMemberStart + 1, WalkError::damaged, 1},
    {"EA offset in the next member",  1, pack::archive::kHdrEaOffset,        4, kMemberStart + 2, WalkError::damaged, 1},
    {"EA offset beyond the file",     2, pack::archive::kHdrEaOffset,        4, 0x7FFFFFFF, WalkError::damaged, 2},
    {"EA size of an empty list",      1, pack::archive::kHdrEaSize,          4, 4,      WalkError::damaged, 1},
    {"EA size above 65535",           1, pack::archive::kHdrEaSize,          4, 65536,  WalkError::damaged, 1},
    {"trailer too small",             -1, 0,                                 4, 2,      WalkError::damaged, 3},
    {"trailer too large",             -1, 0,                                 4, 4,      WalkError::damaged, 3},
};

TEST(MemberWalker, DamagedHeadersGiveTheirError) {
  const Built sound = build_file(kThreeMembers);
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.label);
    Bytes bytes = sound.bytes;
    std::uint32_t value = d.value;
    if (value >= kMemberStart && value != 0xFFFFFFFF && value != 0x7FFFFFFF) {
      value = sound.starts[value - kMemberStart];
    }
    if (value == 0xFFFFFFFF) value = static_cast<std::uint32_t>(bytes.size() - 4);
    std::uint8_t* at = d.member < 0 ? bytes.data() + bytes.size() - 4
                                    : bytes.data() + sound.starts[d.member] + d.offset;
    if (d.width == 2) {
      pack::archive::put_u16(at, static_cast<std::uint16_t>(value));
    } else {
      pack::archive::put_u32(at, value);
    }
    std::vector<MemberView> seen;
    WalkReport report;
    EXPECT_EQ(walk(bytes, &seen, &report), d.expected);
    EXPECT_EQ(seen.size(), d.visited);
    EXPECT_EQ(report.members, d.visited);
    EXPECT_STRNE(report.problem, "");
  }
}

TEST(MemberWalker, NameWithoutItsNulOrWithAnInnerNul) {
  const Built sound = build_file(kThreeMembers);
  const std::size_t name_at = sound.starts[2] + pack::archive::kHdrName;
  Bytes unterminated = sound.bytes;
  unterminated[name_at + 10] = 'X';  // the NUL of "REPORT.TXT"
  EXPECT_EQ(walk(unterminated), WalkError::damaged);
  Bytes inner = sound.bytes;
  inner[name_at + 3] = '\0';
  EXPECT_EQ(walk(inner), WalkError::damaged);
}

TEST(MemberWalker, EveryTruncationFailsCleanly) {
  const Built sound = build_file(kThreeMembers);
  for (std::size_t size = 0; size < sound.bytes.size(); ++size) {
    SCOPED_TRACE(size);
    const Bytes cut(sound.bytes.begin(), sound.bytes.begin() + static_cast<long>(size));
    std::vector<MemberView> seen;
    const WalkError error = walk(cut, &seen);
    EXPECT_TRUE(error == WalkError::not_packed || error == WalkError::damaged)
        << pack::archive::describe(error);
    // Files shorter than a member header's fixed fields are not packed files at all.
    if (size < pack::archive::kHeaderNameView) {
      EXPECT_EQ(error, WalkError::not_packed);
    }
    // Every member visited lies wholly inside what is left, and every one but the last
    // with the trailer's room behind it; the last one's successor may be cut.
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_LE(seen[i].end, size);
      if (i + 1 < seen.size()) {
        EXPECT_LE(seen[i].end + 4u, size);
      }
      EXPECT_LE(seen[i].data_start + 4u + 4u, size);
      EXPECT_EQ(seen[i].start, sound.starts[i]);
    }
    // Every member that lies wholly in front of the cut is visited.
    for (std::size_t i = 0; i < sound.starts.size(); ++i) {
      const std::size_t end =
          i + 1 < sound.starts.size() ? sound.starts[i + 1] : sound.bytes.size() - 4;
      if (end + 4u <= size) {
        EXPECT_GT(seen.size(), i) << "member " << i;
      }
    }
  }
}

TEST(MemberWalker, FlippedHeaderBytesNeverCrashOrLoop) {
  const Built sound = build_file(kThreeMembers);
  for (std::uint32_t start : sound.starts) {
    for (std::size_t i = 0; i < 60 && start + i < sound.bytes.size(); ++i) {
      for (std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
        Bytes bytes = sound.bytes;
        bytes[start + i] ^= mask;
        Source source{&bytes};
        std::vector<MemberView> seen;
        walk(bytes, &seen, nullptr, &source);
        EXPECT_LE(seen.size(), 3u);
        // A header costs at most two reads; the trailer one.
        EXPECT_LE(source.calls, 7);
      }
    }
  }
}

TEST(MemberWalker, ReadFailuresAreReadErrors) {
  const Built sound = build_file(kThreeMembers);
  // Two reads per header and one for the trailer: a failure at each of the 7 reads.
  for (int fail_from = 1; fail_from <= 7; ++fail_from) {
    SCOPED_TRACE(fail_from);
    Source source(&sound.bytes, 0, fail_from);
    std::vector<MemberView> seen;
    EXPECT_EQ(walk(sound.bytes, &seen, nullptr, &source), WalkError::read_error);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>((fail_from - 1) / 2));
  }
}

TEST(MemberWalker, VisitorStopsTheWalk) {
  const Built sound = build_file(kThreeMembers);
  Source source(&sound.bytes);
  int visits = 0;
  WalkReport report;
  EXPECT_EQ(pack::archive::walk_members(
                sound.bytes.size(), source,
                [&visits](const MemberView&) { return ++visits < 2; }, &report),
            WalkError::stopped);
  EXPECT_EQ(visits, 2);
  EXPECT_EQ(report.members, 2u);
}

TEST(MemberWalker, SingleMemberEdgeSizes) {
  // The smallest sound file: name "A", an empty data stream (its 4-byte header), trailer.
  const Built smallest = build_file({{"A", 4}});
  EXPECT_EQ(smallest.bytes.size(), 43u + 4 + 4);
  EXPECT_EQ(walk(smallest.bytes), WalkError::none);
  // A data stream shorter than its own header does not fit.
  Bytes short_stream = smallest.bytes;
  short_stream.erase(short_stream.begin() + 43);
  EXPECT_EQ(walk(short_stream), WalkError::damaged);
  // A name of 259 characters is the longest.
  EXPECT_EQ(walk(build_file({{std::string(259, 'N'), 4}}).bytes), WalkError::none);
}

TEST(MemberWalker, FileBeyondThirtyTwoBitOffsetsIsDamaged) {
  const Built sound = build_file({{"A", 4}});
  Source source(&sound.bytes);
  EXPECT_EQ(pack::archive::walk_members(0x100000010ull, source, {}, nullptr),
            WalkError::damaged);
}

}  // namespace
