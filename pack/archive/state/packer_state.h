// The process-wide state of pack, gathered in one place.
//
// pack does one run per process: everything it keeps between steps is one instance of
// PackerState, owned by the entry from start-up to the end of the process and put back to
// its start values as the first step of every run (tests run the packer several times in
// one process), all but the settings that main gives before the run. Every layer of the
// packer (pack/cli, pack/archive, pack/text) reads and writes its part of this record; none
// keeps writable state of its own. The engine's work areas are the codec's (pack/compress).
// The compression engine may use worker threads inside one member, and streams of sources
// read ahead are coded on worker threads of their own; everything in this record is touched
// by the calling thread only, except run_status below.
//
// Errors: a failure is shown where it is found with show_message (pack/text/messages.h),
// which records the run's status here; callers test run_status instead of passing results
// up. The steps below the point that reports (the format operations on the open files, the
// compression stream, the member writer's reading and writing) return 0 or the host code to
// that point, which shows it once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pack/archive/format/lead_bytes.h"
#include "platform/common/packer_host.h"

namespace pack::compress {
struct AheadCoder;   // pack/compress/encode/stream_ahead.h
struct AheadStream;
}  // namespace pack::compress

namespace pack {

// The exit status of the run, ordered by gravity: a run ends with the worst one it saw.
enum class RunStatus : std::uint16_t {
  done = 0,              // everything that was asked was done
  source_not_found = 1,  // no match, no such file, or a hidden or system file
  item_failed = 2,       // one source, list line or member failed; the run went on
  interrupted = 3,       // Ctrl+C; set only by the interrupt handler, never overwritten
  fatal = 4,             // command-line syntax, bad option value, disk full, /A or /R error
};

// The run's status: a lock-free atomic word beside the record, because the interrupt
// handler stores 3 into it at any moment. Every other change goes through set_run_status or
// raise_run_status, which never overwrite a 3 (a plain test-then-store could lose a Ctrl+C
// that lands between the two).
extern std::atomic<RunStatus> run_status;
static_assert(std::atomic<RunStatus>::is_always_lock_free,
              "the interrupt handler stores into run_status");

// run_status := status, unless it is 3.
void set_run_status(RunStatus status);
// run_status := worst, when worst is higher and run_status is not 3.
void raise_run_status(RunStatus worst);

// Every path, argument and name built from them is at most 259 characters.
inline constexpr unsigned kPathBufferSize = 260;
inline constexpr unsigned kIoHalfSize = 4096;

// The one record of a packing run.
struct RunRecord {
  std::uint16_t source_name_offset = 0;  // file-name part of the current source path
  std::uint16_t source_length = 0;
  std::uint16_t dest_name_offset = 0;
  std::uint16_t dest_length = 0;
  std::uint16_t current_drive = 0;       // 1 = A
  std::uint32_t drive_map = 0;           // bit 0 = A
  char current_directory[kPathBufferSize] = {};  // no drive, no leading "\", empty at root
  char header_name[kPathBufferSize] = {};        // /H: value, then the composed stored name
  std::uint16_t header_date = 0;         // packed date from /D:
  std::uint16_t header_time = 0;         // packed time from /T:
};

// The current list line's tokens, each absent (nullptr) or the whole token text beginning
// with the slash (line_source: the source token), NUL-terminated inside the list buffer.
struct ListLineTokens {
  const char* line_source = nullptr;
  const char* line_h = nullptr;
  const char* line_d = nullptr;
  const char* line_t = nullptr;
  const char* line_c = nullptr;
};

// Arguments as the run sees them: argument 0 is the program; 2 to 8 are accepted.
struct ArgumentList {
  std::uint16_t count = 0;
  const char* texts[8] = {};
  std::uint16_t positional_index = 1;    // 1 = source, 2 once the destination is taken
};

// The list file of /L, read whole (pack/cli/list_reader.cc).
struct LoadedList {
  char* bytes = nullptr;
  std::uint32_t length = 0;  // bytes in the buffer, the final blank included
  bool from_host = false;    // allocated by the host's memory service
  std::string name;          // the list file's path, for list errors
};

// The shared destination of a run (into one file, list, /A) and the members written into
// it (pack/archive/source_packing.cc).
struct SharedDestination {
  bool opened = false;                    // this run opened it
  char path[kPathBufferSize] = {};        // as it was opened
  bool member_written = false;
  std::uint32_t last_member_start = 0;    // the last member actually written
  std::uint32_t append_offset = 0;        // where the next member begins: that member's end
};

// A destination while it is changed (pack/archive/replacement.cc). The packed file under the
// destination's name stays as it is, open and locked, while the new one is written beside
// it in a replacement, which is packer.destination_file meanwhile; the replacement takes the
// original's place only when it is complete, and is deleted otherwise.
struct DestinationReplacement {
  bool active = false;                   // a replacement is open
  platform::FileHandle original = 0;     // the packed file as it was, open and locked
  bool original_existed = false;         // false: a new packed file (it appears at the end)
  char path[kPathBufferSize] = {};       // the destination, as it was opened
  char temp_path[kPathBufferSize] = {};  // the replacement
  char full_path[kPathBufferSize] = {};  // the destination's full path; "" when unknown
};

// What /A leaves for its finishing step (pack/archive/member_add.cc).
struct AddState {
  bool changed = false;              // the old last member was linked to the new member
  std::uint32_t last_start = 0;      // the old last member
  std::uint32_t count_before = 0;    // the trailer before the add
  char destination_path[kPathBufferSize] = {};
};

// The double-byte-aware text helpers' tables, built on first use (pack/text/text_helpers.cc).
struct TextTables {
  bool ready = false;             // both tables built
  bool lead_bytes_known = false;  // the lead-byte set is built (even if the case map failed)
  archive::LeadByteTable lead_bytes{};
  std::uint8_t upper[256] = {};   // the upper-case form of every byte
};

// The message retrieval buffer, created by the first message of a run and grown in steps of
// 256 bytes (pack/text/message_service.cc).
struct RetrievalBuffer {
  static constexpr std::size_t kStep = 256;
  char* bytes = nullptr;
  std::size_t size = 0;
  bool growable = false;     // allocated by the host; false for the fixed stand-in below
  char fixed[kStep] = {};    // stands in when the first allocation fails
};

// What main sets before the run; a run keeps it (reset_packer_state).
struct PackerSettings {
  // Threads that pack sources side by side: 1 packs one source at a time, on the calling
  // thread alone; 0 one per core.
  unsigned threads = 0;
};

// A source read ahead of its turn (pack/archive/source_ahead.cc): its bytes, in a stream
// that worker threads code while the members before it are written.
struct PreparedSource {
  std::uint64_t key = 0;              // its place in the run (match number, list line offset)
  char path[kPathBufferSize] = {};    // the path it was opened by
  platform::FileInfo info;            // as it was when it was read
  compress::AheadStream* stream = nullptr;
};

// Sources read ahead in a run that packs several (pack/archive/source_ahead.cc decides what
// may be read ahead and keeps it; the run driver, pack/cli/source_loop.cc, says which
// sources come next).
struct SourcesAhead {
  compress::AheadCoder* coder = nullptr;  // the workers and their budget
  bool started = false;                   // the coder was asked for in this run
  std::deque<PreparedSource> prepared;    // in the order of their turns
  bool refused = false;                   // the budget refused the last source asked for
  bool released_since = false;            // a stream was given back since
  std::uint64_t turn = 0;                 // key of the source whose turn it is
  // Matches of the source pattern found before their turn, after packer.find_data.
  std::deque<platform::FindData> matches;
  bool matches_ended = false;             // the search has no more
  std::uint64_t next_key = 0;             // the next source to be considered
  bool list_counted = false;              // list: whether it names two sources is known
  bool list_has_two = false;
};

struct PackerState {
  // Switch positions: the index of the argument that carried the switch, 0 = not given.
  std::uint16_t switch_H = 0, switch_D = 0, switch_T = 0, switch_C = 0;
  std::uint16_t switch_L = 0, switch_A = 0, switch_R = 0;
  bool destination_given = false;

  // Members packed in this run, shown at the end. Wide enough never to wrap.
  std::int64_t files_packed = 0;
  // Members in the packed file being written.
  std::uint32_t member_count = 0;

  bool open_destination_per_source = true;
  bool add_copied = false;               // /A copied an already packed file
  bool multi_source = false;             // wildcard or directory source
  bool dest_is_directory = false;
  RunStatus worst_status = RunStatus::done;

  RunRecord run;
  ArgumentList arguments;

  // Saved command-line option values, put back after every source and list line.
  char saved_header_name[kPathBufferSize] = {};
  std::uint16_t saved_header_date = 0;
  std::uint16_t saved_header_time = 0;

  // List files.
  LoadedList list;
  ListLineTokens line;
  std::uint32_t list_position = 0;
  std::uint32_t list_line_number = 1;

  // The source and destination while they are open (0 = closed).
  platform::FileHandle source_file = 0;
  platform::FileHandle destination_file = 0;
  // The current match of the source pattern.
  platform::FindData find_data;
  // Offset in the destination at which the current member begins.
  std::uint32_t member_start = 0;
  // /A: offset of the next-member field of the destination's old last member.
  std::uint32_t old_link_offset = 0;

  SharedDestination shared;
  AddState add;
  DestinationReplacement replacement;
  // The full paths of the packed files that this run has put in place, one per source, so
  // that no later source of the run replaces one of them (two names that derive the same
  // packed file name).
  std::vector<std::string> committed_destinations;

  // io_block: input_block (source reads) and staging_area (member headers), 4096 each.
  std::uint8_t* io_block = nullptr;
  std::uint8_t* input_block() { return io_block; }
  std::uint8_t* staging_area() { return io_block + kIoHalfSize; }

  // Lead bytes of the current code page, built at start-up (drive-letter test).
  archive::LeadByteTable lead_byte_table{};

  // The text layer's tables and message buffer.
  TextTables text;
  RetrievalBuffer retrieval;

  // Sources read ahead of their turn.
  SourcesAhead ahead;

  PackerSettings settings;
};

// The one instance of the process.
extern PackerState packer;

// Puts every field back to its start value, but for the settings. The caller has freed what
// the record points to (the io_block, the list, the retrieval buffer, the sources read
// ahead).
void reset_packer_state();

// Derived conditions of the output layouts.
inline bool into_one_file() {
  return packer.multi_source && packer.destination_given && !packer.dest_is_directory;
}
inline bool shared_destination() {
  return into_one_file() || packer.switch_L != 0 || packer.switch_A != 0;
}

}  // namespace pack
