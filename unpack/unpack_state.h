// The state of unpack, in one place: what the process keeps (the code page of stored
// names, set once by the program's main) and the record of one run, which run_unpack
// creates and hands to every job.
//
// Errors, unpack's one convention: a problem with one member is reported where it is found
// with member_failed ("unpack: NAME: what"), which raises the run's exit status to 1, and
// the job returns; the run goes on with the next member. A problem with the command line or
// with the packed file as a whole ends the run with status 2. Warnings are reported and
// change nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pack/archive/format/byte_source.h"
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
};

extern UnpackState unpack_state;

// The packed file read through the restore service, for the walker and the member reader.
// The status of the last read is kept: it is what the user sees of a failed one.
class RestoreSource final : public pack::archive::ByteSource {
 public:
  platform::InputHandle input = 0;
  platform::RestoreStatus last_status;

  std::int64_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override;
};

// The record of one run.
struct UnpackRun {
  const UnpackOptions* options = nullptr;
  std::string packed_name;  // the packed file's name as shown in messages
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  RestoreSource packed;            // the packed file, open from start to end of the run
  std::uint64_t packed_size = 0;
  int status = kUnpackOk;
  std::vector<bool> member_found;  // one per options->members
  std::uint32_t handled = 0;       // members selected and handled
  std::string last_member;         // the last member the walker handed over, printable
  std::uint64_t total_size = 0;    // for the list's last line
  std::uint64_t total_packed = 0;
};

// "unpack: SUBJECT: TEXT" on the run's error output.
void report(UnpackRun* run, const std::string& subject, const std::string& text);

// Reports a member that could not be handled and raises the exit status to 1.
void member_failed(UnpackRun* run, const std::string& subject, const std::string& text);

// "unpack: FILE: MEMBER: not enough memory to WHAT; not restored" (or listed, tested): an
// allocation for the member failed; the member counts as not handled.
void member_out_of_memory(UnpackRun* run, const pack::archive::MemberView& member,
                          const char* what);

// Reads the member's bytes, both streams, for decoding. False, the member reported and
// failed, when they cannot be had: cut short, a read error, or too large for memory.
bool read_member(UnpackRun* run, const pack::archive::MemberView& member,
                 std::vector<std::uint8_t>* bytes);

// Packed date and time as "YYYY-MM-DD" and "HH:MM:SS".
std::string format_date(std::uint16_t date);
std::string format_time(std::uint16_t time);

// Shows "NAME  NN%" on standard error when a member has taken longer than a moment (on a
// terminal only), and clears the line when the member is done.
class Progress {
 public:
  Progress(UnpackRun* run, const pack::archive::MemberView& member);
  void advance(std::size_t bytes);
  void finish();

 private:
  UnpackRun* run_;
  std::string name_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  bool terminal_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_shown_;
  bool shown_ = false;
};

// The three jobs, one member each.
void list_header(UnpackRun* run);
void list_member(UnpackRun* run, const pack::archive::MemberView& member);
void list_footer(UnpackRun* run);
void test_member(UnpackRun* run, const pack::archive::MemberView& member);
void restore_member(UnpackRun* run, const pack::archive::MemberView& member);

}  // namespace unpack
