// unpack's host layer failing at every call in turn: each read of the packed file, each
// query, each file begun, each write (half written, then the failure), each extended
// attribute and each commit fails once, one fault per run, in front of the real POSIX
// service and a scratch target folder. After every run the status says that something
// failed (or the fault had no bearing: a missing extended attribute is only a warning),
// and under the target there is nothing but whole files under their real names: never a
// half-written file, never a temporary file left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/restore/restore_service.h"
#include "tests/unpack/unpack_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace unpack_test;
using platform::RestoreStatus;

enum class Op { read_packed, query_entry, begin_file, write_file, set_ea, commit_file, count_ };

constexpr const char* OP_NAMES[] = {"read_packed", "query_entry", "begin_file",
                                    "write_file",  "set_extended_attribute", "commit_file"};

RestoreStatus injected() { return RestoreStatus{platform::RestoreError::io_failed, 5}; }

// The real service, with the Nth call of one operation failing as a host would fail it.
class FaultyRestore : public platform::RestoreService {
 public:
  FaultyRestore(platform::RestoreService& real, Op op, std::uint32_t nth)
      : real_(real), op_(op), nth_(nth) {}

  bool fired = false;

  RestoreStatus open_packed(const char* path, platform::InputHandle* handle,
                            std::uint64_t* size) override {
    return real_.open_packed(path, handle, size);
  }
  RestoreStatus read_packed(platform::InputHandle handle, std::uint64_t offset, void* buffer,
                            std::size_t count, std::size_t* got) override {
    if (hit(Op::read_packed)) return injected();
    return real_.read_packed(handle, offset, buffer, count, got);
  }
  void close_packed(platform::InputHandle handle) override { real_.close_packed(handle); }
  RestoreStatus open_target(const char* folder) override { return real_.open_target(folder); }
  void close_target() override { real_.close_target(); }
  RestoreStatus query_entry(const char* path, platform::EntryKind* kind) override {
    if (hit(Op::query_entry)) return injected();
    return real_.query_entry(path, kind);
  }
  RestoreStatus begin_file(const char* path, platform::OutputHandle* handle) override {
    if (hit(Op::begin_file)) return injected();
    return real_.begin_file(path, handle);
  }
  RestoreStatus write_file(platform::OutputHandle handle, const void* bytes,
                           std::size_t count) override {
    if (hit(Op::write_file)) {
      // Half of the bytes reach the disk, then the disk fails.
      real_.write_file(handle, bytes, count / 2);
      return injected();
    }
    return real_.write_file(handle, bytes, count);
  }
  RestoreStatus set_extended_attribute(platform::OutputHandle handle, const char* name,
                                       const void* value, std::size_t length) override {
    if (hit(Op::set_ea)) return injected();
    return real_.set_extended_attribute(handle, name, value, length);
  }
  RestoreStatus commit_file(platform::OutputHandle handle, std::uint16_t date,
                            std::uint16_t time, bool read_only, bool replace,
                            bool* times_set) override {
    if (hit(Op::commit_file)) {
      // A commit that fails (the file cannot be made durable) closes and removes the
      // temporary file, as the real one does on every failure.
      real_.abandon_file(handle);
      return injected();
    }
    return real_.commit_file(handle, date, time, read_only, replace, times_set);
  }
  void abandon_file(platform::OutputHandle handle) override { real_.abandon_file(handle); }
  bool error_output_is_terminal() override { return false; }
  const char* describe_host_error(int error) override { return real_.describe_host_error(error); }

 private:
  bool hit(Op op) {
    if (op != op_) return false;
    if (++calls_ != nth_) return false;
    fired = true;
    return true;
  }

  platform::RestoreService& real_;
  Op op_;
  std::uint32_t nth_;
  std::uint32_t calls_ = 0;
};

Bytes pattern(std::size_t size, std::uint32_t seed) {
  return xorshift_bytes(size, seed * 2654435761u + 7);
}

// The files the packed file restores: relative path -> bytes.
std::map<std::string, Bytes> expected_files() {
  return {{"A.TXT", to_bytes("first member")},
          {"DIR/B.BIN", pattern(70000, 2)},  // three slices, several writes
          {"C.TXT", pattern(5000, 3)},
          {"D.TXT", to_bytes("a member with a critical attribute")}};
}

Bytes packed_file() {
  std::vector<TestMember> members = {{"A.TXT", to_bytes("first member")},
                                     {"DIR\\B.BIN", pattern(70000, 2)},
                                     {"C.TXT", pattern(5000, 3)},
                                     {"D.TXT", to_bytes("a member with a critical attribute")}};
  members[2].eas = ea_list({{0, "NOTE", "an attribute"}});
  members[3].eas = ea_list({{0x80, "KEY", "critical"}, {0, "NOTE", "not critical"}});
  members[3].critical = true;
  return build_packed(members);
}

TEST(UnpackFaults, EveryFailingHostCallLeavesOnlyWholeFilesUnderRealNames) {
  Scratch scratch;
  const fs::path packed = scratch.root / "in.pak";
  write_file(packed, packed_file());
  const std::map<std::string, Bytes> expected = expected_files();
  platform::RestoreService& real = platform::restore_service();

  for (int op = 0; op < static_cast<int>(Op::count_); ++op) {
    std::uint32_t nth = 1;
    for (; nth < 500; ++nth) {
      SCOPED_TRACE(std::string(OP_NAMES[op]) + " fails at call " + std::to_string(nth));
      const fs::path target = scratch.root / ("out-" + std::to_string(op) + "-" + std::to_string(nth));
      FaultyRestore faulty(real, static_cast<Op>(op), nth);
      platform::set_restore_service(&faulty);
      const RunResult r = run_unpack_args({"-d", target.string(), packed.string()});
      platform::set_restore_service(nullptr);

      // Whatever is under the target is a whole file under its real name (or a folder on
      // the way to one).
      std::size_t whole = 0;
      for (const std::string& entry : fs::exists(target) ? tree_of(target) : std::vector<std::string>{}) {
        if (fs::is_directory(target / entry)) {
          EXPECT_EQ(entry, "DIR");
          continue;
        }
        const auto it = expected.find(entry);
        ASSERT_NE(it, expected.end()) << "a file under no real name: " << entry;
        EXPECT_TRUE(read_file(target / entry) == it->second) << "a half-written file: " << entry;
        ++whole;
      }
      if (!faulty.fired) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(whole, expected.size());
        break;
      }
      if (r.status == 0) {
        // Only an extended attribute that is not critical may fail without failing its
        // member: a warning.
        EXPECT_EQ(static_cast<Op>(op), Op::set_ea) << r.err;
        EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("KEY"), std::string::npos) << r.err;
        EXPECT_EQ(whole, expected.size());
      } else {
        EXPECT_TRUE(r.status == 1 || r.status == 2) << r.status;
        EXPECT_FALSE(r.err.empty());
        // One fault costs one member at most, unless it hit the walk of the chain itself.
        if (r.status == 1 && static_cast<Op>(op) != Op::read_packed) {
          EXPECT_EQ(whole + 1, expected.size()) << r.err;
        }
        // A critical attribute that cannot be set: that member is not restored.
        if (static_cast<Op>(op) == Op::set_ea) {
          EXPECT_EQ(r.status, 1);
          EXPECT_NE(r.err.find("D.TXT: not restored: its critical extended attribute KEY "
                               "cannot be set: "),
                    std::string::npos)
              << r.err;
          EXPECT_FALSE(fs::exists(target / "D.TXT"));
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_LT(nth, 500u) << "the fault kept firing";
    EXPECT_GT(nth, 1u) << OP_NAMES[op] << " was never called";
  }
}

}  // namespace
