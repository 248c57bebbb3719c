// The loops of a run: the sources a pattern names, and the lines of a list file.
//
// The run driver owns both loops; the work on one source, one member and one destination
// is pack/archive's, the reading of list lines and their options this layer's, so that
// every call goes down.
//
// run_status is reset before every source and every list line (unless it is 3, the
// keyboard interrupt); worst_status keeps the highest value seen and becomes the run's
// status. A status of 3 or 4 stops the loops after the member in progress.
#include "pack/cli/source_loop.h"

#include <cassert>
#include <cstring>

#include "pack/archive/member_writer.h"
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

  for (;;) {
    packer.list_position = 0;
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
    if (files().find_next(search, &packer.find_data) != 0) break;
  }

  archive::finish_destination();
  archive::raise_worst_status();
  raise_run_status(packer.worst_status);
  if (search != 0) files().find_close(search);
}

}  // namespace pack::cli
