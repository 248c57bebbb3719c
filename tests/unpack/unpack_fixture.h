// Test helpers for unpack: packed files built byte by byte, scratch folders, runs of the
// unpack core with its output captured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/restore/restore_service.h"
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

// Runs unpack_main with args and standard input from the bytes of stdin_bytes (through a
// service in front of the real one whose standard input is those bytes, read in pieces of
// piece bytes).
RunResult run_unpack_with_input(const std::vector<std::string>& args, const Bytes& stdin_bytes,
                                std::size_t piece = 1000);

// The real restore service, with every call passed on: tests override what they change.
class ForwardingRestore : public platform::RestoreService {
 public:
  ForwardingRestore() : real_(platform::restore_service()) {}
  platform::RestoreStatus open_packed(const char* path, platform::InputHandle* handle,
                                      std::uint64_t* size) override {
    return real_.open_packed(path, handle, size);
  }
  platform::RestoreStatus read_packed(platform::InputHandle handle, std::uint64_t offset,
                                      void* buffer, std::size_t count,
                                      std::size_t* got) override {
    return real_.read_packed(handle, offset, buffer, count, got);
  }
  void close_packed(platform::InputHandle handle) override { real_.close_packed(handle); }
  platform::RestoreStatus open_standard_input(platform::InputHandle* handle) override {
    return real_.open_standard_input(handle);
  }
  platform::RestoreStatus read_packed_next(platform::InputHandle handle, void* buffer,
                                           std::size_t count, std::size_t* got) override {
    return real_.read_packed_next(handle, buffer, count, got);
  }
  platform::RestoreStatus open_target(const char* folder) override {
    return real_.open_target(folder);
  }
  void close_target() override { real_.close_target(); }
  platform::RestoreStatus query_entry(const char* path, platform::EntryKind* kind) override {
    return real_.query_entry(path, kind);
  }
  platform::RestoreStatus begin_file(const char* path, platform::OutputHandle* handle) override {
    return real_.begin_file(path, handle);
  }
  platform::RestoreStatus write_file(platform::OutputHandle handle, const void* bytes,
                                     std::size_t count) override {
    return real_.write_file(handle, bytes, count);
  }
  platform::RestoreStatus set_extended_attribute(platform::OutputHandle handle, const char* name,
                                                 const void* value, std::size_t length) override {
    return real_.set_extended_attribute(handle, name, value, length);
  }
  platform::RestoreStatus commit_file(platform::OutputHandle handle, std::uint16_t date,
                                      std::uint16_t time, bool read_only, bool replace,
                                      bool* times_set) override {
    return real_.commit_file(handle, date, time, read_only, replace, times_set);
  }
  void abandon_file(platform::OutputHandle handle) override { real_.abandon_file(handle); }
  bool concurrent() override { return real_.concurrent(); }
  bool error_output_is_terminal() override { return false; }
  bool standard_output_is_terminal() override { return false; }
  const char* describe_host_error(int error) override { return real_.describe_host_error(error); }

 protected:
  platform::RestoreService& real_;
};

// Puts a service in place for as long as it lives.
class ServiceInPlace {
 public:
  explicit ServiceInPlace(platform::RestoreService* service) {
    platform::set_restore_service(service);
  }
  ~ServiceInPlace() { platform::set_restore_service(nullptr); }
  ServiceInPlace(const ServiceInPlace&) = delete;
  ServiceInPlace& operator=(const ServiceInPlace&) = delete;
};

// The packed date and time as seconds since the epoch, taken as local time.
std::int64_t packed_local_seconds(std::uint16_t date, std::uint16_t time);

// A file's last-write time in seconds since the epoch.
std::int64_t write_seconds(const std::filesystem::path& path);

}  // namespace unpack_test
