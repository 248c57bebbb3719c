// unpack's state and the helpers every job reports through.
#include "unpack/unpack_state.h"

#include <cinttypes>

#include "pack/archive/format/packed_date.h"
#include "unpack/stored_path.h"

namespace unpack {

namespace {

// A member taking longer than this gets a progress line (on a terminal only).
constexpr auto kProgressDelay = std::chrono::milliseconds(1000);
// Calls to show that come sooner than this after the last drawing draw nothing.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

// The status only climbs: a run at 2 stays at 2 when a later job ends with 1 or 0.
void raise_status(int* status, int to) {
  if (*status < to) *status = to;
}

}  // namespace

UnpackState unpack_state;

void report(MemberJob* job, const std::string& subject, const std::string& text) {
  job->log.lines.push_back({true, "unpack: " + subject + ": " + text + "\n"});
}

void member_failed(MemberJob* job, const std::string& subject, const std::string& text) {
  report(job, subject, text);
  raise_status(&job->status, kUnpackMemberFailed);
}

void member_out_of_memory(MemberJob* job, const char* what) {
  const UnpackMode mode = job->run->options->mode;
  // Writing to standard output counts as restoring here, so -c also ends in "not restored".
  const char* done = mode == UnpackMode::list   ? "listed"
                     : mode == UnpackMode::test ? "tested"
                                                : "restored";
  job->log.lines.push_back({true, "unpack: " + job->run->packed_name + ": " + job->name +
                                      ": not enough memory to " + what + "; not " + done +
                                      "\n"});
  raise_status(&job->status, kUnpackMemberFailed);
}

void decoding_over(MemberJob* job) {
  // The exchange lets only the first call through. A second count for one member would make the
  // queue's handed_ - decoded_ too small: 3 handed and 1 decoded means 2 still decoding.
  if (job->decoded.exchange(true)) return;
  if (job->on_decoded) job->on_decoded();
}

bool try_again_alone(MemberJob* job, const platform::RestoreStatus& status) {
  // The second run has beside_others cleared, so a disk that is still full then gives false here
  // and the job is not queued for yet another try.
  if (!job->beside_others || !status.disk_full) return false;
  job->try_alone = true;
  return true;
}

void result_line(MemberJob* job, const std::string& text) {
  job->log.lines.push_back({false, text + "\n"});
}

void report(UnpackRun* run, const std::string& subject, const std::string& text) {
  std::fprintf(run->err, "unpack: %s: %s\n", subject.c_str(), text.c_str());
}

void run_failed(UnpackRun* run, int status) { raise_status(&run->status, status); }

void print_job(UnpackRun* run, MemberJob* job) {
  for (const JobLog::Line& line : job->log.lines) {
    std::FILE* to = line.to_error ? run->err : run->out;
    std::fwrite(line.text.data(), 1, line.text.size(), to);
    // Messages and results are in step for a reader of both.
    if (line.to_error) std::fflush(run->out);
  }
  std::fflush(run->out);
  raise_status(&run->status, job->status);
  // The text is freed once printed, and printing the same job again would repeat nothing.
  job->log.lines.clear();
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

Progress::Progress(UnpackRun* run)
    : run_(run), terminal_(platform::restore_service().error_output_is_terminal()) {}

void Progress::show(const MemberJob& job) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  // The clock starts at the first call for a job, not when its decoding began, and that call draws
  // nothing.
  if (job_ != &job) {
    clear();
    job_ = &job;
    started_ = now;
    return;
  }
  if (now - started_ < kProgressDelay || (shown_ && now - last_shown_ < kProgressInterval)) {
    return;
  }
  const std::uint64_t total = job.member.file_size;
  // Relaxed order is enough, as the count is only displayed and no other data is read on the
  // strength of it.
  const std::uint64_t done = job.restored.load(std::memory_order_relaxed);
  // An empty member counts as complete, which avoids dividing by zero; 50 of 200 bytes gives 25.
  const unsigned percent = total == 0 ? 100u : static_cast<unsigned>(done * 100 / total);
  // The name is cut at 60 bytes; with the space, three digits and the percent sign the line takes
  // at most 65.
  std::fprintf(run_->err, "\r%.60s %3u%%", job.name.c_str(), percent > 100 ? 100u : percent);
  std::fflush(run_->err);
  shown_ = true;
  last_shown_ = now;
}

void Progress::clear() {
  if (shown_) {
    // 66 blanks cover the longest line of 65, and the second return leaves the cursor at the start
    // for the next output.
    std::fprintf(run_->err, "\r%66s\r", "");
    std::fflush(run_->err);
  }
  shown_ = false;
  // Forgetting the job matters because a later one may be allocated at the same address and would
  // otherwise inherit the old start time.
  job_ = nullptr;
}

}  // namespace unpack
