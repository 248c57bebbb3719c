// The state of unpack, in one place: what the process keeps (the code page of stored
// names, set once by the program's main), the record of one run, which run_unpack creates
// and hands to every job, and the record of one member's job.
//
// Errors, unpack's one convention: a problem with one member is reported where it is found
// with member_failed ("unpack: NAME: what"), which raises the job's exit status to 1, and
// the job returns; the run goes on with the next member. A problem with the command line or
// with the packed file as a whole ends the run with status 2. Warnings are reported and
// change nothing.
//
// A job writes nothing itself: its lines (results for standard output, messages for
// standard error) go into its log, and the run prints the logs in member order, so that
// the output is the same whether the members are handled one after the other or side by
// side on workers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pack/archive/format/lead_bytes.h"
#include "pack/archive/format/member_header.h"
#include "platform/restore/restore_service.h"
#include "unpack/unpack_options.h"

namespace unpack {

// Exit statuses.
inline constexpr int kUnpackOk = 0;            // every member listed, tested or restored
inline constexpr int kUnpackMemberFailed = 1;  // a member damaged, refused or not restored
inline constexpr int kUnpackUnusable = 2;      // a usage error, or the packed file unreadable

// What the process keeps for every run.
struct UnpackState {
  // Lead bytes of the code page the packer ran in (none by default): a lead byte and the
  // byte after it are one character of a stored name.
  pack::archive::LeadByteTable lead_bytes{};
  // Which characters of that code page are control characters, never printed as they are.
  platform::NameCodePage names = platform::cautious_name_code_page();
};

extern UnpackState unpack_state;

class PackedInput;
class Progress;

// What one member's job prints, in the order it was made, until its turn comes.
struct JobLog {
  struct Line {
    bool to_error = false;  // standard error, else standard output
    std::string text;       // with its newline
  };
  std::vector<Line> lines;
};

// The record of one run.
struct UnpackRun {
  const UnpackOptions* options = nullptr;
  std::string packed_name;  // the packed file's name as shown in messages
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  PackedInput* packed = nullptr;  // the packed file, open from start to end of the run
  int status = kUnpackOk;
  bool output_failed = false;      // -c: standard output took no more bytes
  std::vector<bool> member_found;  // one per options->members
  std::uint32_t handled = 0;       // members selected and handled
  std::uint32_t listed = 0;        // members listed (for the list's last line)
  std::string last_member;         // the last member the walker handed over, printable
  std::uint64_t total_size = 0;    // for the list's last line
  std::uint64_t total_packed = 0;
  bool json_first = true;          // --json: no member object written yet
};

// One member's job: what it works on, what it prints, how it ended.
struct MemberJob {
  UnpackRun* run = nullptr;
  pack::archive::MemberView member;
  std::string name;             // the stored name, printable
  std::string path;             // restore: the path under the target, when not refused
  JobLog log;
  int status = kUnpackOk;
  std::atomic<std::uint64_t> restored{0};  // data bytes so far, for the progress line
  std::atomic<bool> finished{false};
  Progress* progress = nullptr;  // drawn as bytes come, when the job runs where it prints
  // On a worker, beside others: a member that found the disk full is tried again alone
  // (the others may have taken the room that it would have had on one thread).
  bool beside_others = false;
  bool try_alone = false;
  bool handed = false;  // given to a worker (on the thread that walks)
  // Called once when the member's streams have been decoded, before its file is committed:
  // the worker's place among those that decode is free while the file goes to the disk.
  std::function<void()> on_decoded;
  std::atomic<bool> decoded{false};
};

// Says that the job's decoding is over (once; later calls do nothing).
void decoding_over(MemberJob* job);

// True (and the job marked to be tried again alone) when status is a full disk met beside
// other members; the job then reports nothing and returns.
bool try_again_alone(MemberJob* job, const platform::RestoreStatus& status);

// "unpack: SUBJECT: TEXT" into the job's log.
void report(MemberJob* job, const std::string& subject, const std::string& text);
// Reports a member that could not be handled and raises the job's status to 1.
void member_failed(MemberJob* job, const std::string& subject, const std::string& text);
// "unpack: FILE: MEMBER: not enough memory to WHAT; not restored" (or listed, tested): an
// allocation for the member failed; the member counts as not handled.
void member_out_of_memory(MemberJob* job, const char* what);
// A line of results (standard output) into the job's log.
void result_line(MemberJob* job, const std::string& text);

// "unpack: SUBJECT: TEXT" on the run's error output at once (the run's own problems,
// printed when every job in front of them has been printed).
void report(UnpackRun* run, const std::string& subject, const std::string& text);
void run_failed(UnpackRun* run, int status);

// Prints the job's log and takes its status into the run's.
void print_job(UnpackRun* run, MemberJob* job);

// Packed date and time as "YYYY-MM-DD" and "HH:MM:SS".
std::string format_date(std::uint16_t date);
std::string format_time(std::uint16_t time);

// Shows "NAME  NN%" on standard error while a member is worked on and has taken longer
// than a moment (on a terminal only), and clears the line when the member is done. It is
// drawn by the thread that prints, from the job's count of restored bytes.
class Progress {
 public:
  explicit Progress(UnpackRun* run);
  void show(const MemberJob& job);
  void clear();

 private:
  UnpackRun* run_;
  bool terminal_;
  const MemberJob* job_ = nullptr;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_shown_;
  bool shown_ = false;
};

// The jobs, one member each. List runs on the thread that walks; the others may run on a
// worker, reading the member through source (packed_input.h).
class MemberSource;
void list_header(UnpackRun* run);
void list_member(UnpackRun* run, MemberJob* job);
void list_footer(UnpackRun* run);
void test_member(MemberJob* job, MemberSource* source);
void restore_member(MemberJob* job, MemberSource* source);
void output_member(MemberJob* job, MemberSource* source);

}  // namespace unpack
