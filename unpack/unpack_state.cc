// unpack's state and the helpers every job reports through.
#include "unpack/unpack_state.h"

#include <cinttypes>

#include "pack/archive/format/member_reader.h"
#include "pack/archive/format/packed_date.h"
#include "unpack/stored_path.h"

namespace unpack {

namespace {

// A member taking longer than this gets a progress line (on a terminal only).
constexpr auto kProgressDelay = std::chrono::milliseconds(1000);
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

}  // namespace

UnpackState unpack_state;

std::int64_t RestoreSource::read_at(std::uint64_t offset, std::uint8_t* buffer,
                                    std::size_t count) {
  std::size_t got = 0;
  last_status = platform::restore_service().read_packed(input, offset, buffer, count, &got);
  if (!last_status.ok()) return -1;
  return static_cast<std::int64_t>(got);
}

void report(UnpackRun* run, const std::string& subject, const std::string& text) {
  std::fprintf(run->err, "unpack: %s: %s\n", subject.c_str(), text.c_str());
}

void member_failed(UnpackRun* run, const std::string& subject, const std::string& text) {
  report(run, subject, text);
  if (run->status < kUnpackMemberFailed) run->status = kUnpackMemberFailed;
}

void member_out_of_memory(UnpackRun* run, const pack::archive::MemberView& member,
                          const char* what) {
  const char* done = run->options->mode == UnpackMode::list   ? "listed"
                     : run->options->mode == UnpackMode::test ? "tested"
                                                              : "restored";
  std::fprintf(run->err, "unpack: %s: %s: not enough memory to %s; not %s\n",
               run->packed_name.c_str(), printable_name(member.name).c_str(), what, done);
  if (run->status < kUnpackMemberFailed) run->status = kUnpackMemberFailed;
}

bool read_member(UnpackRun* run, const pack::archive::MemberView& member,
                 std::vector<std::uint8_t>* bytes) {
  using pack::archive::MemberRead;
  switch (pack::archive::read_member_streams(run->packed, run->packed_size, member, bytes)) {
    case MemberRead::ok:
      return true;
    case MemberRead::cut_short:
      member_failed(run, printable_name(member.name),
                    "truncated: the packed file ends inside the member");
      return false;
    case MemberRead::no_memory: {
      char what[96];
      std::snprintf(what, sizeof what, "read the member's streams (%" PRIu64 " bytes)",
                    std::uint64_t{member.end} - member.data_start);
      member_out_of_memory(run, member, what);
      return false;
    }
    case MemberRead::read_failed:
      member_failed(run, printable_name(member.name),
                    std::string("read error: ") + platform::describe(run->packed.last_status));
      return false;
    case MemberRead::ends_early:
      break;
  }
  member_failed(run, printable_name(member.name),
                "damaged: the packed file ends inside the member");
  return false;
}

std::string format_date(std::uint16_t date) {
  const pack::archive::CalendarDate d = pack::archive::decode_date(date);
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", d.year, d.month, d.day);
  return text;
}

std::string format_time(std::uint16_t time) {
  const pack::archive::ClockTime t = pack::archive::decode_time(time);
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.hour, t.minute, t.second);
  return text;
}

Progress::Progress(UnpackRun* run, const pack::archive::MemberView& member)
    : run_(run),
      name_(printable_name(member.name)),
      total_(member.file_size),
      terminal_(platform::restore_service().error_output_is_terminal()),
      started_(std::chrono::steady_clock::now()) {}

void Progress::advance(std::size_t bytes) {
  done_ += bytes;
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - started_ < kProgressDelay || (shown_ && now - last_shown_ < kProgressInterval)) {
    return;
  }
  const unsigned percent = total_ == 0 ? 100u : static_cast<unsigned>(done_ * 100 / total_);
  std::fprintf(run_->err, "\r%.60s %3u%%", name_.c_str(), percent);
  std::fflush(run_->err);
  shown_ = true;
  last_shown_ = now;
}

void Progress::finish() {
  if (shown_) std::fprintf(run_->err, "\r%66s\r", "");
  shown_ = false;
}

}  // namespace unpack
