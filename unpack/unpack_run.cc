// One run of unpack: list, test or restore the members of one packed file.
//
// The member walker checks the chain of members and hands each sound member to the job in
// chain order; a damage further on ends the walk, but the members in front of it have been
// handled by then, so a truncated file still gives back what it holds. Each member's two
// streams (data, then extended attributes when there are any) are read into memory from
// the data stream's start to the member's end: the stream reader needs a stream whole, and
// the member's end is the only bound the format gives. A member's size is therefore
// bounded by the packed file's own size, never by a size field read from it. The data
// stream must end exactly where the extended-attribute stream starts (or where the member
// ends), and that stream exactly at the member's end: every writer leaves the members
// without gaps, so anything else is damage.
//
// Restoring goes through the restore service, which writes only under the target folder
// and renames a file into place once it is complete. A member that cannot be restored
// (damaged, refused, already there) is reported with its name and the run goes on with
// the next one; the exit status says that something failed.
#include "unpack/unpack_run.h"

#include <cassert>
#include <chrono>
#include <cinttypes>
#include <new>
#include <string>
#include <vector>

#include "pack/archive/member_walker.h"
#include "pack/archive/packed_format.h"
#include "pack/compress/decode/stream_reader.h"
#include "platform/restore/restore_service.h"
#include "unpack/stored_path.h"

namespace unpack {

namespace {

using pack::archive::MemberView;
using platform::RestoreError;
using platform::RestoreStatus;

// A member taking longer than this gets a progress line (on a terminal only).
constexpr auto kProgressDelay = std::chrono::milliseconds(1000);
constexpr auto kProgressInterval = std::chrono::milliseconds(200);
// The largest extended-attribute list the format carries; each entry is n + v + 5 bytes.
constexpr std::uint32_t kMaxEaList = 65535;
constexpr std::size_t kEaEntryFixed = 4;  // flags, name length, u16 value length

struct ExtendedAttribute {
  std::uint8_t flags = 0;
  std::string name;
  std::vector<std::uint8_t> value;
};

// The state of one run.
struct UnpackRun {
  const UnpackOptions* options = nullptr;
  std::string packed_name;  // the packed file's name as shown in messages
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  platform::InputHandle input = 0;
  std::uint64_t input_size = 0;
  int status = kUnpackOk;
  std::vector<bool> member_found;  // one per options->members
  std::uint32_t handled = 0;       // members selected and handled
  std::string last_member;         // the last member the walker handed over, printable
  std::uint64_t total_size = 0;    // for the list's last line
  std::uint64_t total_packed = 0;
};

void fail_member(UnpackRun* run) {
  if (run->status < kUnpackMemberFailed) run->status = kUnpackMemberFailed;
}

void report(UnpackRun* run, const std::string& subject, const std::string& text) {
  std::fprintf(run->err, "unpack: %s: %s\n", subject.c_str(), text.c_str());
}

// "unpack: FILE: MEMBER: not enough memory to WHAT; not restored" (or listed, tested): an
// allocation for the member failed; the member counts as not handled.
void report_no_memory(UnpackRun* run, const MemberView& member, const char* what) {
  const char* done = run->options->mode == UnpackMode::list   ? "listed"
                     : run->options->mode == UnpackMode::test ? "tested"
                                                              : "restored";
  std::fprintf(run->err, "unpack: %s: %s: not enough memory to %s; not %s\n",
               run->packed_name.c_str(), printable_name(member.name).c_str(), what, done);
  fail_member(run);
}

std::int64_t read_packed_at(void* context, std::uint64_t offset, std::uint8_t* buffer,
                            std::size_t count) {
  auto* run = static_cast<UnpackRun*>(context);
  std::size_t got = 0;
  if (!platform::restore_service().read_packed(run->input, offset, buffer, count, &got).ok()) {
    return -1;
  }
  return static_cast<std::int64_t>(got);
}

// Shows "NAME  NN%" on standard error when the member has taken longer than a moment.
struct Progress {
  UnpackRun* run = nullptr;
  std::string name;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  bool terminal = false;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_shown;
  bool shown = false;

  void advance(std::size_t bytes) {
    done += bytes;
    if (!terminal) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - started < kProgressDelay || (shown && now - last_shown < kProgressInterval)) {
      return;
    }
    const unsigned percent =
        total == 0 ? 100u : static_cast<unsigned>(done * 100 / total);
    std::fprintf(run->err, "\r%.60s %3u%%", name.c_str(), percent);
    std::fflush(run->err);
    shown = true;
    last_shown = now;
  }

  void finish() {
    if (shown) std::fprintf(run->err, "\r%66s\r", "");
    shown = false;
  }
};

// The bytes of a member from its data stream's start to its end.
bool read_member_streams(UnpackRun* run, const MemberView& member,
                         std::vector<std::uint8_t>* bytes) {
  assert(member.end >= member.data_start);
  // The walker hands over a member before it checks the link to the next one: a member
  // whose end lies beyond the end of the file has been cut short (or its link is broken).
  // One that ends within the file is read and decoded: its streams may be whole.
  if (member.end > run->input_size) {
    report(run, printable_name(member.name),
           "truncated: the packed file ends inside the member");
    return false;
  }
  const std::uint64_t size = member.end - member.data_start;
  try {
    bytes->resize(size);
  } catch (const std::bad_alloc&) {
    char what[96];
    std::snprintf(what, sizeof what, "read the member's streams (%" PRIu64 " bytes)", size);
    report_no_memory(run, member, what);
    return false;
  }
  std::size_t got = 0;
  const RestoreStatus status = platform::restore_service().read_packed(
      run->input, member.data_start, bytes->data(), bytes->size(), &got);
  if (!status.ok() || got != bytes->size()) {
    report(run, printable_name(member.name),
           status.ok() ? "damaged: the packed file ends inside the member"
                       : std::string("read error: ") + platform::describe(status));
    return false;
  }
  return true;
}

// Splits an extended-attribute list into its entries; false when the list is malformed.
bool parse_ea_list(const std::vector<std::uint8_t>& list, std::vector<ExtendedAttribute>* out) {
  out->clear();
  if (list.size() < pack::archive::kEmptyEaListSize) return false;
  if (pack::archive::get_u32(list.data()) != list.size()) return false;
  std::size_t at = pack::archive::kEmptyEaListSize;
  while (at < list.size()) {
    if (list.size() - at < kEaEntryFixed + 1) return false;
    const std::uint8_t flags = list[at];
    const std::size_t name_length = list[at + 1];
    const std::size_t value_length = pack::archive::get_u16(&list[at + 2]);
    const std::size_t entry = kEaEntryFixed + name_length + 1 + value_length;
    if (entry > list.size() - at || list[at + kEaEntryFixed + name_length] != 0) return false;
    ExtendedAttribute attribute;
    attribute.flags = flags;
    attribute.name.assign(reinterpret_cast<const char*>(&list[at + kEaEntryFixed]), name_length);
    if (name_length == 0 || attribute.name.find('\0') != std::string::npos) return false;
    const std::uint8_t* value = &list[at + kEaEntryFixed + name_length + 1];
    attribute.value.assign(value, value + value_length);
    out->push_back(std::move(attribute));
    at += entry;
  }
  return true;
}

// Decodes the extended-attribute stream, which starts at `at` and ends at the member's end
// (available bytes), and splits the list. On damage, *problem says what.
bool decode_ea_stream(const MemberView& member, const std::uint8_t* at, std::size_t available,
                      std::vector<ExtendedAttribute>* eas, std::string* problem) {
  using pack::compress::ReadError;
  // The walker keeps the EA offset inside the member and the list size in 5..65535.
  assert(member.ea_offset != 0 && member.ea_size <= kMaxEaList);
  std::vector<std::uint8_t> list;
  list.reserve(member.ea_size);
  const pack::compress::SinkCallback collect = [&list](const std::uint8_t* p, std::size_t n) {
    if (list.size() + n > kMaxEaList) return false;
    list.insert(list.end(), p, p + n);
    return true;
  };
  std::size_t consumed = 0;
  const ReadError error =
      pack::compress::read_stream(at, available, member.ea_size, collect, &consumed);
  if (error != ReadError::none) {
    *problem = std::string("extended-attribute stream: ") + pack::compress::describe(error);
    return false;
  }
  if (consumed != available) {
    *problem = "unexpected bytes behind the extended-attribute stream";
    return false;
  }
  if (!parse_ea_list(list, eas)) {
    *problem = "malformed extended-attribute list";
    return false;
  }
  return true;
}

// Decodes the member's streams: the data stream through data_sink (may be empty, to only
// check it), the extended-attribute list into *eas. On damage, *problem says what.
bool decode_member(const MemberView& member, const std::vector<std::uint8_t>& bytes,
                   const pack::compress::SinkCallback& data_sink,
                   std::vector<ExtendedAttribute>* eas, std::string* problem) {
  using pack::compress::ReadError;
  eas->clear();
  std::size_t consumed = 0;
  const pack::compress::SinkCallback discard = [](const std::uint8_t*, std::size_t) {
    return true;
  };
  ReadError error = pack::compress::read_stream(bytes.data(), bytes.size(), member.file_size,
                                                data_sink ? data_sink : discard, &consumed);
  if (error != ReadError::none) {
    *problem = std::string("data stream: ") + pack::compress::describe(error);
    return false;
  }
  assert(consumed <= bytes.size());
  const std::uint64_t data_end = std::uint64_t{member.data_start} + consumed;
  if (member.ea_offset == 0) {
    if (data_end != member.end) {
      *problem = "unexpected bytes behind the data stream";
      return false;
    }
    return true;
  }
  if (data_end != member.ea_offset) {
    *problem = "the extended-attribute stream does not follow the data stream";
    return false;
  }
  const std::size_t ea_at = member.ea_offset - member.data_start;
  assert(ea_at <= bytes.size());
  return decode_ea_stream(member, bytes.data() + ea_at, bytes.size() - ea_at, eas, problem);
}

std::string format_date(std::uint16_t date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu,
                date & 0x1Fu);
  return text;
}

std::string format_time(std::uint16_t time) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(time >> 11),
                (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2);
  return text;
}

std::string format_attributes(std::uint16_t attributes) {
  std::string text = "----";
  if (attributes & 0x01) text[0] = 'R';
  if (attributes & 0x02) text[1] = 'H';
  if (attributes & 0x04) text[2] = 'S';
  if (attributes & 0x20) text[3] = 'A';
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

void list_header(UnpackRun* run) {
  std::fprintf(run->out, "%10s %10s %7s %-10s %-8s %-4s %-5s %s\n", "Size", "Packed", "Ratio",
               "Date", "Time", "Attr", "EAs", "Name");
}

void list_member(UnpackRun* run, const MemberView& member) {
  const std::uint64_t packed = member.end - member.data_start;
  std::string eas = "-";
  if (member.ea_offset != 0) {
    std::vector<std::uint8_t> bytes;
    if (member.end <= run->input_size) {
      bytes.resize(member.end - member.ea_offset);
    }
    std::vector<ExtendedAttribute> list;
    std::string problem;
    std::size_t got = 0;
    const RestoreStatus status = platform::restore_service().read_packed(
        run->input, member.ea_offset, bytes.data(), bytes.size(), &got);
    if (!status.ok() || got != bytes.size() || member.end > run->input_size) {
      problem = status.ok() ? "the packed file ends inside the member"
                            : std::string("read error: ") + platform::describe(status);
    } else {
      decode_ea_stream(member, bytes.data(), bytes.size(), &list, &problem);
    }
    if (!problem.empty()) {
      report(run, printable_name(member.name), "damaged: " + problem);
      fail_member(run);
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

Progress start_progress(UnpackRun* run, const MemberView& member) {
  Progress progress;
  progress.run = run;
  progress.name = printable_name(member.name);
  progress.total = member.file_size;
  progress.terminal = platform::restore_service().error_output_is_terminal();
  progress.started = std::chrono::steady_clock::now();
  return progress;
}

void test_member(UnpackRun* run, const MemberView& member) {
  const std::string name = printable_name(member.name);
  std::vector<std::uint8_t> bytes;
  if (!read_member_streams(run, member, &bytes)) {
    fail_member(run);
    return;
  }
  Progress progress = start_progress(run, member);
  std::vector<ExtendedAttribute> eas;
  std::string problem;
  const bool sound = decode_member(
      member, bytes,
      [&progress](const std::uint8_t*, std::size_t n) {
        progress.advance(n);
        return true;
      },
      &eas, &problem);
  progress.finish();
  if (sound) {
    std::fprintf(run->out, "%s: ok\n", name.c_str());
  } else {
    std::fprintf(run->out, "%s: damaged (%s)\n", name.c_str(), problem.c_str());
    report(run, name, "damaged: " + problem);
    fail_member(run);
  }
}

void restore_member(UnpackRun* run, const MemberView& member) {
  platform::RestoreService& service = platform::restore_service();
  const std::string name = printable_name(member.name);
  std::string path;
  const PathRefusal refusal = stored_name_to_path(member.name, &path);
  if (refusal != PathRefusal::none) {
    report(run, name, std::string("refused: ") + describe(refusal));
    fail_member(run);
    return;
  }
  const std::string shown_path = printable_name(path.c_str());

  platform::EntryKind kind = platform::EntryKind::missing;
  RestoreStatus status = service.query_entry(path.c_str(), &kind);
  if (status.error == RestoreError::unsafe_path) {
    report(run, name, "refused: a symbolic link or a file lies on the way to " + shown_path);
    fail_member(run);
    return;
  }
  if (!status.ok()) {
    report(run, shown_path, platform::describe(status));
    fail_member(run);
    return;
  }
  if (kind == platform::EntryKind::folder) {
    report(run, shown_path, "a folder of that name exists; not restored");
    fail_member(run);
    return;
  }
  if (kind != platform::EntryKind::missing) {
    if (run->options->overwrite == OverwritePolicy::skip) {
      std::fprintf(run->out, "%s: exists, skipped\n", shown_path.c_str());
      return;
    }
    if (run->options->overwrite == OverwritePolicy::refuse) {
      report(run, shown_path, "exists; not overwritten (use -o to overwrite, -n to skip)");
      fail_member(run);
      return;
    }
  }

  std::vector<std::uint8_t> bytes;
  if (!read_member_streams(run, member, &bytes)) {
    fail_member(run);
    return;
  }
  platform::OutputHandle handle = 0;
  status = service.begin_file(path.c_str(), &handle);
  if (status.error == RestoreError::unsafe_path) {
    report(run, name, "refused: a symbolic link or a file lies on the way to " + shown_path);
    fail_member(run);
    return;
  }
  if (!status.ok()) {
    report(run, shown_path, std::string("cannot create: ") + platform::describe(status));
    fail_member(run);
    return;
  }

  Progress progress = start_progress(run, member);
  RestoreStatus write_status;
  std::vector<ExtendedAttribute> eas;
  std::string problem;
  bool sound = false;
  try {
    sound = decode_member(
        member, bytes,
        [&](const std::uint8_t* p, std::size_t n) {
          write_status = service.write_file(handle, p, n);
          progress.advance(n);
          return write_status.ok();
        },
        &eas, &problem);
  } catch (const std::bad_alloc&) {
    progress.finish();
    service.abandon_file(handle);
    report_no_memory(run, member, "decode the member");
    return;
  }
  progress.finish();
  if (!write_status.ok()) {
    service.abandon_file(handle);
    report(run, shown_path, std::string("write error: ") + platform::describe(write_status));
    fail_member(run);
    return;
  }
  if (!sound) {
    service.abandon_file(handle);
    report(run, name, "damaged: " + problem);
    fail_member(run);
    return;
  }

  const bool critical = (member.flags & pack::archive::kFlagCriticalEa) != 0;
  for (const ExtendedAttribute& ea : eas) {
    const RestoreStatus set =
        service.set_extended_attribute(handle, ea.name.c_str(), ea.value.data(), ea.value.size());
    if (!set.ok()) {
      report(run, shown_path,
             std::string("warning: extended attribute ") + printable_name(ea.name.c_str()) +
                 ((ea.flags & 0x80) || critical ? " (critical)" : "") +
                 " not set: " + platform::describe(set));
    }
  }

  bool times_set = false;
  status = service.commit_file(handle, member.date, member.time,
                               (member.attributes & 0x01) != 0,
                               run->options->overwrite == OverwritePolicy::replace, &times_set);
  if (status.error == RestoreError::exists) {
    report(run, shown_path, "exists; not overwritten (use -o to overwrite, -n to skip)");
    fail_member(run);
    return;
  }
  if (!status.ok()) {
    report(run, shown_path, std::string("cannot restore: ") + platform::describe(status));
    fail_member(run);
    return;
  }
  if (!times_set) {
    report(run, shown_path, "warning: date and time not set (" + format_date(member.date) + " " +
                                format_time(member.time) + " is not a valid date)");
  }
  std::fprintf(run->out, "%s\n", shown_path.c_str());
}

// The member filter: no names select every member.
bool selected(UnpackRun* run, const MemberView& member) {
  const auto& wanted = run->options->members;
  if (wanted.empty()) return true;
  bool any = false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (member_name_matches(member.name, wanted[i].c_str())) {
      run->member_found[i] = true;
      any = true;
    }
  }
  return any;
}

bool visit_member(UnpackRun* run, const MemberView& member) {
  run->last_member = printable_name(member.name);
  if (!selected(run, member)) return true;
  ++run->handled;
  // Every allocation for one member (its streams, its extended attributes, its path) may
  // fail on a large member or a tight memory limit: the member is then reported as not
  // handled and the run goes on with the next one, whose needs may be smaller.
  try {
    switch (run->options->mode) {
      case UnpackMode::list: list_member(run, member); break;
      case UnpackMode::test: test_member(run, member); break;
      case UnpackMode::restore: restore_member(run, member); break;
    }
  } catch (const std::bad_alloc&) {
    report_no_memory(run, member, "handle the member");
  }
  std::fflush(run->out);
  return true;
}

}  // namespace

int run_unpack(const UnpackOptions& options, std::FILE* out, std::FILE* err) {
  assert(out != nullptr && err != nullptr);
  platform::RestoreService& service = platform::restore_service();
  UnpackRun run;
  run.options = &options;
  run.out = out;
  run.err = err;
  run.member_found.assign(options.members.size(), false);
  run.packed_name = printable_name(options.packed_file.c_str());
  const std::string& packed_name = run.packed_name;

  RestoreStatus status = service.open_packed(options.packed_file.c_str(), &run.input,
                                             &run.input_size);
  if (!status.ok()) {
    report(&run, packed_name, std::string("cannot open: ") + platform::describe(status));
    return kUnpackUnusable;
  }
  if (options.mode == UnpackMode::restore) {
    status = service.open_target(options.target.c_str());
    if (!status.ok()) {
      report(&run, printable_name(options.target.c_str()),
             std::string("cannot open the target folder: ") + platform::describe(status));
      service.close_packed(run.input);
      return kUnpackUnusable;
    }
  }
  if (options.mode == UnpackMode::list) list_header(&run);

  pack::archive::WalkReport walk;
  const pack::archive::WalkError error = pack::archive::walk_members(
      run.input_size, read_packed_at, &run,
      [&run](const MemberView& member) { return visit_member(&run, member); }, &walk);

  if (options.mode == UnpackMode::list) list_footer(&run);
  service.close_packed(run.input);
  if (options.mode == UnpackMode::restore) service.close_target();

  using pack::archive::WalkError;
  switch (error) {
    case WalkError::none:
    case WalkError::stopped:
      break;
    case WalkError::not_packed:
    case WalkError::incompatible_version:
      report(&run, packed_name, pack::archive::describe(error));
      return kUnpackUnusable;
    case WalkError::read_error:
    case WalkError::damaged: {
      // A member whose streams the file's end cuts is named on its own.
      if (walk.member_name[0] != '\0') {
        report(&run, printable_name(walk.member_name),
               "truncated: the packed file ends inside the member");
      }
      // Named after the last sound member, so that the reader knows where the damage lies.
      char where[96];
      std::snprintf(where, sizeof where, " (at offset %" PRIu32 "): ", walk.offset);
      const std::string after =
          walk.members == 0 ? std::string(" before the first member")
                            : " after " + run.last_member;
      report(&run, packed_name,
             pack::archive::describe(error) + after + where + walk.problem);
      if (walk.members == 0) return kUnpackUnusable;
      fail_member(&run);
      break;
    }
  }
  for (std::size_t i = 0; i < options.members.size(); ++i) {
    if (!run.member_found[i]) {
      report(&run, printable_name(options.members[i].c_str()), "no such member");
      fail_member(&run);
    }
  }
  return run.status;
}

int unpack_main(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  UnpackOptions options;
  std::string error;
  if (!parse_unpack_options(argc, argv, &options, &error)) {
    std::fprintf(err, "unpack: %s\nTry 'unpack --help' for more information.\n", error.c_str());
    return kUnpackUnusable;
  }
  if (options.help) {
    std::fputs(unpack_usage(), out);
    return kUnpackOk;
  }
  if (options.version) {
    std::fputs(unpack_version(), out);
    return kUnpackOk;
  }
  // The members' own allocations are handled member by member; one that fails outside
  // them (the run's few strings) ends the run without a crash.
  try {
    return run_unpack(options, out, err);
  } catch (const std::bad_alloc&) {
    std::fprintf(err, "unpack: %s: not enough memory\n",
                 printable_name(options.packed_file.c_str()).c_str());
    return kUnpackUnusable;
  }
}

}  // namespace unpack
