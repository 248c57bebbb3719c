#include "tests/pack/cli/pack_run_fixture.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <random>

#include "tests/support/packed_file_check_fixture.h"

namespace pack::cli::testing {

namespace fs = std::filesystem;

namespace {

std::tm local_write_time(const fs::path& path) {
  const auto file_time = fs::last_write_time(path);
  const auto system_time = std::chrono::file_clock::to_sys(file_time);
  const std::time_t t = std::chrono::system_clock::to_time_t(system_time);
  return *std::localtime(&t);
}

}  // namespace

ScratchDrive::ScratchDrive() {
  std::random_device random;
  const auto tag = std::to_string(random()) + std::to_string(random());
  root_ = fs::temp_directory_path() / ("pack-cli-" + tag);
  drive_ = root_ / "c";
  fs::create_directories(drive_);
}

ScratchDrive::~ScratchDrive() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void ScratchDrive::put(const std::string& relative, const std::string& bytes) const {
  const fs::path path = drive_ / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ScratchDrive::get(const std::string& relative) const {
  return kurv::testing::read_whole_file(drive_ / relative);
}

bool ScratchDrive::exists(const std::string& relative) const {
  return fs::exists(drive_ / relative);
}

std::uint16_t ScratchDrive::write_date(const std::string& relative) const {
  const std::tm t = local_write_time(drive_ / relative);
  return pack::archive::testing::packed_date(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

std::uint16_t ScratchDrive::write_time(const std::string& relative) const {
  const std::tm t = local_write_time(drive_ / relative);
  return pack::archive::testing::packed_time(t.tm_hour, t.tm_min, t.tm_sec);
}

PackRun ScratchDrive::run(const char* program, const std::vector<std::string>& arguments,
                          const std::string& cwd) const {
  return kurv::testing::run_in_shell(
      {program, arguments, drive_ / cwd, {{"LC_ALL", "C"}, {"KURV_DRIVES", "C=" + drive_.string()}},
       root_});
}

}  // namespace pack::cli::testing
