// Power cuts: a run of pack is cut off after every step of the in-memory host's file
// service in turn (every call, and the three steps of a commit: the sync of the new file,
// its rename, the sync of the folder), and the disk then loses what was not durable in
// each of three ways: nothing (everything written had reached it), everything unsynced
// (names and contents as the last syncs left them), or unsynced contents alone (names
// written ahead of the data). After every cut the destination must be byte for byte the
// old file, or the new one that the run without a cut writes, which is sound (every
// member decodes); a destination that did not exist is absent or that new one. Nothing but
// a stray hidden replacement may be left beside it. A run that was not cut leaves the new
// file durable: a cut after its end loses nothing of it. The runs of several sources are
// cut on one thread and on four, where the sources are read ahead.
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
using platform::PowerLoss;
using testing::check_packed_file;
using testing::run_pack;
using testing::RunResult;

// Every sweep ends long before this.
constexpr std::uint64_t kMaxSteps = 5000;

std::string text_content(int seed, std::size_t size) {
  std::string s;
  while (s.size() < size) s += "row " + std::to_string(seed * 977 + s.size() % 83) + " of it\r\n";
  s.resize(size);
  return s;
}

struct Scenario {
  const char* label;
  std::vector<std::string> args;
  bool existed;  // the destination is there before the run
};

constexpr const char* kDestination = "C:\\OUT\\DEST.PAK";

std::string old_packed_file() {
  MemoryHost memory;
  memory.put_file("C:\\S\\FIRST.TXT", text_content(7, 2500));
  memory.put_file("C:\\S\\SECOND.TXT", text_content(8, 26000));  // more than one block
  memory.put_file("C:\\S\\THIRD.TXT", "short");
  run_pack(memory, {"C:\\S\\*.TXT", "C:\\OLD.PAK"});
  return memory.file_content("C:\\OLD.PAK");
}

void prepare(MemoryHost& memory, const Scenario& scenario) {
  memory.put_file("C:\\SRC\\A.TXT", text_content(1, 400));
  memory.put_file("C:\\SRC\\B.TXT", text_content(2, 30000));
  memory.put_file("C:\\SRC\\C.TXT", "xy");
  memory.add_extended_attribute("C:\\SRC\\B.TXT", "NOTE", "with the member");
  memory.put_file("C:\\LIST.TXT", "C:\\SRC\\A.TXT\r\nC:\\SRC\\B.TXT\r\nC:\\SRC\\C.TXT\r\n");
  memory.make_folder("C:\\OUT");
  if (scenario.existed) {
    static const std::string old = old_packed_file();
    memory.put_file(kDestination, old);
  }
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> list = {
      {"one file over an existing one", {"C:\\SRC\\B.TXT", kDestination}, true},
      {"one new file", {"C:\\SRC\\B.TXT", kDestination}, false},
      {"several files into one", {"C:\\SRC\\*.TXT", kDestination}, true},
      {"a list", {"C:\\LIST.TXT", kDestination, "/L"}, true},
      {"add", {"C:\\SRC\\A.TXT", kDestination, "/A"}, true},
      {"remove", {"SECOND.TXT", kDestination, "/R"}, true},
  };
  return list;
}

struct Loss {
  PowerLoss loss;
  const char* label;
};

constexpr Loss kLosses[] = {
    {PowerLoss::nothing_lost, "nothing lost"},
    {PowerLoss::unsynced_lost, "unsynced names and contents lost"},
    {PowerLoss::contents_lost, "unsynced contents lost"},
};

// What a run leaves in C:\OUT may be: the destination, and stray hidden replacements.
void expect_nothing_else(const MemoryHost& memory) {
  for (const std::string& name : memory.list_folder("C:\\OUT")) {
    EXPECT_TRUE(name == "DEST.PAK" || name.rfind(".pack-", 0) == 0) << name;
  }
}

void sweep(const Scenario& scenario, const Loss& loss) {
  std::string old;
  std::string clean;
  {
    MemoryHost memory;
    prepare(memory, scenario);
    old = memory.file_content(kDestination);
    const RunResult r = run_pack(memory, scenario.args);
    ASSERT_EQ(r.status, 0) << r.err;
    clean = memory.file_content(kDestination);
    ASSERT_TRUE(testing::is_sound_packed_file(clean));
    ASSERT_NE(clean, old);
  }
  unsigned kept_old = 0;
  unsigned got_new = 0;
  for (std::uint64_t steps = 0; steps < kMaxSteps; ++steps) {
    SCOPED_TRACE(std::string(scenario.label) + ", " + loss.label + ": cut after step " +
                 std::to_string(steps));
    MemoryHost memory;
    prepare(memory, scenario);
    memory.cut_power_after(steps, loss.loss);
    const RunResult r = run_pack(memory, scenario.args);
    if (!memory.power_was_cut()) {
      // The run ended first: its result is in place, and durable.
      EXPECT_EQ(r.status, 0) << r.err;
      memory.cut_power_now(loss.loss);
      EXPECT_EQ(memory.file_content(kDestination), clean);
      EXPECT_EQ(memory.list_folder("C:\\OUT"), std::vector<std::string>{"DEST.PAK"});
      EXPECT_GT(kept_old, 0u) << "no cut left the old file";
      EXPECT_GT(got_new, 0u) << "no cut came after the new file was in place";
      return;
    }
    const bool exists = memory.file_exists(kDestination);
    const std::string after = memory.file_content(kDestination);
    if (!exists) {
      EXPECT_FALSE(scenario.existed) << "the old packed file is gone";
      ++kept_old;
    } else if (scenario.existed && after == old) {
      ++kept_old;
    } else {
      EXPECT_TRUE(after == clean) << "neither the old packed file nor the new one: "
                                  << check_packed_file(after).problem;
      ++got_new;
    }
    expect_nothing_else(memory);
    if (::testing::Test::HasFailure()) return;
  }
  FAIL() << "the run never ended";
}

// The scenario, and the threads the run packs with: with more than one, the sources are
// read ahead, in an order of host calls that is the same for every run.
class PowerCut : public ::testing::TestWithParam<std::tuple<int, unsigned>> {};

TEST_P(PowerCut, TheDestinationIsItsOldSelfOrItsNewOneAfterEveryCut) {
  const Scenario& scenario = scenarios()[static_cast<std::size_t>(std::get<0>(GetParam()))];
  const testing::PackingThreads threads(std::get<1>(GetParam()));
  for (const Loss& loss : kLosses) {
    sweep(scenario, loss);
    if (HasFailure()) return;
  }
}

std::string scenario_name(const ::testing::TestParamInfo<std::tuple<int, unsigned>>& info) {
  static const char* const kNames[] = {"OneFileOverAnOldOne", "OneNewFile", "IntoOneFile",
                                       "List", "Add", "Remove"};
  const unsigned threads = std::get<1>(info.param);
  return std::string(kNames[std::get<0>(info.param)]) + "On" + std::to_string(threads) +
         (threads == 1 ? "Thread" : "Threads");
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCut,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Values(1u)),
                         scenario_name);
// The runs of several sources, which read ahead with more threads.
INSTANTIATE_TEST_SUITE_P(SeveralSources, PowerCut,
                         ::testing::Combine(::testing::Values(2, 3), ::testing::Values(4u)),
                         scenario_name);

// The model itself: what each way of losing keeps of a file written without a sync, and of
// a commit cut between its steps.
TEST(PowerCutModel, WhatIsNotDurableIsLostAsTheLossSays) {
  for (const Loss& loss : kLosses) {
    SCOPED_TRACE(loss.label);
    MemoryHost memory;
    memory.put_file("C:\\OLD.TXT", "durable");
    platform::FileService* files = memory.services().files;
    platform::FileHandle handle = 0;
    const platform::OpenMode create{platform::IfExists::fail, platform::IfMissing::create,
                                    platform::Access::write,
                                    platform::Sharing::others_may_nothing, false};
    ASSERT_EQ(files->open_file("C:\\NEW.TXT", create, &handle), platform::kOk);
    std::uint32_t written = 0;
    ASSERT_EQ(files->write_file(handle, "written", 7, &written), platform::kOk);
    files->close_file(handle);
    memory.cut_power_now(loss.loss);
    EXPECT_EQ(memory.file_content("C:\\OLD.TXT"), "durable");
    switch (loss.loss) {
      case PowerLoss::nothing_lost:
        EXPECT_EQ(memory.file_content("C:\\NEW.TXT"), "written");
        break;
      case PowerLoss::unsynced_lost:
        EXPECT_FALSE(memory.file_exists("C:\\NEW.TXT"));
        break;
      case PowerLoss::contents_lost:
        EXPECT_TRUE(memory.file_exists("C:\\NEW.TXT"));
        EXPECT_EQ(memory.file_content("C:\\NEW.TXT"), "");
        break;
    }
    // Once off, the file service does nothing.
    EXPECT_EQ(files->open_file("C:\\OTHER.TXT", create, &handle), platform::kNotReady);
    EXPECT_FALSE(memory.file_exists("C:\\OTHER.TXT"));
  }
  // A commit cut after the rename, before the folder is synced: the rename is lost with
  // the folder's unsynced entries, but the new file's bytes were synced before it.
  for (const std::uint64_t cut : {1u, 2u, 3u}) {
    for (const Loss& loss : kLosses) {
      SCOPED_TRACE(std::string(loss.label) + ", commit cut after its step " + std::to_string(cut));
      MemoryHost memory;
      memory.put_file("C:\\DEST", "old");
      platform::FileService* files = memory.services().files;
      char temp[260] = {};
      platform::FileHandle handle = 0;
      ASSERT_EQ(files->create_replacement("C:\\DEST", temp, sizeof temp, &handle), platform::kOk);
      std::uint32_t written = 0;
      ASSERT_EQ(files->write_file(handle, "new", 3, &written), platform::kOk);
      memory.cut_power_after(memory.power_steps() + cut, loss.loss);
      files->commit_replacement(handle, temp, "C:\\DEST", platform::CommitKind::replace);
      ASSERT_EQ(memory.power_was_cut(), cut < 3);
      memory.cut_power_now(loss.loss);
      const std::string after = memory.file_content("C:\\DEST");
      const bool renamed = cut >= 2 && loss.loss != PowerLoss::unsynced_lost;
      EXPECT_EQ(after, cut == 3 || renamed ? "new" : "old");
    }
  }
}

}  // namespace
}  // namespace pack::archive
