// The validating walker of a packed file's chain of members (see member_walker.h).
//
// Each step reads one header: first its 41 fixed bytes, then the name of name_size bytes,
// so a header costs at most 301 bytes of buffer and the walker needs no allocation. A
// header is at least 43 bytes (one name character and its NUL) and every member holds a
// data stream of at least its 4-byte stream header, so a sound member is at least 46 bytes
// long: next-member offsets that must grow by that much at each step bound the walk to
// file_size / 46 steps whatever the file holds.
#include "pack/archive/format/member_walker.h"

#include <cassert>
#include <cstring>

#include "pack/archive/format/ea_list.h"
#include "pack/archive/format/packed_format.h"
#include "pack/compress/common/stream_format.h"

namespace pack::archive {

namespace {

// The smallest data stream: the stream header 80 60 00 00 of an empty input.
constexpr std::uint32_t kStreamHeaderSize = sizeof pack::compress::STREAM_HEADER;

// Reads exactly count bytes at offset; false when the read failed or came short.
// *failed tells the two apart.
bool read_exact(ByteSource& source, std::uint64_t offset, std::uint8_t* buffer,
                std::size_t count, bool* failed) {
  const std::int64_t got = source.read_at(offset, buffer, count);
  *failed = got < 0;
  return got >= 0 && static_cast<std::uint64_t>(got) == count;
}

WalkError fail(WalkReport* report, WalkError error, std::uint32_t offset, const char* problem) {
  report->offset = offset;
  report->problem = problem;
  return error;
}

}  // namespace

WalkError walk_members(std::uint64_t file_size, ByteSource& source, const MemberVisitor& visit,
                       WalkReport* report) {
  WalkReport local;
  if (report == nullptr) report = &local;
  *report = WalkReport{};

  // A packed file read front to back (a pipe) has no size until its end: the checks that
  // need the trailer's offset are made when it is known, after the last member.
  const bool streamed = file_size == kSizeUnknown;
  if (!streamed && file_size < kHeaderLinkView) {
    return fail(report, WalkError::not_packed, 0, "too short for a member header");
  }
  // Offsets are 32-bit: a file whose trailer lies beyond them cannot be a packed file.
  if (!streamed && file_size - kTrailerSize > 0xFFFFFFFFull) {
    return fail(report, WalkError::damaged, 0, "larger than a packed file can be");
  }
  // Streamed: no bound until the end is found.
  std::uint32_t trailer_at =
      streamed ? 0xFFFFFFFFu : static_cast<std::uint32_t>(file_size - kTrailerSize);

  MemberView member;
  std::uint8_t header[kMaxHeaderSize];
  std::uint32_t start = 0;
  bool failed = false;
  for (std::uint32_t index = 1;; ++index) {
    // Fixed fields up to the name size; the bytes of the trailer may be read here, the
    // size checks below keep every member in front of it.
    std::size_t want = kHeaderNameView;
    if (!streamed) {
      const std::uint64_t left = file_size - start;
      want = left < kHeaderNameView ? static_cast<std::size_t>(left) : kHeaderNameView;
    }
    const std::int64_t got = source.read_at(start, header, want);
    if (got < 0) return fail(report, WalkError::read_error, start, "read failed");
    if (static_cast<std::size_t>(got) != want) {
      // Only a streamed input ends where its size was not known.
      if (!streamed || index > 1) {
        return fail(report, WalkError::damaged, start, "file ends inside a member header");
      }
      if (static_cast<std::size_t>(got) < kHeaderLinkView) {
        return fail(report, WalkError::not_packed, 0, "too short for a member header");
      }
    }
    // Member 1 decides whether this is a packed file at all; a later header that is not
    // one is a broken chain.
    const HeaderKind kind =
        recognise_header(header, static_cast<std::size_t>(got), kHeaderNameView);
    if (kind == HeaderKind::not_packed) {
      if (index == 1) {
        return fail(report, WalkError::not_packed, start, "no member header at the start");
      }
      return fail(report, WalkError::damaged, start,
                  want < kHeaderNameView ? "file ends inside a member header"
                                         : "member header signature missing");
    }
    if (kind == HeaderKind::incompatible_version) {
      return fail(report, WalkError::incompatible_version, start, "incompatible format version");
    }

    member.index = index;
    member.start = start;
    member.end_unknown = false;
    read_header_fields(header, &member);

    if (member.name_size < 1 || member.name_size > kMaxStoredName + 1) {
      return fail(report, WalkError::damaged, start, "stored name size out of range");
    }
    // start + 41 + name_size <= trailer_at - 4: the header and a stream header fit.
    const std::uint64_t data_start = std::uint64_t{start} + kHdrName + member.name_size;
    if (data_start + kStreamHeaderSize > trailer_at) {
      return fail(report, WalkError::damaged, start, "file ends inside a member");
    }
    if (!read_exact(source, start + kHdrName, header + kHdrName, member.name_size,
                    &failed)) {
      return fail(report, failed ? WalkError::read_error : WalkError::damaged, start,
                  failed ? "read failed" : "file ends inside a stored name");
    }
    const char* name = reinterpret_cast<const char*>(header + kHdrName);
    if (name[member.name_size - 1] != '\0' ||
        std::memchr(name, '\0', member.name_size - 1u) != nullptr) {
      return fail(report, WalkError::damaged, start, "stored name not terminated");
    }
    std::memcpy(member.name, name, member.name_size);
    member.data_start = static_cast<std::uint32_t>(data_start);

    if (member.next != 0) {
      if (member.next <= start) {
        return fail(report, WalkError::damaged, start, "next-member offset points backwards");
      }
      if (member.next < data_start + kStreamHeaderSize) {
        return fail(report, WalkError::damaged, start,
                    "next-member offset points into the member header");
      }
      // A member never reaches outside the file.
      if (!streamed && member.next > file_size) {
        std::memcpy(report->member_name, member.name, member.name_size);
        return fail(report, WalkError::damaged, start, "file ends inside the member");
      }
      // Whether the next member fits in front of the trailer is checked on the way to it,
      // after this member has been visited: its own streams may be whole even when the
      // file is cut behind them. Its end may then lie beyond the trailer's offset.
      member.end = member.next;
    } else if (streamed) {
      // The last member ends in front of the trailer, which only the end of the input
      // shows: its reader reads on to it.
      member.end = member.data_start;
      member.end_unknown = true;
    } else {
      member.end = trailer_at;
    }

    if (member.ea_offset != 0) {
      if (member.ea_offset < data_start + kStreamHeaderSize ||
          (!member.end_unknown &&
           std::uint64_t{member.ea_offset} + kStreamHeaderSize > member.end)) {
        return fail(report, WalkError::damaged, start,
                    "extended-attribute offset outside its member");
      }
      if (member.ea_size <= kEmptyEaListSize || member.ea_size > kMaxEaList) {
        return fail(report, WalkError::damaged, start, "extended-attribute size out of range");
      }
    }

    report->members = index;
    if (visit && !visit(member)) {
      report->offset = start;
      return WalkError::stopped;
    }
    if (member.next == 0) break;
    assert(member.next > start);
    // The next member needs at least a header in front of the trailer.
    if (std::uint64_t{member.next} + kHeaderFixedSize + 1 + kStreamHeaderSize > trailer_at) {
      return fail(report, WalkError::damaged, start, "next-member offset beyond the end");
    }
    start = member.next;
  }

  if (streamed) {
    // Now the end: the trailer is the input's last 4 bytes, behind the last member's
    // streams.
    const std::int64_t size = source.size_by_reading_to_end();
    if (size < 0) return fail(report, WalkError::read_error, start, "read failed");
    const auto total = static_cast<std::uint64_t>(size);
    if (total < kTrailerSize || total - kTrailerSize > 0xFFFFFFFFull) {
      return fail(report, WalkError::damaged, start,
                  total < kTrailerSize ? "file ends inside a member"
                                       : "larger than a packed file can be");
    }
    trailer_at = static_cast<std::uint32_t>(total - kTrailerSize);
    if (std::uint64_t{member.data_start} + kStreamHeaderSize > trailer_at) {
      return fail(report, WalkError::damaged, start, "file ends inside a member");
    }
    if (member.ea_offset != 0 && std::uint64_t{member.ea_offset} + kStreamHeaderSize > trailer_at) {
      return fail(report, WalkError::damaged, start,
                  "extended-attribute offset outside its member");
    }
  }
  std::uint8_t trailer[kTrailerSize];
  if (!read_exact(source, trailer_at, trailer, kTrailerSize, &failed)) {
    return fail(report, failed ? WalkError::read_error : WalkError::damaged, trailer_at,
                failed ? "read failed" : "file ends inside the trailer");
  }
  report->trailer = get_u32(trailer);
  if (report->trailer != report->members) {
    return fail(report, WalkError::damaged, trailer_at,
                "member count in the trailer does not match the chain");
  }
  return WalkError::none;
}

const char* describe(WalkError error) {
  switch (error) {
    case WalkError::none: return "sound packed file";
    case WalkError::not_packed: return "not a packed file";
    case WalkError::incompatible_version: return "packed with an incompatible version";
    case WalkError::read_error: return "read error";
    case WalkError::damaged: return "damaged packed file";
    case WalkError::stopped: return "walk stopped";
  }
  return "unknown error";
}

}  // namespace pack::archive
