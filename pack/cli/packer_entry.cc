// The entry of pack: start-up, the argument scan and the run driver.
//
// Start-up installs the keyboard-interrupt handler before anything else and puts the
// previous one back as the very last step, on every path. The 8192-byte io_block holds the
// 4096-byte input block (one source read, the unit in which the compression stream is fed)
// and the 4096-byte staging area in which a member header (42 bytes and a name of at most
// 259) is built. At most seven arguments follow the program name: the source, the
// destination and one each of the five switches that can go together (/H: /D: /T: /C /L).
//
// The switch rules are a table: for every switch, the switches that refuse it when they
// were given before, and whether it needs the destination argument. Every conflicting pair
// is listed from both sides, so the outcome never depends on the order of the switches.
//
// Argument 0 is the program's own path as the host gives it. On this host it is a host
// path (it may begin with "/" and be longer than a packer path), so the scan starts at
// argument 1, the first argument in the packer's own form.
#include "pack/cli/packer_entry.h"

#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "pack/archive/host_file.h"
#include "pack/archive/source_packing.h"
#include "pack/cli/list_reader.h"
#include "pack/cli/member_options.h"
#include "pack/cli/source_loop.h"
#include "pack/compress/encode/compression_stream.h"
#include "pack/archive/state/packer_state.h"
#include "pack/text/messages.h"
#include "pack/text/text_helpers.h"
#include "platform/common/packer_host.h"

namespace pack::cli {

using pack::text::show_message;

namespace {

constexpr std::size_t kIoBlockSize = 2 * kIoHalfSize;
constexpr int kMinArguments = 2;  // the program and the source
constexpr int kMaxArguments = 8;  // the program and seven more

enum SwitchId : unsigned { kH, kD, kT, kC, kL, kA, kR, kSwitchCount };

constexpr unsigned bit(SwitchId id) { return 1u << id; }

struct SwitchRule {
  char letter;
  bool takes_value;           // recognised by "/X:" and followed by its value
  unsigned refused_by;        // switches that refuse this one when already given
  bool needs_destination;
};

// letter, takes_value, refused when already given, needs a destination
constexpr SwitchRule SWITCH_RULES[kSwitchCount] = {
    /* kH */ {'H', true, bit(kH) | bit(kR), false},
    /* kD */ {'D', true, bit(kD) | bit(kR), false},
    /* kT */ {'T', true, bit(kT) | bit(kR), false},
    /* kC */ {'C', false, bit(kC) | bit(kR), false},
    /* kL */ {'L', false, bit(kL) | bit(kA) | bit(kR), false},
    /* kA */ {'A', false, bit(kA) | bit(kL) | bit(kR), true},
    /* kR */ {'R', false,
              bit(kR) | bit(kA) | bit(kL) | bit(kC) | bit(kH) | bit(kD) | bit(kT), true},
};

std::uint16_t* switch_position(unsigned id) {
  std::uint16_t* positions[kSwitchCount] = {&packer.switch_H, &packer.switch_D,
                                            &packer.switch_T, &packer.switch_C,
                                            &packer.switch_L, &packer.switch_A,
                                            &packer.switch_R};
  assert(id < kSwitchCount);
  return positions[id];
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The switch an argument beginning with "/" names, or kSwitchCount for none.
unsigned identify_switch(const char* argument) {
  assert(argument[0] == '/');
  const char letter = ascii_upper(argument[1]);
  for (unsigned id = 0; id < kSwitchCount; ++id) {
    const SwitchRule& rule = SWITCH_RULES[id];
    if (letter != rule.letter) continue;
    if (rule.takes_value ? argument[2] == ':' : argument[2] == '\0') return id;
  }
  return kSwitchCount;
}

void syntax_error() {
  show_message(pack::text::kSysSyntax, RunStatus::fatal);
  pack::text::show_usage();
}

void copy_argument(char* to, const char* from) {
  const std::size_t length = std::strlen(from);
  assert(length < kPathBufferSize);  // the scan refused longer arguments
  std::memcpy(to, from, length + 1);
}

}  // namespace

void scan_arguments() {
  const ArgumentList& arguments = packer.arguments;
  for (std::uint16_t index = 1; index < arguments.count && run_status == RunStatus::done; ++index) {
    const char* argument = arguments.texts[index];
    assert(argument != nullptr);
    if (std::strlen(argument) + 1 > kPathBufferSize) {
      show_message(pack::text::kSysPathTooLong, RunStatus::fatal);
      continue;
    }
    if (argument[0] != '/') {
      if (index == 1) continue;  // the source
      if (index == 2) {
        packer.destination_given = true;
        continue;
      }
      syntax_error();  // a third positional argument, or one after a switch
      continue;
    }
    if (index < 2) {
      syntax_error();  // the source cannot be a switch
      continue;
    }
    const unsigned id = identify_switch(argument);
    if (id == kSwitchCount) {
      syntax_error();
      continue;
    }
    const SwitchRule& rule = SWITCH_RULES[id];
    bool refused = rule.needs_destination && !packer.destination_given;
    for (unsigned other = 0; other < kSwitchCount && !refused; ++other) {
      if ((rule.refused_by & (1u << other)) != 0 && *switch_position(other) != 0) refused = true;
    }
    if (refused) {
      syntax_error();
      continue;
    }
    *switch_position(id) = index;
  }
}

void report_packed_count() {
  if (packer.files_packed < 0) packer.files_packed = 0;
  char field[24] = {};
  std::snprintf(field, sizeof field, "%8" PRId64, packer.files_packed);
  show_message(pack::text::kMsgFilesPacked, run_status.load(), 1, field);
}

void run_packer() {
  packer.multi_source = false;
  packer.dest_is_directory = false;
  char source[kPathBufferSize] = {};
  char destination[kPathBufferSize] = {};
  copy_argument(source, packer.arguments.texts[packer.arguments.positional_index]);
  pack::archive::split_path(source, pack::archive::kSourceSide);
  if (packer.destination_given) {
    packer.arguments.positional_index = 2;
    copy_argument(destination, packer.arguments.texts[2]);
    pack::archive::split_path(destination, pack::archive::kDestinationSide);
  }

  bool checked = false;
  if (packer.switch_R != 0) {
    // The /R argument names one member by its stored name.
    const int last = static_cast<int>(std::strlen(source)) - 1;
    if (pack::text::find_char(source, '*') >= 0 || pack::text::find_char(source, '?') >= 0 ||
        (last >= 0 && pack::text::find_last_char(source, '\\') == last)) {
      show_message(pack::text::kSysSyntax, RunStatus::fatal);
    } else {
      checked = true;
    }
  } else {
    checked = pack::archive::classify_path(source, pack::archive::kSourceSide, false);
  }

  if (checked) {
    if (packer.multi_source && (packer.switch_L != 0 || packer.switch_A != 0)) {
      show_message(pack::text::kSysSyntax, RunStatus::fatal);
    }
    if (packer.destination_given) {
      pack::archive::classify_path(destination, pack::archive::kDestinationSide, false);
      if (packer.dest_is_directory && (packer.switch_A != 0 || packer.switch_R != 0)) {
        show_message(pack::text::kSysSyntax, RunStatus::fatal);
      }
    }
    if (run_status == RunStatus::done) enumerate_sources(source, destination);
  }

  if (run_status != RunStatus::interrupted && packer.switch_R == 0 && packer.switch_A == 0) {
    report_packed_count();
  }
}

int pack_main(int argc, char** argv) {
  // A retrieval buffer left by an earlier run goes back to the host first; then every field
  // of the record is at its start value, the text tables included.
  pack::text::reset_messages();
  reset_packer_state();
  pack::compress::set_engine_allocator(pack::archive::engine_allocate,
                                       pack::archive::engine_free);

  platform::InterruptHandler previous_handler = nullptr;
  platform::host().process->install_interrupt_handler(pack::text::on_interrupt,
                                                      &previous_handler);

  if (argc < kMinArguments || argc > kMaxArguments) {
    show_message(pack::text::kSysSyntax, RunStatus::fatal);
    pack::text::show_usage();
  } else {
    packer.arguments.count = static_cast<std::uint16_t>(argc);
    for (int i = 0; i < argc; ++i) packer.arguments.texts[i] = argv[i];
    packer.arguments.positional_index = 1;

    void* block = nullptr;
    const std::uint16_t code = platform::host().memory->allocate_memory(kIoBlockSize, &block);
    if (code != 0 || block == nullptr) {
      show_message(code != 0 ? code : platform::kNotEnoughMemory, RunStatus::fatal);
    } else {
      packer.io_block = static_cast<std::uint8_t*>(block);
      packer.lead_byte_table = pack::text::query_lead_byte_table();
      scan_arguments();
      if (run_status == RunStatus::done && packer.switch_H != 0) {
        set_destination_option(packer.arguments.texts[packer.switch_H] + 3);
      }
      if (run_status == RunStatus::done && packer.switch_D != 0) {
        set_date_option(packer.arguments.texts[packer.switch_D] + 3);
      }
      if (run_status == RunStatus::done && packer.switch_T != 0) {
        set_time_option(packer.arguments.texts[packer.switch_T] + 3);
      }
      // The command line's date and time are saved from the start, so that a list line
      // that fails before its options are applied still gets them back afterwards.
      packer.saved_header_date = packer.run.header_date;
      packer.saved_header_time = packer.run.header_time;

      platform::host().files->query_current_drive(&packer.run.current_drive,
                                                  &packer.run.drive_map);
      platform::host().files->query_current_directory(0, packer.run.current_directory,
                                                      kPathBufferSize);
      packer.run.current_directory[kPathBufferSize - 1] = '\0';

      if (run_status == RunStatus::done) run_packer();

      release_list();
      platform::host().memory->free_memory(packer.io_block);
      packer.io_block = nullptr;
    }
  }

  // The engine's areas and the retrieval buffer go back to the host that gave them while
  // that host is still installed.
  pack::compress::reset_engine();
  pack::text::release_message_buffer();
  platform::InterruptHandler ignored = nullptr;
  platform::host().process->install_interrupt_handler(previous_handler, &ignored);
  return static_cast<int>(run_status.load());
}

}  // namespace pack::cli
