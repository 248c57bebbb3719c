#include "tests/pack/cli/pack_run_fixture.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <random>

#include "pack/archive/format/packed_format.h"
#include "tests/support/packed_file_check_fixture.h"

namespace pack::cli::testing {

namespace fs = std::filesystem;

const char* const kUsage =
    "PACK [d:][path]source_filename\r\n"
    "      [d:][path][packed_filename]\r\n"
    "       [/H:[header_path][header_filename]]\r\n"
    "        [/D:MM-DD-YYYY] [/T:HH.MM] [/C] [/A] [/R] [/L]\r\n"
    "\r\n"
    "     source_filename - The file or list of files to pack.  See /L.\r\n"
    "     packed_filename - The destination file for the packed data.\r\n"
    "     header_path     - The destination path used during decompression.\r\n"
    "     header_filename - The destination filename used during decompression.\r\n"
    "     header_date     - The date assigned to the decompressed file.\r\n"
    "     header_time     - The time assigned to the decompressed file.\r\n"
    "     /C - Use the current subdirectory path when decompressing the file.\r\n"
    "     /A - Add source_filename to packed_filename containing only packed files.\r\n"
    "     /R - Remove source_filename (w/ path specification) from packed_filename.\r\n"
    "     /L - Specifies that source_filename contains a list of files to pack.\r\n"
    "          List syntax: [d:][path]source_filename\r\n"
    "                        [/H:[header_path][header_filename]]\r\n"
    "                         [/D:MM-DD-YYYY] [/T:HH.MM] [/C]\r\n";

const char* const kSyntaxError = "SYS1003: The syntax of the command is incorrect.\r\n";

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
  return packed_date(static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
                     static_cast<unsigned>(t.tm_mday));
}

std::uint16_t ScratchDrive::write_time(const std::string& relative) const {
  const std::tm t = local_write_time(drive_ / relative);
  return static_cast<std::uint16_t>(packed_time(static_cast<unsigned>(t.tm_hour),
                                                static_cast<unsigned>(t.tm_min)) |
                                    (t.tm_sec / 2));
}

PackRun ScratchDrive::run(const char* program, const std::vector<std::string>& arguments,
                          const std::string& cwd) const {
  return kurv::testing::run_in_shell(
      {program, arguments, drive_ / cwd, {{"LC_ALL", "C"}, {"KURV_DRIVES", "C=" + drive_.string()}},
       root_});
}

PackedMembers read_members(const std::string& bytes) {
  PackedMembers result;
  if (bytes.size() == pack::archive::kTrailerSize) {  // a bare trailer: no member at all
    result.trailer = pack::archive::get_u32(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    result.readable = result.trailer == 0;
    return result;
  }
  const pack::archive::testing::PackedFileCheck check =
      pack::archive::testing::check_packed_file(bytes);
  result.readable = check.sound;
  result.problem = check.problem;
  result.trailer = check.trailer;
  for (const auto& checked : check.members) {
    StoredMember member;
    member.name = checked.name;
    member.date = checked.date;
    member.time = checked.time;
    member.attributes = checked.attributes;
    member.file_size = checked.file_size;
    member.bytes = checked.bytes;
    result.members.push_back(member);
  }
  return result;
}

std::uint16_t packed_date(unsigned year, unsigned month, unsigned day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::uint16_t packed_time(unsigned hour, unsigned minute) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5));
}

}  // namespace pack::cli::testing
