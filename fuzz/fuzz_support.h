// What the fuzz targets share: running the packer on the in-memory host, reading packed
// files back, and an unpack target folder kept in memory.
//
// A fuzz target never touches the real file system: every packer run goes to a fresh
// platform::MemoryHost, and every unpack run to MemoryRestore below. A finding is a broken
// promise of the programs, not only a crash: fuzz_require prints what was broken and aborts,
// so that libFuzzer (and the replay test, which feeds the saved inputs to the same entry
// functions) sees it like any other fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/memory_host.h"
#include "platform/restore/restore_service.h"

namespace kurv_fuzz {

// Aborts with "finding: " and what when condition is false.
void fuzz_require(bool condition, const char* what);

struct PackResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs pack_main with "PACK" and args on memory (installed as the host first).
PackResult run_pack(platform::MemoryHost& memory, const std::vector<std::string>& args);

// The host holds no open file, no open search and no live allocation.
void require_clean_host(const platform::MemoryHost& memory);

// The count that the last line of standard output shows ("%8d file(s) packed."), or -1
// when the last line is no count line.
int shown_count(const std::string& out);

// One member of a packed file read back.
struct ReadMember {
  std::string name;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint32_t file_size = 0;
  std::string bytes;    // the data stream, restored
  std::string ea_list;  // the extended-attribute list, restored ("" when none)
};

// Walks a packed file and decodes every member's streams; true when the whole file is
// sound (chain, trailer, both streams of every member, no gap behind a stream).
bool read_packed_file(std::string_view file, std::vector<ReadMember>* members,
                      std::string* problem);

// The engine's work areas from the standard allocator (a packer run routes them through
// the host, which is gone once the run's MemoryHost is).
void use_standard_engine_allocator();

// unpack's target folder in memory: begin_file opens a temporary file, commit_file gives
// it its real name. Only committed files are in `files`; `temporaries` counts the
// temporary files still open. query_entry knows the committed files and their folders.
class MemoryRestore : public platform::RestoreService {
 public:
  explicit MemoryRestore(std::string packed) : packed_(std::move(packed)) {}

  std::map<std::string, std::string> files;
  std::size_t temporaries = 0;

  platform::RestoreStatus open_packed(const char* path, platform::InputHandle* handle,
                                      std::uint64_t* size) override;
  platform::RestoreStatus read_packed(platform::InputHandle handle, std::uint64_t offset,
                                      void* buffer, std::size_t count,
                                      std::size_t* got) override;
  void close_packed(platform::InputHandle handle) override;
  platform::RestoreStatus open_target(const char* folder) override;
  void close_target() override;
  platform::RestoreStatus query_entry(const char* relative_path,
                                      platform::EntryKind* kind) override;
  platform::RestoreStatus begin_file(const char* relative_path,
                                     platform::OutputHandle* handle) override;
  platform::RestoreStatus write_file(platform::OutputHandle handle, const void* bytes,
                                     std::size_t count) override;
  platform::RestoreStatus set_extended_attribute(platform::OutputHandle handle, const char* name,
                                                 const void* value, std::size_t length) override;
  platform::RestoreStatus commit_file(platform::OutputHandle handle, std::uint16_t date,
                                      std::uint16_t time, bool read_only, bool replace,
                                      bool* times_set) override;
  void abandon_file(platform::OutputHandle handle) override;
  bool error_output_is_terminal() override { return false; }
  const char* describe_host_error(int) override { return "memory restore failure"; }

 private:
  struct Pending {
    std::string path;
    std::string bytes;
  };
  std::string packed_;
  bool packed_open_ = false;
  std::map<platform::OutputHandle, Pending> pending_;
  platform::OutputHandle next_handle_ = 1;
};

}  // namespace kurv_fuzz
