// The loops of a run: the sources a pattern names, and the lines of a list file.
//
// The run driver owns both loops; the work on one source, one member and one destination
// is pack/archive's, the reading of list lines and their options this layer's, so that
// every call goes down.
//
// run_status is reset before every source and every list line (unless it is 3, the
// keyboard interrupt); worst_status keeps the highest value seen and becomes the run's
// status. A status of 3 or 4 stops the loops after the member in progress.
//
// With more than one thread, before every turn the loops name the sources that come next
// (the current one first) to pack/archive's source_ahead.h, which reads them ahead of their
// turns while the budget lasts, so that worker threads code them while earlier members are
// written. The matches after the current one are then taken from the search ahead of their
// turns (the search lists the folder as it was when it began, so the matches are the
// same), and the lines after the current one are looked at without being taken apart: only
// their sources are picked out, and the real reading of each line comes at its turn, with
// its messages. Nothing the loops show, or the order in which they show it, depends on it.
#include "pack/cli/source_loop.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "pack/archive/member_writer.h"
#include "pack/archive/source_ahead.h"
#include "pack/archive/source_packing.h"
#include "pack/cli/list_reader.h"
#include "pack/cli/member_options.h"
#include "pack/archive/state/packer_state.h"
#include "pack/text/messages.h"
#include "platform/common/packer_host.h"

namespace pack::cli {

namespace {

using pack::text::show_message;

platform::FileService& files() { return *platform::host().files; }

// Matches found ahead of their turn are kept up to this many; sources read ahead are far
// fewer (the coder holds at most 256 streams).
constexpr std::size_t kMostMatchesAhead = 512;

bool loops_go_on() {
  return run_status != RunStatus::fatal && run_status != RunStatus::interrupted;
}

// --- the sources of a pattern, ahead of their turns ----------------------------------------

// The path of a match: the pattern's folder part, then the match's name. False when it
// would be longer than 259 characters (its turn reports that).
bool match_path(const char* working, const platform::FindData& match, char* path) {
  std::size_t name_length = 0;
  while (name_length + 1 < sizeof match.name && match.name[name_length] != '\0') ++name_length;
  const std::size_t offset = packer.run.source_name_offset;
  if (offset + name_length + 1 > kPathBufferSize) return false;
  std::memcpy(path, working, offset);
  std::memcpy(path + offset, match.name, name_length);
  path[offset + name_length] = '\0';
  return true;
}

// Finds one more match ahead of its turn; false when the search has no more.
bool find_ahead(platform::SearchHandle search) {
  SourcesAhead& ahead = packer.ahead;
  if (ahead.matches_ended || ahead.matches.size() >= kMostMatchesAhead) return false;
  platform::FindData match;
  if (files().find_next(search, &match) != 0) {
    ahead.matches_ended = true;
    return false;
  }
  ahead.matches.push_back(match);
  return true;
}

// The next match after the current one, into packer.find_data: found ahead, or from the
// search. False when there is none.
bool next_match(platform::SearchHandle search) {
  SourcesAhead& ahead = packer.ahead;
  if (!ahead.matches.empty()) {
    packer.find_data = ahead.matches.front();
    ahead.matches.pop_front();
    return true;
  }
  if (ahead.matches_ended) return false;
  return files().find_next(search, &packer.find_data) == 0;
}

// Before the turn of match `current` (packer.find_data): the sources from it on are read
// ahead while there is room. Only a pattern with a second match reads ahead at all.
void read_matches_ahead(platform::SearchHandle search, const char* working,
                        std::uint64_t current) {
  SourcesAhead& ahead = packer.ahead;
  archive::begin_source_turn(current);
  if (!archive::sources_ahead_wanted() || !loops_go_on()) return;
  if (ahead.matches.empty() && !find_ahead(search)) return;
  ahead.next_key = std::max(ahead.next_key, current);
  while (run_status != RunStatus::interrupted) {
    // 0: the current match; i: the ith match after it.
    const std::uint64_t index = ahead.next_key - current;
    assert(index <= ahead.matches.size() + 1);
    if (index > ahead.matches.size() && !find_ahead(search)) break;
    const platform::FindData& match = index == 0 ? packer.find_data : ahead.matches[index - 1];
    char path[kPathBufferSize];
    if (match_path(working, match, path) &&
        archive::prepare_source(ahead.next_key, path) == archive::AheadResult::no_room) {
      break;
    }
    ++ahead.next_key;
  }
}

// --- the lines of a list, ahead of their turns ---------------------------------------------

struct LineAhead {
  bool source = false;         // the line names a source to read ahead
  char path[kPathBufferSize];  // that source, as its turn will take it
  std::uint32_t next = 0;      // where the line after it begins
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Looks at the line that begins at position, as next_list_line will take it apart, without
// changing anything: its source, and where the next line begins. False when no line can be
// looked at any more (the end of the list, or a NUL byte, which ends the list at its turn).
// A line whose source its turn refuses (a wildcard, a trailing "\", too long) or that is a
// comment names no source here.
bool look_at_line(std::uint32_t position, LineAhead* line) {
  const char* bytes = packer.list.bytes;
  const std::uint32_t end = packer.list.length - 1;  // the final blank
  line->source = false;
  if (bytes == nullptr || position >= end) return false;
  std::uint32_t p = position;
  if (bytes[p] == ';') {
    ++p;
    while (p < end && bytes[p] != '\r') ++p;
    line->next = p < end ? std::min(p + 2, end) : end;
    return true;
  }
  while (p < end && is_blank(bytes[p])) ++p;
  if (p >= end) return false;
  const std::uint32_t token = p;
  while (p < packer.list.length && bytes[p] != '\t' && bytes[p] != '\r' && bytes[p] != ' ' &&
         bytes[p] != '\0') {
    ++p;
  }
  if (p >= packer.list.length || bytes[p] == '\0') return false;
  const std::uint32_t length = p - token;
  bool usable = length > 0 && length + 1 <= kPathBufferSize && bytes[p - 1] != '\\';
  for (std::uint32_t i = token; usable && i < p; ++i) {
    if (bytes[i] == '*' || bytes[i] == '?') usable = false;
  }
  // The rest of the line up to its CR; a NUL in it ends the list at its turn.
  while (p < end && bytes[p] != '\r') {
    if (bytes[p] == '\0') return false;
    ++p;
  }
  std::uint32_t next = p < end ? std::min(p + 2, end) : end;
  while (next < end && is_blank(bytes[next])) ++next;
  line->next = next;
  if (usable) {
    std::memcpy(line->path, bytes + token, length);
    line->path[length] = '\0';
    line->source = true;
  }
  return true;
}

// Whether the lines from position on name at least two sources.
bool list_names_two(std::uint32_t position) {
  int sources = 0;
  LineAhead line;
  while (sources < 2 && look_at_line(position, &line)) {
    if (line.source) ++sources;
    position = line.next;
  }
  return sources == 2;
}

// Before the turn of the line that begins at `current`: the sources of the lines from it on
// are read ahead while there is room. Keys are the lines' offsets.
void read_lines_ahead(std::uint32_t current) {
  SourcesAhead& ahead = packer.ahead;
  archive::begin_source_turn(current);
  if (!archive::sources_ahead_wanted() || !loops_go_on()) return;
  if (!ahead.list_counted) {
    ahead.list_counted = true;
    ahead.list_has_two = list_names_two(current);
  }
  if (!ahead.list_has_two) return;
  ahead.next_key = std::max<std::uint64_t>(ahead.next_key, current);
  LineAhead line;
  while (run_status != RunStatus::interrupted &&
         look_at_line(static_cast<std::uint32_t>(ahead.next_key), &line)) {
    if (line.source &&
        archive::prepare_source(ahead.next_key, line.path) == archive::AheadResult::no_room) {
      break;
    }
    ahead.next_key = line.next;
  }
}

// --- the loops -----------------------------------------------------------------------------

// The lines of the loaded list, each packed into out as one member of the shared
// destination; the chain ends at the last member actually written (finishing puts the
// trailer behind it, at 0 when there is none).
void list_loop(const char* out) {
  char line_path[kPathBufferSize] = {};
  bool comment = false;
  do {
    archive::raise_worst_status();
    if (run_status == RunStatus::interrupted) break;
    set_run_status(RunStatus::done);
    const std::uint32_t line_start = archive::next_member_start();
    archive::close_source();
    read_lines_ahead(packer.list_position);
    next_list_line(&comment);
    if (run_status == RunStatus::done && !comment) {
      process_list_line(line_path);
      if (run_status == RunStatus::done) {
        const std::uint32_t members_before = packer.member_count;
        archive::pack_member(line_path, out, line_start);
        if (packer.member_count != members_before) archive::chain_member(line_start);
      }
    }
    if (!comment) {
      restore_command_options();
      if (packer.switch_H != 0) {
        std::memcpy(packer.saved_header_name, packer.run.header_name, kPathBufferSize);
      }
    }
  } while (!list_finished() && run_status != RunStatus::fatal &&
           run_status != RunStatus::interrupted);
  raise_run_status(packer.worst_status);
  release_list();
}

// The list file of /L: opened with its destination, loaded, its lines packed.
void process_list_source(const char* list_path, const char* destination_path,
                         std::uint32_t member_start) {
  char out[kPathBufferSize] = {};
  bool loaded = false;
  if (archive::begin_source(list_path, destination_path, &member_start, out)) {
    loaded = load_list_file();
  }
  if (loaded) list_loop(out);
  archive::end_source();
}

}  // namespace

void enumerate_sources(const char* source_pattern, const char* destination_path) {
  assert(source_pattern != nullptr && destination_path != nullptr);
  archive::start_sources();
  const bool remove = packer.switch_R != 0;

  char working[kPathBufferSize] = {};
  std::strncpy(working, source_pattern, kPathBufferSize - 1);
  platform::SearchHandle search = 0;
  if (!remove) {
    const std::uint16_t code = files().find_first(working, 0, &search, &packer.find_data);
    if (code != 0) {
      show_message(code, RunStatus::source_not_found);
      return;
    }
  }

  for (std::uint64_t match_number = 0;; ++match_number) {
    packer.list_position = 0;
    if (!remove) read_matches_ahead(search, working, match_number);
    bool skipped = false;
    if (!remove) {
      const char* match = packer.find_data.name;
      std::size_t name_length = 0;
      while (name_length + 1 < sizeof packer.find_data.name && match[name_length] != '\0') {
        ++name_length;
      }
      if (packer.run.source_name_offset + name_length + 1 > kPathBufferSize) {
        show_message(pack::text::kSysPathTooLong, RunStatus::item_failed);
        skipped = true;
      } else {
        std::memcpy(working + packer.run.source_name_offset, packer.find_data.name,
                    name_length);
        working[packer.run.source_name_offset + name_length] = '\0';
      }
    }
    if (!skipped) {
      const std::size_t length = std::strlen(working);
      packer.run.source_length = static_cast<std::uint16_t>(length);
      pack::text::echo_name("", working);

      archive::raise_worst_status();
      if (run_status != RunStatus::interrupted) {
        set_run_status(RunStatus::done);
        const std::uint32_t member_start =
            packer.shared.opened ? archive::next_member_start() : 0;
        packer.member_start = member_start;
        if (packer.switch_L != 0) {
          process_list_source(working, destination_path, member_start);
        } else {
          archive::process_source(working, destination_path, member_start);
        }
        if (!shared_destination() && !remove) packer.member_count = 0;
      }
      if (run_status == RunStatus::fatal || run_status == RunStatus::interrupted) break;
    }
    if (remove) break;
    if (!next_match(search)) break;
  }

  archive::stop_sources_ahead();
  archive::finish_destination();
  archive::raise_worst_status();
  raise_run_status(packer.worst_status);
  if (search != 0) files().find_close(search);
}

}  // namespace pack::cli
