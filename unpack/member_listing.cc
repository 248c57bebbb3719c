// unpack --list: one line per member (size, packed size, ratio, date, time, attributes,
// extended attributes, name) between a heading and a line of totals.
#include <cinttypes>
#include <string>
#include <vector>

#include "pack/archive/format/member_reader.h"
#include "unpack/stored_path.h"
#include "unpack/unpack_state.h"

namespace unpack {

namespace {

using pack::archive::MemberView;

std::string format_attributes(std::uint16_t attributes) {
  std::string text = "----";
  if (attributes & pack::archive::kAttributeReadOnly) text[0] = 'R';
  if (attributes & pack::archive::kAttributeHidden) text[1] = 'H';
  if (attributes & pack::archive::kAttributeSystem) text[2] = 'S';
  if (attributes & pack::archive::kAttributeArchive) text[3] = 'A';
  return text;
}

// Packed size as a percentage of size, one decimal.
std::string format_ratio(std::uint64_t packed, std::uint64_t size) {
  if (size == 0) return "-";
  const std::uint64_t tenths = (packed * 1000 + size / 2) / size;
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64 ".%" PRIu64 "%%", tenths / 10, tenths % 10);
  return text;
}

}  // namespace

void list_header(UnpackRun* run) {
  std::fprintf(run->out, "%10s %10s %7s %-10s %-8s %-4s %-5s %s\n", "Size", "Packed", "Ratio",
               "Date", "Time", "Attr", "EAs", "Name");
}

void list_member(UnpackRun* run, const MemberView& member) {
  const std::uint64_t packed = member.end - member.data_start;
  // The count of extended attributes needs their stream decoded; "?" when it is damaged.
  std::string eas = "-";
  if (member.ea_offset != 0) {
    std::vector<std::uint8_t> bytes;
    std::vector<pack::archive::ExtendedAttribute> list;
    std::string problem;
    switch (pack::archive::read_ea_stream(run->packed, run->packed_size, member, &bytes)) {
      case pack::archive::MemberRead::ok:
        pack::archive::decode_ea_stream(member, bytes.data(), bytes.size(), &list, &problem);
        break;
      case pack::archive::MemberRead::no_memory:
        return member_out_of_memory(run, member, "handle the member");
      case pack::archive::MemberRead::read_failed:
        problem = std::string("read error: ") + platform::describe(run->packed.last_status);
        break;
      case pack::archive::MemberRead::cut_short:
      case pack::archive::MemberRead::ends_early:
        problem = "the packed file ends inside the member";
        break;
    }
    if (!problem.empty()) {
      member_failed(run, printable_name(member.name), "damaged: " + problem);
      eas = "?";
    } else {
      eas = std::to_string(list.size());
    }
  }
  if (member.flags & pack::archive::kFlagCriticalEa) eas += " C";
  std::fprintf(run->out, "%10" PRIu32 " %10" PRIu64 " %7s %-10s %-8s %-4s %-5s %s\n",
               member.file_size, packed, format_ratio(packed, member.file_size).c_str(),
               format_date(member.date).c_str(), format_time(member.time).c_str(),
               format_attributes(member.attributes).c_str(), eas.c_str(),
               printable_name(member.name).c_str());
  run->total_size += member.file_size;
  run->total_packed += packed;
}

void list_footer(UnpackRun* run) {
  std::fprintf(run->out, "%10" PRIu64 " %10" PRIu64 " %7s %u member(s)\n", run->total_size,
               run->total_packed, format_ratio(run->total_packed, run->total_size).c_str(),
               static_cast<unsigned>(run->handled));
}

}  // namespace unpack
