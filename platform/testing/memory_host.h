// The in-memory host: the packer's host services over files kept in memory, for tests.
// Linked into tests and fuzz targets only (kurv_host_memory); no program contains it.
//
// It behaves like the POSIX host wherever the packer can tell: paths are Kurv paths
// ("C:\DIR\FILE", relative to the current directory of the current drive), names compare
// without regard to case (ASCII letters), and failures give the same codes (2 missing file,
// 3 missing folder, 15 missing drive, 32 file in use, 112 disk full, 8 allocation failed).
// Sharing follows the POSIX host's locks: a read-only open with "others may read" shares the
// file with other readers; any other open holds it alone. Files created through the services
// get attributes archive (0x20), as the POSIX host reports for every regular file, and the
// default date and time below; writes do not change the date (there is no clock).
// set_path_attributes keeps the read-only, hidden, system and archive bits as given, so a
// test can check what the packer asked for (the POSIX host keeps only read-only).
// commit_replacement gives the new file the original's attributes and extended attributes,
// and its dates too when asked to keep them (a new file keeps its own), and replaces the
// original even while handles of this host hold it open (they go on reading the old bytes);
// only a file locked with lock_file, as another process holds it, is refused with 32; a
// commit into a free name (CommitKind::create) finds it taken with 82. It leaves the handle
// open; the caller closes it. open_file finds its file, then locks it, and then checks that
// the path still names that file (a few times, then 32), as the POSIX host does; on_open
// lets a test act between the two steps.
//
// Power: every call of the file service is a step, and commit_replacement three (the sync
// of the new file, the rename, the sync of the folder). cut_power_after(n) cuts the power
// after the nth step: what was not durable is lost as PowerLoss says, and every later call
// of the file service fails with 21 and does nothing, as a machine that is off does.
//
// On top of that a test can inject faults. Every service call is counted per operation from
// construction (or the last reset_counters()); a fault armed for the Nth call of an operation
// fires once, at that call. A test sweeps N = 1, 2, 3, ... on a fresh host until
// fault_fired() stays false. Everything is deterministic: no clock, no host files.
//
// Typical use:
//   platform::MemoryHost memory;
//   memory.put_file("C:\\SRC\\A.TXT", "hello");
//   memory.fail_write(2, platform::kDiskFull);
//   platform::set_host(memory.services());
//   ... run the packer ...
//   EXPECT_EQ(memory.file_content("C:\\SRC\\A.TXT"), "hello");
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/common/packer_host.h"

namespace platform {

// The counted operations. `allocate` counts allocate_memory calls; `console` counts
// write_console calls.
enum class MemoryOp : std::uint8_t {
  open,
  read,
  write,
  seek,
  set_size,
  close,
  delete_file,
  query_info,
  query_eas,
  set_dates,
  query_attributes,
  set_attributes,
  full_path,
  find_first,
  find_next,
  create_replacement,
  commit_replacement,
  allocate,
  console,
  count_  // number of operations, not an operation
};

struct MemoryExtendedAttribute {
  std::string name;
  std::string value;  // any bytes
  bool critical = false;
};

// What a power cut loses of what was not made durable. Data becomes durable when the file
// is synced, a folder's entries (names made, renamed or removed) when the folder is; the
// only syncs are commit_replacement's, which syncs the new file, renames it, then syncs the
// folder, as the POSIX host's durable routine does. Everything the test API makes is
// durable at once.
enum class PowerLoss : std::uint8_t {
  nothing_lost,   // everything written had reached the disk
  unsynced_lost,  // names and contents go back to what the last syncs made durable
  contents_lost,  // names stay as they were, unsynced contents are lost (written ahead)
};

// Default last-write date and time of files and folders made by the test API:
// 1 January 2000, 12:00:00.
inline constexpr std::uint16_t kMemoryDefaultDate = ((2000 - 1980) << 9) | (1 << 5) | 1;
inline constexpr std::uint16_t kMemoryDefaultTime = (12 << 11);

struct MemoryHostState;  // the files, handles, faults and counters (memory_host_state.h)

class MemoryHost {
 public:
  // A host with drive C: (its root folder empty) as the current drive, the current
  // directory at the root, no lead bytes, the ASCII case map.
  MemoryHost();
  ~MemoryHost();
  MemoryHost(const MemoryHost&) = delete;
  MemoryHost& operator=(const MemoryHost&) = delete;

  // The services of this host, for set_host(). They stay valid while the host lives.
  PackerHost services();

  // --- drives and current directory ----------------------------------------------------
  void add_drive(char letter);                // an empty drive; nothing when it exists
  void remove_drive(char letter);             // drops the drive and everything on it
  void set_current_drive(char letter);        // the drive is added when missing
  void set_current_directory(std::string_view directory);  // "SRC\SUB", "" for the root
  // Room on a drive for file contents (bytes, all files together); a write that does not
  // fit writes what fits, as a full disk does. Unlimited by default.
  void set_disk_size(char letter, std::uint64_t bytes);

  // --- files and folders (paths as at the interface; parents are made when missing) -----
  // Each returns false when the path is not usable (missing drive, a file in the way).
  bool make_folder(std::string_view path);
  bool put_file(std::string_view path, std::string_view content,
                std::uint16_t attributes = kAttrArchive,
                std::uint16_t write_date = kMemoryDefaultDate,
                std::uint16_t write_time = kMemoryDefaultTime);
  bool set_file_attributes(std::string_view path, std::uint16_t attributes);
  bool set_file_dates(std::string_view path, std::uint16_t write_date,
                      std::uint16_t write_time);
  bool add_extended_attribute(std::string_view path, std::string_view name,
                              std::string_view value, bool critical = false);
  bool remove_path(std::string_view path);  // a file, or a folder with all it holds

  // --- reading back ----------------------------------------------------------------------
  bool file_exists(std::string_view path) const;
  bool folder_exists(std::string_view path) const;
  std::string file_content(std::string_view path) const;  // "" when missing
  std::uint16_t file_attributes(std::string_view path) const;  // 0 when missing
  std::uint16_t file_write_date(std::string_view path) const;
  std::uint16_t file_write_time(std::string_view path) const;
  std::vector<MemoryExtendedAttribute> extended_attributes(std::string_view path) const;
  // The names in a folder as stored (files and folders), sorted by byte order.
  std::vector<std::string> list_folder(std::string_view path) const;
  std::size_t open_file_count() const;    // handles not yet closed
  std::size_t open_search_count() const;  // searches not yet closed
  std::size_t live_allocation_count() const;  // blocks allocated and not freed

  // --- national-language tables ----------------------------------------------------------
  // (first, last) pairs; an empty list is a single-byte code page.
  void set_dbcs_ranges(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& ranges);
  void set_case_map(const std::uint8_t (&upper)[256]);  // upper[b] is b's upper-case form

  // --- console ---------------------------------------------------------------------------
  std::string standard_output() const;
  std::string standard_error() const;
  void clear_console();
  // Whether the stream counts as a terminal (neither does at first), and whether terminals
  // read UTF-8 (they do not at first: they read the code page).
  void set_terminal(Stream stream, bool terminal);
  void set_terminal_utf8(bool utf8);

  // --- faults ----------------------------------------------------------------------------
  // The Nth call (1 = first) of op fails with code, doing nothing.
  void fail_call(MemoryOp op, std::uint32_t nth, HostCode code);
  void fail_read(std::uint32_t nth, HostCode code) { fail_call(MemoryOp::read, nth, code); }
  void fail_write(std::uint32_t nth, HostCode code) { fail_call(MemoryOp::write, nth, code); }
  // The Nth write stores only `stored` of its bytes (at most count - 1) and reports that many
  // with code 0, as a full disk does.
  void short_write(std::uint32_t nth, std::uint32_t stored = 0);
  // The Nth allocation fails with 8 (not enough memory).
  void fail_allocation(std::uint32_t nth);
  // Opening the file gives 32 (in use by another process) until unlock_file.
  void lock_file(std::string_view path);
  void unlock_file(std::string_view path);
  // Calls hook just before the Nth read is served (the read then goes on as usual), so a
  // test can deliver a keyboard interrupt in the middle of a run.
  void on_read(std::uint32_t nth, std::function<void()> hook);
  // Calls hook when the Nth open has found its file and before it locks it, as another
  // process that runs in between would (the hook may run the packer again); again on every
  // new attempt of that open, when the path named another file once it was locked.
  void on_open(std::uint32_t nth, std::function<void()> hook);

  // --- power -----------------------------------------------------------------------------
  // Cuts the power after `steps` steps of the file service (0: before the first call).
  void cut_power_after(std::uint64_t steps, PowerLoss loss);
  // Cuts it now.
  void cut_power_now(PowerLoss loss);
  bool power_was_cut() const;
  std::uint64_t power_steps() const;  // steps taken so far
  // Calls the installed keyboard-interrupt handler, as Ctrl+C would; nothing when none.
  void deliver_interrupt();
  InterruptHandler interrupt_handler() const;

  bool fault_fired() const;                  // some armed fault or short write has fired
  std::uint32_t calls(MemoryOp op) const;    // calls of op so far
  void reset_counters();                     // counters to 0; armed faults stay armed
  void clear_faults();                       // disarms faults, hooks and locks

 private:
  std::unique_ptr<MemoryHostState> state_;
};

}  // namespace platform
