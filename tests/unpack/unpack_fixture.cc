// Test helpers for unpack (see unpack_fixture.h).
#include "tests/unpack/unpack_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>

#include "unpack/unpack_run.h"

namespace unpack_test {

namespace fs = std::filesystem;

namespace {

std::string read_all(std::FILE* file) {
  std::string text;
  // The run left the position at the end of what it wrote, and a stream open for update needs a
  // repositioning call between writing and reading.
  std::rewind(file);
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

}  // namespace

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The same size and state give the same bytes on every run, so a test can rebuild its expected
// data instead of keeping it. A state of 0 stays 0 through every shift and yields only zero bytes.
Bytes xorshift_bytes(std::size_t size, std::uint32_t state) {
  Bytes bytes(size);
  std::uint32_t x = state;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Only the low byte of the 32-bit state is kept. From state 1 the three shifts give 0x2001,
    // 0x2001 and 0x42021, so the first byte is 0x21.
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

namespace {

std::string as_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

Bytes raw_stream(const Bytes& data) {
  return to_bytes(pack::archive::testing::stored_stream(as_string(data)));
}

Bytes ea_list(const std::vector<ExtendedAttributeEntry>& entries) {
  return to_bytes(pack::archive::testing::ea_list(entries));
}

Bytes build_packed(const std::vector<TestMember>& members, std::vector<std::uint32_t>* starts) {
  using namespace pack::archive::testing;
  std::vector<PackedMember> planned;
  for (const TestMember& m : members) {
    // The values are matched by position, so their order must follow the fields of PackedMember.
    planned.push_back({m.name, as_string(m.data), as_string(m.eas), m.critical, m.date, m.time,
                       m.attributes});
  }
  return to_bytes(build_packed_file(planned, {0xFFFD, StreamForm::stored, 0}, starts));
}

Scratch::Scratch() {
  std::random_device seed;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    root = base / ("unpack-test-" + std::to_string(seed()));
    // A false result means the folder already exists, so another number is drawn. Other failures
    // throw, which keeps the loop from spinning.
    if (fs::create_directory(root)) break;
  }
}

Scratch::~Scratch() {
  // A destructor must not throw, so errors go here and are dropped.
  std::error_code ignored;
  // Read-only restored files and folders must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Changing permissions follows a link, which could alter something outside the scratch folder.
    if (!it->is_symlink()) {
      // This runs before the iterator steps into a folder, so a locked folder is opened up in time
      // to be walked.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(root, ignored);
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  // A failed assertion returns from this helper only; the calling test carries on.
  ASSERT_TRUE(file.good()) << path;
}

// A file that cannot be opened gives empty bytes, just like an empty file.
Bytes read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> entries;
  std::error_code ignored;
  // A folder that cannot be opened gives the end iterator, hence an empty list.
  for (auto it = fs::recursive_directory_iterator(folder, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    entries.push_back(it->path().lexically_relative(folder).generic_string());
  }
  // Directory iteration has no specified order, so sorting makes results comparable.
  std::sort(entries.begin(), entries.end());
  return entries;
}

RunResult run_unpack_args(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"unpack"};
  // The pointers refer to the strings in args, which outlive the call below.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  RunResult result;
  // Either stream may have opened alone, so each is closed separately; the returned status stays
  // -1.
  if (out == nullptr || err == nullptr) {
    ADD_FAILURE() << "no temporary file for the output";
    if (out) std::fclose(out);
    if (err) std::fclose(err);
    return result;
  }
  result.status = unpack::unpack_main(static_cast<int>(argv.size()), argv.data(), out, err);
  std::fflush(out);
  std::fflush(err);
  result.out = read_all(out);
  result.err = read_all(err);
  std::fclose(out);
  std::fclose(err);
  return result;
}

namespace {

// Standard input from memory, handed out in pieces of a fixed size (a pipe gives what it
// has, not what was asked for).
class MemoryInputRestore final : public ForwardingRestore {
 public:
  MemoryInputRestore(const Bytes& bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  platform::RestoreStatus open_standard_input(platform::InputHandle* handle) override {
    *handle = 77;
    return {};
  }
  // Copies until count bytes are delivered or the input ends, so a short count, or 0, marks the
  // end. With count 2500 and piece 1000 it copies 1000, 1000 and 500. The piece size must be above
  // 0 or the loop would not advance.
  platform::RestoreStatus read_packed_next(platform::InputHandle handle, void* buffer,
                                           std::size_t count, std::size_t* got) override {
    EXPECT_EQ(handle, 77u);
    *got = 0;
    while (*got < count && at_ < bytes_.size()) {
      const std::size_t n = std::min({count - *got, piece_, bytes_.size() - at_});
      std::memcpy(static_cast<std::uint8_t*>(buffer) + *got, bytes_.data() + at_, n);
      at_ += n;
      *got += n;
    }
    return {};
  }
  void close_packed(platform::InputHandle handle) override {
    // 77 is the handle made up by open_standard_input, so the real service must not be asked to
    // close it.
    if (handle != 77) real_.close_packed(handle);
  }

 private:
  // Held by reference: the bytes must outlive this service.
  const Bytes& bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

}  // namespace

RunResult run_unpack_with_input(const std::vector<std::string>& args, const Bytes& stdin_bytes,
                                std::size_t piece) {
  // Built before it is put in place, so that its base class picks up the real service and not
  // itself. Destruction runs in reverse, so the service is still alive when it is taken out.
  MemoryInputRestore service(stdin_bytes, piece);
  const ServiceInPlace in_place(&service);
  return run_unpack_args(args);
}

// Unpacks the bit fields: date 22735 gives 44, 6 and 15, which is 15 June 2024, and time 28074
// gives 13, 45 and 10, which is 13:45:20 because seconds are stored halved.
std::int64_t packed_local_seconds(std::uint16_t date, std::uint16_t time) {
  std::tm fields{};
  fields.tm_year = 80 + (date >> 9);
  fields.tm_mon = ((date >> 5) & 0x0F) - 1;
  fields.tm_mday = date & 0x1F;
  fields.tm_hour = time >> 11;
  fields.tm_min = (time >> 5) & 0x3F;
  fields.tm_sec = (time & 0x1F) * 2;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  fields.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&fields));
}

std::int64_t write_seconds(const fs::path& path) {
  const auto stamp = fs::last_write_time(path);
  // The file clock's epoch is left to the implementation, so the stamp is converted to the system
  // clock before counting; fractions of a second are dropped.
  const auto system = std::chrono::file_clock::to_sys(stamp);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace unpack_test
