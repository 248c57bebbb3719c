// Packing source files: classifying the paths, opening a source and its destination,
// packing it, and chaining and finishing a shared destination.
//
// A run lays its output out in one of four ways, chosen by the two paths:
//   one file      a single source; the destination, or a name derived by the "@" rule
//   per source    a wildcard or directory source without destination, or into a directory:
//                 one packed file per match, each finished by the member writer
//   into one file a wildcard or directory source with a destination file: every match a
//                 member of that one file, chained and finished here
//   list          /L: the lines of the list file, each a member of one file finished here
// With /A and /R the single source goes to adding and removing once the destination is open.
// The loops over the sources and over the lines of a list are the run driver's
// (pack/cli/source_loop.cc); this file does the work of one source and of one destination.
//
// Every destination is written in a replacement beside it (replacement.h): the packed file
// under the destination's name stays as it was, open and locked, until the new one is
// complete and takes its place; a destination that gets nothing is left as it was (or
// absent, when there was none).
//
// A shared destination (into one file, list, /A) is opened before its first member and
// finished after the last source: the chain must end at the last member actually written,
// the trailer follows that member directly, and the file is cut behind it, whatever the
// failed members after it left. Each member that succeeds is linked at once to the offset
// where the next member would begin; finishing unlinks the last one again. A shared file
// into which no member was written is never put in place. What is known of it is kept in
// packer.shared.
//
// One packed file per source: a packed file that this run has put in place is never
// replaced by a later source of the same run (two sources whose derived names fall on one
// file); that source fails with 82 ("The directory or file cannot be created.").
//
// Every path is at most 259 characters (260-byte buffers), and every separator and wildcard
// search skips the trail bytes of double-byte characters.
#include "pack/archive/source_packing.h"

#include <cassert>
#include <cstring>

#include "pack/archive/host_file.h"
#include "pack/archive/member_add.h"
#include "pack/archive/member_remove.h"
#include "pack/archive/member_writer.h"
#include "pack/archive/packed_file.h"
#include "pack/archive/replacement.h"
#include "pack/archive/state/packer_state.h"
#include "pack/archive/stored_names.h"
#include "pack/text/messages.h"
#include "pack/text/text_helpers.h"

namespace pack::archive {

namespace {

using pack::text::show_message;

platform::FileService& files() { return *platform::host().files; }

constexpr platform::OpenMode kSourceMode = {platform::IfExists::open, platform::IfMissing::fail,
                                            platform::Access::read,
                                            platform::Sharing::others_may_read, true};
// The packed file that a new one replaces: opened as it is, only to be locked (and to be
// refused when it is read-only or in use) until its replacement takes its place.
constexpr platform::OpenMode kReplacedMode = {
    platform::IfExists::open, platform::IfMissing::fail, platform::Access::write,
    platform::Sharing::others_may_nothing, true};
constexpr platform::OpenMode kAddRemoveMode = {
    platform::IfExists::open, platform::IfMissing::fail, platform::Access::read_write,
    platform::Sharing::others_may_nothing, true};

// The chain ends at the last member actually written, the trailer follows it directly, the
// file ends there; put in place with attributes 0. One that holds no member is not.
void finish_shared_destination() {
  const SharedDestination& shared = packer.shared;
  if (packer.member_count == 0) {
    discard_destination();
    return;
  }
  const bool original_existed = packer.replacement.original_existed;
  platform::HostCode code = 0;
  if (shared.member_written) code = unlink_member(shared.last_member_start);
  if (code == 0) code = seek_destination(shared.member_written ? shared.append_offset : 0);
  if (code == 0) code = write_trailer(packer.member_count);
  if (code == 0) {
    code = commit_destination(false);
  } else {
    discard_destination();
  }
  if (code != 0) {
    // Without its trailer the file is no packed file: it is not put in place, and the old
    // one (if any) stays. A new one is gone with its members, and the user is told.
    show_message(code, RunStatus::fatal);
    if (!original_existed && shared.member_written) {
      show_message(pack::text::kMsgDestinationDeleted, RunStatus::fatal);
    }
    packer.files_packed -= packer.member_count;  // they went with the file
    return;
  }
  files().set_path_attributes(shared.path, 0);
}

// Whether out names a packed file that this run has put in place already.
bool committed_by_this_run(const char* full_path) {
  if (full_path[0] == '\0') return false;
  for (const std::string& committed : packer.committed_destinations) {
    if (committed == full_path) return true;
  }
  return false;
}

}  // namespace

void split_path(const char* path, int side) {
  assert(path != nullptr && (side == kSourceSide || side == kDestinationSide));
  const std::size_t length = std::strlen(path);
  assert(length < kPathBufferSize);
  std::size_t name_offset = 0;
  const int backslash = pack::text::find_last_char(path, '\\');
  if (backslash >= 0) {
    name_offset = static_cast<std::size_t>(backslash) + 1;
  } else {
    const int colon = pack::text::find_char(path, ':');
    if (colon >= 0) name_offset = static_cast<std::size_t>(colon) + 1;
  }
  if (side == kSourceSide) {
    packer.run.source_length = static_cast<std::uint16_t>(length);
    packer.run.source_name_offset = static_cast<std::uint16_t>(name_offset);
  } else {
    packer.run.dest_length = static_cast<std::uint16_t>(length);
    packer.run.dest_name_offset = static_cast<std::uint16_t>(name_offset);
  }
}

bool classify_path(char* path, int side, bool in_list) {
  assert(path != nullptr && (side == kSourceSide || side == kDestinationSide));
  const RunStatus status = in_list ? RunStatus::item_failed : RunStatus::fatal;
  const bool source = side == kSourceSide;
  const std::size_t length = std::strlen(path);

  // An empty argument names nothing (the host would take it for the current folder): a
  // source that is missing, or a destination whose path is.
  if (length == 0) {
    if (source) {
      show_message(pack::text::kSysFileNotFound, RunStatus::source_not_found);
    } else {
      show_message(pack::text::kSysPathNotFound, RunStatus::fatal);
    }
    return false;
  }

  const auto first = static_cast<std::uint8_t>(path[0]);
  if (first != 0 && path[1] == ':' && !packer.lead_byte_table[first]) {
    const std::uint8_t letter = pack::text::to_upper(first);
    const bool exists = letter >= 'A' && letter <= 'Z' &&
                        ((packer.run.drive_map >> (letter - 'A')) & 1u) != 0;
    if (!exists) {
      show_message(pack::text::kSysInvalidDrive, status);
    } else if (length == 2) {
      if (source) {
        show_message(pack::text::kSysPathNotFound, status);
      } else {
        packer.dest_is_directory = true;
      }
    }
    if (!exists || length == 2) return run_status == RunStatus::done;
  }

  const int last_backslash = pack::text::find_last_char(path, '\\');
  if (length != 0 && last_backslash == static_cast<int>(length) - 1) {
    if (!source) {
      packer.dest_is_directory = true;
    } else if (length + 2 > kPathBufferSize) {
      show_message(pack::text::kSysPathTooLong, status);
    } else {
      std::strcat(path, "*");
      packer.multi_source = true;
      packer.run.source_length = static_cast<std::uint16_t>(packer.run.source_length + 1);
    }
    return run_status == RunStatus::done;
  }

  const char* name = path + (source ? packer.run.source_name_offset : packer.run.dest_name_offset);
  if (pack::text::find_char(name, '*') >= 0 || pack::text::find_char(name, '?') >= 0) {
    if (source) {
      packer.multi_source = true;
    } else {
      packer.dest_is_directory = true;
    }
    return run_status == RunStatus::done;
  }

  std::uint16_t attributes = 0;
  const platform::HostCode code = files().query_path_attributes(path, &attributes);
  if (source) {
    if (code != 0) {
      show_message(code, RunStatus::source_not_found);
    } else if ((attributes & (platform::kAttrHidden | platform::kAttrSystem)) != 0) {
      show_message(pack::text::kSysFileNotFound, RunStatus::source_not_found);
    } else if ((attributes & platform::kAttrDirectory) != 0) {
      if (length + 3 > kPathBufferSize) {
        show_message(pack::text::kSysPathTooLong, status);
      } else {
        std::strcat(path, "\\*");
        packer.multi_source = true;
        split_path(path, kSourceSide);
      }
    }
  } else if (code == 0) {
    if ((attributes & platform::kAttrDirectory) != 0) {
      if (length + 2 > kPathBufferSize) {
        show_message(pack::text::kSysPathTooLong, RunStatus::fatal);
      } else {
        std::strcat(path, "\\");
        packer.dest_is_directory = true;
        split_path(path, kDestinationSide);
      }
    }
  } else if (code != platform::kFileNotFound) {
    show_message(code, RunStatus::fatal);
  }
  return run_status == RunStatus::done;
}

void open_destination(const char* source_path, const char* out) {
  assert(source_path != nullptr && out != nullptr);
  const bool add_or_remove = packer.switch_A != 0 || packer.switch_R != 0;
  DestinationReplacement& replacement = packer.replacement;
  replacement.full_path[0] = '\0';
  if (!add_or_remove &&
      files().query_full_path(out, replacement.full_path, sizeof replacement.full_path) != 0) {
    replacement.full_path[0] = '\0';
  }
  if (committed_by_this_run(replacement.full_path)) {
    close_source();
    show_message(platform::kCannotCreate, RunStatus::item_failed);
    return;
  }
  platform::FileHandle handle = 0;
  platform::HostCode code =
      files().open_file(out, add_or_remove ? kAddRemoveMode : kReplacedMode, &handle);
  if (!add_or_remove) {
    // A missing file is a new packed file; any other destination is replaced.
    if (code == platform::kFileNotFound) {
      handle = 0;
      code = 0;
    }
    if (code == 0) code = begin_replacement(out, handle);
    if (code != 0) close_host_file(handle);
  }
  if (code != 0) {
    close_source();
    const char* source_name = source_path + packer.run.source_name_offset;
    const char* out_name = out + packer.run.dest_name_offset;
    bool same_file = false;
    if (pack::text::compare_nocase(source_name, out_name) == 0) {
      char source_full[kPathBufferSize] = {};
      char out_full[kPathBufferSize] = {};
      same_file = files().query_full_path(source_path, source_full, sizeof source_full) == 0 &&
                  files().query_full_path(out, out_full, sizeof out_full) == 0 &&
                  pack::text::compare_nocase(source_full, out_full) == 0;
    }
    if (same_file) {
      show_message(pack::text::kSysCopyOntoItself, RunStatus::fatal, 1, out_name);
    } else {
      show_message(code, RunStatus::item_failed);
    }
    return;
  }
  if (add_or_remove) packer.destination_file = handle;
  SharedDestination& shared = packer.shared;
  if (shared_destination()) {
    shared.opened = true;
    std::strncpy(shared.path, out, kPathBufferSize - 1);
    shared.member_written = false;
    shared.append_offset = 0;
  }
  if (add_or_remove) {
    const platform::HostCode trailer_code = read_trailer(&packer.member_count);
    if (trailer_code != 0) {
      show_message(trailer_code, RunStatus::fatal);
      close_host_file(packer.destination_file);
      shared.opened = false;
    }
  }
}

void record_committed_destination() {
  const char* full_path = packer.replacement.full_path;
  if (full_path[0] != '\0' && !committed_by_this_run(full_path)) {
    packer.committed_destinations.emplace_back(full_path);
  }
}

void start_sources() {
  packer.worst_status = RunStatus::done;
  packer.shared = SharedDestination{};
}

void raise_worst_status() {
  const RunStatus status = run_status;
  if (status > packer.worst_status) packer.worst_status = status;
}

bool begin_source(const char* source_path, const char* destination_path,
                  std::uint32_t* member_start, char* out) {
  assert(source_path != nullptr && destination_path != nullptr && out != nullptr);
  const bool list = packer.switch_L != 0;
  const bool remove = packer.switch_R != 0;
  if (packer.switch_H != 0) {
    std::memcpy(packer.saved_header_name, packer.run.header_name, kPathBufferSize);
  }
  if (!list) compose_stored_name(source_path);
  if (run_status == RunStatus::done && !remove) {
    platform::FileHandle handle = 0;
    const platform::HostCode code = files().open_file(source_path, kSourceMode, &handle);
    if (code != 0) {
      show_message(code, RunStatus::item_failed);
    } else {
      packer.source_file = handle;
    }
  }
  if (run_status == RunStatus::done) {
    if (packer.destination_given) {
      std::strncpy(out, destination_path, kPathBufferSize - 1);
    }
    if (packer.dest_is_directory || !packer.destination_given) {
      derive_packed_name(out, source_path);
    }
  }
  if (run_status != RunStatus::done || !packer.open_destination_per_source) return false;
  open_destination(source_path, out);
  if (run_status != RunStatus::done) return false;
  if (packer.switch_A != 0) add_to_packed_file(member_start, out);
  if (remove) {
    remove_from_packed_file(source_path, out);
    return false;
  }
  if (run_status == RunStatus::done && into_one_file()) packer.open_destination_per_source = false;
  return list;
}

void pack_source(const char* source_path, const char* out, std::uint32_t member_start) {
  if (run_status != RunStatus::done || packer.switch_L != 0 || packer.switch_R != 0 ||
      packer.add_copied || packer.destination_file == 0) {
    return;
  }
  const std::uint32_t members_before = packer.member_count;
  pack_member(source_path, out, member_start);
  if (into_one_file() && packer.member_count != members_before) chain_member(member_start);
}

void end_source() {
  if (packer.switch_H != 0) {
    std::memcpy(packer.run.header_name, packer.saved_header_name, kPathBufferSize);
  }
  close_source();
}

void process_source(const char* source_path, const char* destination_path,
                    std::uint32_t member_start) {
  char out[kPathBufferSize] = {};
  begin_source(source_path, destination_path, &member_start, out);
  pack_source(source_path, out, member_start);
  end_source();
}

void close_source() { close_host_file(packer.source_file); }

std::uint32_t next_member_start() {
  if (packer.destination_file == 0) return 0;
  seek_destination(packer.shared.append_offset);
  return packer.shared.append_offset;
}

void chain_member(std::uint32_t member_start) {
  std::uint64_t end = 0;
  platform::HostCode code = destination_position(&end);
  if (code == 0 && end > kMaxPackedOffset) code = kTooLargeForFormat;
  if (code != 0) {
    // Without its end the member cannot be chained: it is taken back and the run ends.
    show_message(code, RunStatus::fatal);
    packer.files_packed -= 1;
    packer.member_count -= 1;
    return;
  }
  SharedDestination& shared = packer.shared;
  shared.member_written = true;
  shared.last_member_start = member_start;
  shared.append_offset = static_cast<std::uint32_t>(end);
  code = link_member(member_start, shared.append_offset);
  // A link that cannot be written ends the run; finishing makes this member the last.
  if (code != 0) show_message(code, RunStatus::fatal);
}

void finish_destination() {
  if (shared_destination() && packer.shared.opened) {
    if (packer.switch_A != 0) {
      finish_after_add();
    } else if (packer.destination_file != 0) {
      finish_shared_destination();
    }
  }
  // Whatever the run left open is not put in place.
  discard_destination();
}

}  // namespace pack::archive

