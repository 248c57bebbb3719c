// Test helpers for unpack: packed files built byte by byte, scratch folders, runs of the
// unpack core with its output captured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/packed_file_build_fixture.h"

namespace unpack_test {

using Bytes = std::vector<std::uint8_t>;

Bytes to_bytes(const std::string& text);

// Bytes that do not compress: a xorshift sequence from state, one byte per step.
Bytes xorshift_bytes(std::size_t size, std::uint32_t state);

// A valid compressed stream that stores data raw (stored_stream of the test support).
Bytes raw_stream(const Bytes& data);

// An extended-attribute list in the packed layout (ea_list of the test support).
using ExtendedAttributeEntry = pack::archive::testing::EaEntry;
Bytes ea_list(const std::vector<ExtendedAttributeEntry>& entries);

struct TestMember {
  static constexpr std::uint16_t kDate = pack::archive::testing::packed_date(2024, 6, 15);
  static constexpr std::uint16_t kTime = pack::archive::testing::packed_time(13, 45, 20);
  TestMember(std::string name_, Bytes data_, std::uint16_t date_ = kDate,
             std::uint16_t time_ = kTime)
      : name(std::move(name_)), data(std::move(data_)), date(date_), time(time_) {}
  std::string name;
  Bytes data;
  std::uint16_t date;
  std::uint16_t time;
  std::uint16_t attributes = 0x20;
  Bytes eas;  // an extended-attribute list, or empty
  bool critical = false;
};

// A packed file of the members, its streams stored raw (build_packed_file of the test
// support). starts receives each member's offset.
Bytes build_packed(const std::vector<TestMember>& members,
                   std::vector<std::uint32_t>* starts = nullptr);

// A fresh folder under the system's temporary folder, removed with its contents.
struct Scratch {
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::filesystem::path root;
};

void write_file(const std::filesystem::path& path, const Bytes& bytes);
Bytes read_file(const std::filesystem::path& path);

// Every entry under folder, as relative paths with "/" ("A", "A/B.TXT"), sorted.
std::vector<std::string> tree_of(const std::filesystem::path& folder);

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs unpack_main with args (argv[0] is added) and captures its output.
RunResult run_unpack_args(const std::vector<std::string>& args);

// The packed date and time as seconds since the epoch, taken as local time.
std::int64_t packed_local_seconds(std::uint16_t date, std::uint16_t time);

// A file's last-write time in seconds since the epoch.
std::int64_t write_seconds(const std::filesystem::path& path);

}  // namespace unpack_test
