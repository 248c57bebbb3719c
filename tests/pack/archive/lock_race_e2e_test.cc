// Two real pack processes on one packed file lose no update. The first run is held between
// its open of the packed file and its lock (a library preloaded into it waits before its
// first write lock), while a second run changes the same packed file and ends; then the
// first goes on. It locks the file it opened, which is nameless by then (the second run's
// replacement has taken its name), sees that the path names another file, and opens the
// path again. Every run that reports success has its change in the final file.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/pack/archive/child_process_fixture.h"
#include "tests/support/packed_file_build_fixture.h"
#include "tests/support/packed_file_check_fixture.h"

namespace pack::archive {
namespace {

namespace fs = std::filesystem;
using testing::write_whole_file;
using testing::read_whole_file;
using testing::names_in;
using testing::ScratchFolder;

std::vector<std::string> member_names(const std::string& file) {
  const testing::PackedFileCheck check = testing::check_packed_file(file);
  EXPECT_TRUE(check.sound) << check.problem;
  std::vector<std::string> names;
  for (const testing::CheckedMember& m : check.members) names.push_back(m.name);
  return names;
}

TEST(LockRace, ARunHeldBetweenItsOpenAndItsLockLosesNoUpdate) {
  struct Case {
    const char* label;
    std::vector<std::string> held;
    std::vector<std::string> between;
    std::vector<std::string> members;
  };
  const std::vector<Case> cases = {
      {"/A against /R", {"C:\\NEW.TXT", "C:\\P.PAK", "/A"}, {"SECOND.TXT", "C:\\P.PAK", "/R"},
       {"FIRST.TXT", "THIRD.TXT", "NEW.TXT"}},
      {"/R against /R", {"FIRST.TXT", "C:\\P.PAK", "/R"}, {"SECOND.TXT", "C:\\P.PAK", "/R"},
       {"THIRD.TXT"}},
      {"/R against /A", {"FIRST.TXT", "C:\\P.PAK", "/R"}, {"C:\\TWO.TXT", "C:\\P.PAK", "/A"},
       {"SECOND.TXT", "THIRD.TXT", "TWO.TXT"}},
  };
  const std::string start = testing::build_packed_file(
      {{"FIRST.TXT", testing::word_text(20000, 1), "", false, 0x2821, 0x5000},
       {"SECOND.TXT", testing::word_text(10000, 2), "", false, 0x2821, 0x5000},
       {"THIRD.TXT", testing::word_text(5000, 3), "", false, 0x2821, 0x5000}},
      {0xFFFD, testing::StreamForm::compressed, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchFolder scratch("kurv-race");
    const fs::path drive = scratch.root / "c";
    const fs::path hold = scratch.root / "hold";
    fs::create_directories(drive);
    fs::create_directories(hold);
    write_whole_file(drive / "P.PAK", start);
    write_whole_file(drive / "NEW.TXT", "added by the held run");
    write_whole_file(drive / "TWO.TXT", "added by the run in between");
    const std::vector<std::string> env = {"KURV_DRIVES=C=" + drive.string(), "LC_ALL=C"};
    std::vector<std::string> held_env = env;
    held_env.push_back(std::string("LD_PRELOAD=") + KURV_LOCK_HOLD_PRELOAD);
    held_env.push_back("KURV_HOLD_LOCK=" + hold.string());
    held_env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");

    testing::ChildRun between;
    bool between_ran = false;
    const testing::ChildRun held = testing::run_child(
        KURV_PACK_BIN, c.held, drive.string(), held_env, std::chrono::seconds(120),
        [&](pid_t, const std::string&) {
          if (between_ran || !fs::exists(hold / "held")) return;
          between = testing::run_child(KURV_PACK_BIN, c.between, drive.string(), env,
                                       std::chrono::seconds(60));
          between_ran = true;
          write_whole_file(hold / "go", "");
        });
    ASSERT_TRUE(between_ran) << "the first run was never held at its lock: " << held.err;
    ASSERT_FALSE(held.timed_out);
    ASSERT_FALSE(between.timed_out);
    EXPECT_EQ(between.status, 0) << between.err;
    EXPECT_EQ(held.status, 0) << held.err;
    EXPECT_EQ(member_names(read_whole_file(drive / "P.PAK")), c.members);
    EXPECT_EQ(names_in(drive), (std::vector<std::string>{"NEW.TXT", "P.PAK", "TWO.TXT"}));
  }
}

}  // namespace
}  // namespace pack::archive
