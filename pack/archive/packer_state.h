// The process-wide state of one packing run, gathered in one place.
//
// pack has one thread and does one run per process: everything it keeps between steps is
// one instance of PackerState, owned by the entry from start-up to the end of the process
// and reset to its start values as the first step of every run (tests run the packer
// several times in one process). The exit status, run_status, lives with the messages
// (pack/text/messages.h), which set it; the engine's own areas live in pack/compress.
#pragma once

#include <cstdint>

#include "platform/common/packer_host.h"

namespace pack::archive {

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
  std::uint16_t worst_status = 0;

  RunRecord run;
  ArgumentList arguments;

  // Saved command-line option values, put back after every source and list line.
  char saved_header_name[kPathBufferSize] = {};
  std::uint16_t saved_header_date = 0;
  std::uint16_t saved_header_time = 0;

  // List files.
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

  // io_block: input_block (source reads) and staging_area (member headers), 4096 each.
  std::uint8_t* io_block = nullptr;
  std::uint8_t* input_block() { return io_block; }
  std::uint8_t* staging_area() { return io_block + kIoHalfSize; }

  // Lead bytes of the current code page, built at start-up (drive-letter test).
  bool lead_byte_table[256] = {};
};

// The one instance of the process.
extern PackerState packer;

// Puts every field back to its start value (the io_block pointer included; the caller has
// freed it).
void reset_packer_state();

// Derived conditions of the output layouts.
bool into_one_file();       // multi_source && destination_given && !dest_is_directory
bool shared_destination();  // into_one_file() || /L || /A

}  // namespace pack::archive
