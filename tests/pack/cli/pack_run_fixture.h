// Running the real pack program in a scratch folder, and reading back the member headers of
// the packed files it writes.
//
// Each scratch folder holds the folder "c" that stands for drive C: (KURV_DRIVES maps it)
// and, beside it, the captured standard output, standard error and exit status of a run, so
// that they never show up in a wildcard or folder source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run_fixture.h"

namespace pack::cli::testing {

// The real pack program in the end-to-end tests, which get its path; nullptr elsewhere.
#ifdef KURV_PACK_BIN
constexpr const char* kPack = KURV_PACK_BIN;
#else
constexpr const char* kPack = nullptr;
#endif

using PackRun = kurv::testing::ProgramRun;

class ScratchDrive {
 public:
  ScratchDrive();
  ~ScratchDrive();
  ScratchDrive(const ScratchDrive&) = delete;
  ScratchDrive& operator=(const ScratchDrive&) = delete;

  // The host folder of drive C:.
  const std::filesystem::path& drive() const { return drive_; }
  // Writes a file on drive C: (relative path with "/" separators), making its folders.
  void put(const std::string& relative, const std::string& bytes) const;
  std::string get(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  // The file's last-write date and time as pack reads them (local time, packed encodings).
  std::uint16_t write_date(const std::string& relative) const;
  std::uint16_t write_time(const std::string& relative) const;

  // Runs program with the arguments from the folder cwd of drive C: ("" = its root).
  PackRun run(const char* program, const std::vector<std::string>& arguments,
              const std::string& cwd = "") const;

 private:
  std::filesystem::path root_;
  std::filesystem::path drive_;
};

struct StoredMember {
  std::string name;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint16_t attributes = 0;
  std::uint32_t file_size = 0;
  std::string bytes;      // the member's data, decoded from its stream
};

struct PackedMembers {
  bool readable = false;  // sound: chain, streams, trailer and every invariant of the format
  std::string problem;    // what is wrong, when not readable
  std::uint32_t trailer = 0;
  std::vector<StoredMember> members;
};

// Reads a packed file's bytes back: every invariant of the format checked and every stream
// decoded (the members read before a problem are kept).
PackedMembers read_members(const std::string& bytes);

// The usage text and the messages that many runs show, in their display form.
extern const char* const kUsage;
extern const char* const kSyntaxError;  // SYS1003

std::uint16_t packed_date(unsigned year, unsigned month, unsigned day);
std::uint16_t packed_time(unsigned hour, unsigned minute);

}  // namespace pack::cli::testing
