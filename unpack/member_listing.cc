// unpack --list: one line per member (size, packed size, ratio, date, time, attributes,
// extended attributes, name) between a heading and a line of totals; with --json a JSON
// array of one object per member instead.
//
// The count of extended attributes needs their stream decoded, which follows the data
// stream: the data stream itself is skipped (read at offsets, it is not read at all).
// The last member of standard input ends where the input does, so its size is known only
// once the input has been read to its end.
#include <cinttypes>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pack/archive/format/member_decoder.h"
#include "pack/archive/format/packed_date.h"
#include "pack/archive/format/packed_format.h"
#include "unpack/member_decoding.h"
#include "unpack/packed_input.h"
#include "unpack/stored_path.h"
#include "unpack/unpack_state.h"

namespace unpack {

namespace {

using pack::archive::ExtendedAttribute;
using pack::archive::MemberDecoder;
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

// What the listing shows of a member beside its header's fields.
struct Listed {
  std::uint64_t packed = 0;
  bool eas_known = true;  // false: the extended-attribute stream is damaged
  std::vector<ExtendedAttribute> eas;
};

bool cut_short(MemberJob* job) {
  member_failed(job, job->name, "truncated: the packed file ends inside the member");
  return false;
}

// Reads what the listing needs: the extended attributes, and the member's end where only
// reading shows it. False when the member is not listed (cut short, out of memory).
bool read_listed(UnpackRun* run, MemberJob* job, Listed* listed) {
  const MemberView& member = job->member;
  std::uint32_t end = member.end;
  if (member.ea_offset != 0) {
    MemberDecoder decoder(member, MemberDecoder::Part::extended_attributes, {});
    std::unique_ptr<MemberSource> source;
    if (run->packed->streamed()) {
      source = std::make_unique<StreamSource>(run->packed, member, member.ea_offset);
    } else {
      source = std::make_unique<OffsetSource>(*run->packed, member, member.ea_offset);
    }
    const Decoded outcome = decode_from(source.get(), &decoder, &end);
    if (outcome == Decoded::no_memory) {
      member_out_of_memory(job, "handle the member");
      return false;
    }
    if (outcome == Decoded::cut_short && run->packed->streamed()) return cut_short(job);
    if (outcome == Decoded::sound) {
      listed->eas = decoder.extended_attributes();
    } else {
      std::string problem = "the packed file ends inside the member";
      if (outcome == Decoded::read_failed) {
        problem = std::string("read error: ") + platform::describe(source->read_status);
      } else if (outcome == Decoded::damaged) {
        problem = decoder.problem();
      }
      member_failed(job, job->name, "damaged: " + problem);
      listed->eas_known = false;
    }
  } else if (run->packed->streamed() && !member.end_unknown) {
    // A member that reaches beyond the input is not listed, as the walk of a file whose
    // size it knows does not hand it over.
    std::uint8_t last = 0;
    if (run->packed->read_at(member.end - 1u, &last, 1) == 0) return cut_short(job);
  } else if (member.end_unknown) {
    const std::int64_t size = run->packed->size_by_reading_to_end();
    // A failed read or a file too short is the walk's to report.
    if (size >= static_cast<std::int64_t>(member.data_start + pack::archive::kTrailerSize)) {
      end = static_cast<std::uint32_t>(size - static_cast<std::int64_t>(pack::archive::kTrailerSize));
    }
  }
  listed->packed = end > member.data_start ? end - member.data_start : 0;
  return true;
}

std::string modified_text(const MemberView& member) {
  return format_date(member.date) + "T" + format_time(member.time);
}

void list_json(UnpackRun* run, MemberJob* job, const Listed& listed) {
  platform::RestoreService& service = platform::restore_service();
  const MemberView& member = job->member;
  nlohmann::ordered_json object;
  std::string text;
  const bool whole = service.name_to_utf8(member.name, &text);
  object["name"] = text;
  if (!whole) {
    // The stored bytes, for a name that is no text of the code page.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const char* p = member.name; *p != '\0'; ++p) {
      const auto b = static_cast<unsigned char>(*p);
      hex += kHex[b >> 4];
      hex += kHex[b & 0x0F];
    }
    object["name_bytes"] = hex;
  }
  object["size"] = member.file_size;
  object["packed_size"] = listed.packed;
  object["modified"] = modified_text(member);
  object["attributes"] = format_attributes(member.attributes);
  if (!listed.eas_known) {
    object["extended_attributes"] = nullptr;
  } else {
    nlohmann::ordered_json eas = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < listed.eas.size(); ++i) {
      std::string name;
      service.name_to_utf8(listed.eas[i].name.c_str(), &name);
      eas.push_back({{"name", name}, {"critical", attribute_is_critical(member, listed.eas, i)}});
    }
    object["extended_attributes"] = eas;
  }
  // Every character outside ASCII as \uXXXX: the text is plain ASCII whatever the names.
  const std::string dumped = object.dump(-1, ' ', true);
  result_line(job, (run->json_first ? "  " : ",\n  ") + dumped);
  // The separator goes with the next object, so the last line closes the array cleanly.
  job->log.lines.back().text.pop_back();
  run->json_first = false;
}

}  // namespace

void list_header(UnpackRun* run) {
  if (run->options->json) {
    std::fputs("[\n", run->out);
    return;
  }
  std::fprintf(run->out, "%10s %10s %7s %-10s %-8s %-4s %-5s %s\n", "Size", "Packed", "Ratio",
               "Date", "Time", "Attr", "EAs", "Name");
}

void list_member(UnpackRun* run, MemberJob* job) {
  Listed listed;
  if (!read_listed(run, job, &listed)) return;
  const MemberView& member = job->member;
  if (run->options->json) {
    list_json(run, job, listed);
  } else {
    std::string eas = listed.eas_known ? std::to_string(listed.eas.size()) : "?";
    if (member.ea_offset == 0) eas = "-";
    if (member.flags & pack::archive::kFlagCriticalEa) eas += " C";
    char line[160];
    std::snprintf(line, sizeof line, "%10" PRIu32 " %10" PRIu64 " %7s %-10s %-8s %-4s %-5s ",
                  member.file_size, listed.packed,
                  format_ratio(listed.packed, member.file_size).c_str(),
                  format_date(member.date).c_str(), format_time(member.time).c_str(),
                  format_attributes(member.attributes).c_str(), eas.c_str());
    result_line(job, line + job->name);
  }
  run->total_size += member.file_size;
  run->total_packed += listed.packed;
  ++run->listed;
}

void list_footer(UnpackRun* run) {
  if (run->options->json) {
    std::fputs(run->json_first ? "]\n" : "\n]\n", run->out);
    return;
  }
  std::fprintf(run->out, "%10" PRIu64 " %10" PRIu64 " %7s %u member(s)\n", run->total_size,
               run->total_packed, format_ratio(run->total_packed, run->total_size).c_str(),
               static_cast<unsigned>(run->listed));
}

}  // namespace unpack
