// Running the real pack program in a scratch folder (the packed files it writes are read
// back with tests/support/packed_file_check_fixture.h).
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

  // Runs program with one of its two streams on a terminal of its own (a pseudo-terminal
  // in raw mode, so that the bytes arrive as written) and the other into a pipe, in the
  // locale `locale` (LC_ALL). out and err of the result are the two streams, whichever was
  // the terminal.
  PackRun run_on_terminal(const char* program, const std::vector<std::string>& arguments,
                          bool error_on_terminal, const std::string& locale = "C") const;

  // Every file and folder on drive C:, relative, sorted.
  std::vector<std::string> listing() const;

 private:
  std::filesystem::path root_;
  std::filesystem::path drive_;
};

}  // namespace pack::cli::testing
