// Fault sweeps: every read, every write and every allocation of a run fails in turn (and
// every write is cut short in turn, as a disk that fills up does), one fault per run, on a
// fresh in-memory host. After each run the message and the exit status must be right, the
// host must have every file closed and every block freed, no replacement may be left beside
// the destination, and the destination (which exists before every run) must obey the
// rules of its layout:
//   one file       the old bytes untouched, or the packed file of the clean run;
//   into one file, list
//                  the old bytes untouched (no member was written), or a sound packed file
//                  whose members are the sources in order with the failed one left out
//                  (status 2, the run went on) or a prefix of them (status 4, the run
//                  stopped);
//   /A, /R         the old bytes exactly, or the packed file of the clean run.
// Never a damaged packed file, and the count line always counts what the file holds. The
// layouts of several sources are swept on one thread and on four, where the sources are
// read ahead.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/memory_host.h"
#include "tests/pack/archive/packer_run_fixture.h"
#include "tests/support/packed_file_check_fixture.h"

namespace pack::archive {
namespace {

using platform::MemoryHost;
using platform::MemoryOp;
using testing::check_packed_file;
using testing::PackedFileCheck;
using testing::run_pack;
using testing::RunResult;

// Every sweep stops long before this; a fault that keeps firing is a fault of the sweep.
constexpr std::uint32_t kMaxCalls = 3000;

// The count of the last line "%8d file(s) packed.", or -1 when there is none.
int shown_count(const std::string& out) {
  const std::string tail = " file(s) packed.\r\n";
  if (out.size() < tail.size() + 8 || !out.ends_with(tail)) return -1;
  return std::stoi(out.substr(out.size() - tail.size() - 8, 8));
}

std::string text_content(int seed, std::size_t size) {
  std::string s;
  while (s.size() < size) s += "row " + std::to_string(seed * 131 + s.size() % 89) + " text\r\n";
  s.resize(size);
  return s;
}

// --- the faults ----------------------------------------------------------------------------

enum class Fault { read_error, write_error, short_write, no_memory };

struct FaultRow {
  Fault fault;
  MemoryOp op;        // the operation whose calls are counted
  const char* label;
  const char* shown;  // the message the fault must produce (the other allowed: below)
};

// fault, counted operation, label, message identifier
constexpr FaultRow FAULTS[] = {
    {Fault::read_error, MemoryOp::read, "read error", "SYS0030"},
    {Fault::write_error, MemoryOp::write, "write error", "SYS0029"},
    {Fault::short_write, MemoryOp::write, "short write", "SYS0112"},
    {Fault::no_memory, MemoryOp::allocate, "allocation failure", "SYS0008"},
};

void arm(MemoryHost& memory, const FaultRow& row, std::uint32_t nth) {
  switch (row.fault) {
    case Fault::read_error: memory.fail_read(nth, platform::kCannotRead); break;
    case Fault::write_error: memory.fail_write(nth, platform::kCannotWrite); break;
    case Fault::short_write: memory.short_write(nth, nth % 3); break;
    case Fault::no_memory: memory.fail_allocation(nth); break;
  }
}

// The message of the fault is on standard error. The engine reports work areas it could
// not get as 2, which is shown as that system message.
bool shows_fault(const RunResult& r, const FaultRow& row) {
  if (r.err.find(row.shown) != std::string::npos) return true;
  return row.fault == Fault::no_memory && r.err.find("SYS0002") != std::string::npos;
}

// --- the runs ------------------------------------------------------------------------------

struct Source {
  std::string path;
  std::string name;
  std::string content;
};

const std::vector<Source>& sources() {
  static const std::vector<Source> list = {
      {"C:\\SRC\\A.TXT", "A.TXT", text_content(1, 300)},
      {"C:\\SRC\\B.TXT", "B.TXT", text_content(2, 30000)},  // more than one block, and EAs
      {"C:\\SRC\\C.TXT", "C.TXT", "xy"},
  };
  return list;
}

const char* const kOldBytes = "the destination's old bytes";

enum class Layout { one_file, into_one_file, list, add, remove };

struct Scenario {
  Layout layout;
  const char* label;
  std::vector<std::string> args;
  std::string destination;  // the path the rules are about
};

// A sound packed file of the three sources, for /A and /R.
std::string three_members() {
  MemoryHost memory;
  for (const Source& s : sources()) memory.put_file(s.path, s.content);
  memory.make_folder("C:\\OUT");
  run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\OUT\\OLD.PAK"});
  return memory.file_content("C:\\OUT\\OLD.PAK");
}

void prepare(MemoryHost& memory, const Scenario& scenario) {
  for (const Source& s : sources()) memory.put_file(s.path, s.content);
  memory.add_extended_attribute("C:\\SRC\\B.TXT", "NOTE", "kept with the member");
  memory.put_file("C:\\LIST.TXT", "C:\\SRC\\A.TXT\r\nC:\\SRC\\B.TXT\r\nC:\\SRC\\C.TXT\r\n");
  memory.make_folder("C:\\OUT");
  if (scenario.layout == Layout::add || scenario.layout == Layout::remove) {
    static const std::string old = three_members();
    memory.put_file(scenario.destination, old);
    memory.put_file("C:\\NEW.TXT", text_content(3, 5000));
  } else {
    memory.put_file(scenario.destination, kOldBytes);
  }
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> list = {
      {Layout::one_file, "one file", {"C:\\SRC\\B.TXT", "C:\\OUT\\B.PAK"}, "C:\\OUT\\B.PAK"},
      {Layout::into_one_file, "into one file", {"C:\\SRC\\*.TXT", "C:\\OUT\\ALL"},
       "C:\\OUT\\ALL"},
      {Layout::list, "list", {"C:\\LIST.TXT", "C:\\OUT\\ALL", "/L"}, "C:\\OUT\\ALL"},
      {Layout::add, "add", {"C:\\NEW.TXT", "C:\\OUT\\OLD.PAK", "/A"}, "C:\\OUT\\OLD.PAK"},
      {Layout::remove, "remove", {"B.TXT", "C:\\OUT\\OLD.PAK", "/R"}, "C:\\OUT\\OLD.PAK"},
  };
  return list;
}

struct Clean {
  RunResult result;
  std::string destination;
  std::vector<std::string> out_folder;
};

Clean clean_run(const Scenario& scenario) {
  MemoryHost memory;
  prepare(memory, scenario);
  Clean clean;
  clean.result = run_pack(memory, scenario.args);
  clean.destination = memory.file_content(scenario.destination);
  clean.out_folder = memory.list_folder("C:\\OUT");
  return clean;
}

// The members of a shared destination are the sources in order, with at most one left out
// (allow_gap) or a prefix of them.
void expect_source_members(const PackedFileCheck& check, bool allow_gap) {
  std::size_t next = 0;
  bool gap = false;
  for (const testing::CheckedMember& m : check.members) {
    while (next < sources().size() && sources()[next].name != m.name) {
      ++next;
      EXPECT_TRUE(allow_gap && !gap) << "more than one member missing before " << m.name;
      gap = true;
    }
    ASSERT_LT(next, sources().size()) << "an unknown or repeated member " << m.name;
    EXPECT_EQ(m.bytes, sources()[next].content) << m.name;
    ++next;
  }
  if (allow_gap && !gap) {
    EXPECT_EQ(check.members.size() + 1, sources().size()) << "no member was left out";
  }
}

void check_shared(const Scenario& scenario, MemoryHost& memory, const RunResult& r,
                  const FaultRow& row) {
  const int count = shown_count(r.out);
  ASSERT_TRUE(memory.file_exists(scenario.destination)) << "the old packed file was deleted";
  const std::string after = memory.file_content(scenario.destination);
  if (after == kOldBytes) {
    // A run that put no member in place leaves the old file alone.
    EXPECT_TRUE(count == 0 || count == -1) << r.out;
    return;
  }
  const PackedFileCheck check = check_packed_file(after);
  ASSERT_TRUE(check.sound) << "a damaged packed file: " << check.problem;
  ASSERT_FALSE(check.members.empty()) << "a packed file without members was kept";
  // A run that went on (2) lost exactly the member that failed; one that stopped (4) has
  // the members before the failure, and at most all of them when a link write failed.
  expect_source_members(check, r.status == 2);
  EXPECT_EQ(count, static_cast<int>(check.members.size())) << r.out;
  EXPECT_EQ(memory.file_attributes(scenario.destination), 0);
  if (row.fault == Fault::short_write) {
    EXPECT_EQ(r.status, 4);
  }
}

void check_outcome(const Scenario& scenario, const Clean& clean, MemoryHost& memory,
                   const RunResult& r, const FaultRow& row) {
  EXPECT_EQ(memory.open_file_count(), 0u);
  EXPECT_EQ(memory.open_search_count(), 0u);
  EXPECT_EQ(memory.live_allocation_count(), 0u);
  const bool exists = memory.file_exists(scenario.destination);
  const std::string after = memory.file_content(scenario.destination);

  // A fault with no bearing on the result (a message buffer that could not grow falls back
  // to a fixed one) leaves everything as the clean run does.
  if (r.status == 0) {
    EXPECT_EQ(after, clean.destination) << "a run that reports success differs from the clean run";
    EXPECT_EQ(r.out, clean.result.out);
    return;
  }
  EXPECT_TRUE(r.status == 2 || r.status == 4) << r.status;
  EXPECT_TRUE(shows_fault(r, row)) << r.err;
  if (row.fault == Fault::short_write) {
    EXPECT_EQ(r.status, 4) << r.err;
  }

  // No replacement file is left beside the destination.
  EXPECT_EQ(memory.list_folder("C:\\OUT"), clean.out_folder);
  switch (scenario.layout) {
    case Layout::one_file:
      // The member failed: the packed file that was there is kept as it was.
      EXPECT_TRUE(exists) << "the old packed file was deleted";
      EXPECT_EQ(after, kOldBytes) << "the old packed file changed";
      EXPECT_TRUE(shown_count(r.out) == 0 || shown_count(r.out) == -1) << r.out;
      break;
    case Layout::into_one_file:
    case Layout::list:
      check_shared(scenario, memory, r, row);
      break;
    case Layout::add:
    case Layout::remove: {
      static const std::string old = three_members();
      EXPECT_TRUE(exists) << "an /A or /R destination was deleted";
      EXPECT_EQ(after, old) << "the packed file changed after a failure";
      EXPECT_EQ(shown_count(r.out), -1) << "/A and /R never show the count line";
      break;
    }
  }
}

void sweep(const Scenario& scenario, const FaultRow& row) {
  const Clean clean = clean_run(scenario);
  ASSERT_EQ(clean.result.status, 0) << clean.result.err;
  std::uint32_t nth = 1;
  for (; nth < kMaxCalls; ++nth) {
    SCOPED_TRACE(std::string(scenario.label) + ": " + row.label + " at call " +
                 std::to_string(nth));
    MemoryHost memory;
    prepare(memory, scenario);
    arm(memory, row, nth);
    const RunResult r = run_pack(memory, scenario.args);
    if (!memory.fault_fired()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(memory.file_content(scenario.destination), clean.destination);
      break;
    }
    check_outcome(scenario, clean, memory, r, row);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_LT(nth, kMaxCalls) << "the fault kept firing";
  EXPECT_GT(nth, 1u) << "the run made no call of this kind";
}

// The layout, and the threads the run packs with: with more than one, the sources are read
// ahead and the counted calls include those reads and the areas of the streams read ahead,
// whose failures must change nothing.
class FaultSweep : public ::testing::TestWithParam<std::tuple<int, unsigned>> {};

TEST_P(FaultSweep, EveryFaultEndsWithTheRightStatusAndARolledBackDestination) {
  const Scenario& scenario = scenarios()[static_cast<std::size_t>(std::get<0>(GetParam()))];
  const testing::PackingThreads threads(std::get<1>(GetParam()));
  for (const FaultRow& row : FAULTS) {
    sweep(scenario, row);
    if (HasFailure()) return;
  }
}

std::string layout_name(const ::testing::TestParamInfo<std::tuple<int, unsigned>>& info) {
  static const char* const kNames[] = {"OneFile", "IntoOneFile", "List", "Add", "Remove"};
  const unsigned threads = std::get<1>(info.param);
  return std::string(kNames[std::get<0>(info.param)]) + "On" + std::to_string(threads) +
         (threads == 1 ? "Thread" : "Threads");
}

INSTANTIATE_TEST_SUITE_P(Layouts, FaultSweep,
                         ::testing::Combine(::testing::Range(0, 5), ::testing::Values(1u)),
                         layout_name);
// The layouts of several sources, which read ahead with more threads.
INSTANTIATE_TEST_SUITE_P(SeveralSources, FaultSweep,
                         ::testing::Combine(::testing::Values(1, 2), ::testing::Values(4u)),
                         layout_name);

// The clean runs themselves: what every sweep compares against.
TEST(FaultSweepBaseline, CleanRunsWriteWhatTheSweepsExpect) {
  for (const Scenario& scenario : scenarios()) {
    SCOPED_TRACE(scenario.label);
    const Clean clean = clean_run(scenario);
    EXPECT_EQ(clean.result.status, 0) << clean.result.err;
    const PackedFileCheck check = check_packed_file(clean.destination);
    ASSERT_TRUE(check.sound) << check.problem;
    std::vector<std::string> names;
    for (const testing::CheckedMember& m : check.members) names.push_back(m.name);
    switch (scenario.layout) {
      case Layout::one_file:
        EXPECT_EQ(names, (std::vector<std::string>{"B.TXT"}));
        break;
      case Layout::into_one_file:
      case Layout::list:
        EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
        ASSERT_EQ(check.members.size(), 3u);
        EXPECT_EQ(check.members[1].eas.size(), 1u);
        EXPECT_EQ(shown_count(clean.result.out), 3);
        break;
      case Layout::add:
        EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT", "NEW.TXT"}));
        break;
      case Layout::remove:
        EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "C.TXT"}));
        break;
    }
  }
}

}  // namespace
}  // namespace pack::archive
