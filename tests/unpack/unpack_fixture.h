// Test helpers for unpack: packed files built byte by byte, scratch folders, runs of the
// unpack core with its output captured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace unpack_test {

using Bytes = std::vector<std::uint8_t>;

Bytes to_bytes(const std::string& text);

// Bytes that do not compress: a xorshift sequence from state, one byte per step.
Bytes xorshift_bytes(std::size_t size, std::uint32_t state);

// A valid compressed stream that stores data raw: the stream header, then per 24576-byte
// slice either the slice itself (fewer than 4 bytes) or "qZ19", FF FF, u16 n and chunk
// records of at most 12288 bytes, each u16 m, flag 0 and the bytes.
Bytes raw_stream(const Bytes& data);

struct ExtendedAttributeEntry {
  std::uint8_t flags;  // 0x80: critical
  std::string name;
  std::string value;
};

// An extended-attribute list in the packed layout: u32 total size, then the entries.
Bytes ea_list(const std::vector<ExtendedAttributeEntry>& entries);

struct TestMember {
  static constexpr std::uint16_t kDate = (44 << 9) | (6 << 5) | 15;   // 2024-06-15
  static constexpr std::uint16_t kTime = (13 << 11) | (45 << 5) | 10;  // 13:45:20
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

// A packed file of the members: headers, raw streams, chain, trailer. starts receives
// each member's offset.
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
