// Ctrl+C delivered to the real pack while it packs the second of five files into one packed
// file. The member in progress is completed, the file is finished with the trailer 2, "^C"
// is shown, no count line follows, and the exit status is 3.
//
// pack echoes each source's path just before it packs it; an interrupt that arrives between
// that echo and the start of the member rightly stops the run before the member. So the
// test waits for the echo of the second source and then for the packed file, which pack
// writes in a hidden replacement beside its final name, to grow past the end of the first
// member: the second member is in progress then, and the interrupt goes. The sources are
// large enough that packing one takes a good while; when a run is so fast that the second
// member is done before the interrupt lands, the files are made larger and the run is tried
// again; so is a run where the interrupt came only after the third source was echoed (pack
// then rightly stops before the third member, but that is not the case shown here). The run packs on one thread, one source at a time, so that the
// second member is written while it is coded; runs that read sources ahead on several
// threads are interrupted in sources_ahead_e2e_test. Every run has a deadline.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/pack/archive/child_process_fixture.h"
#include "tests/support/packed_file_check_fixture.h"

namespace pack::archive {
namespace {

namespace fs = std::filesystem;
using testing::write_whole_file;
using testing::read_whole_file;
using testing::ScratchFolder;
using testing::check_packed_file;
using testing::PackedFileCheck;

const char* const kNames[5] = {"F1.TXT", "F2.TXT", "F3.TXT", "F4.TXT", "F5.TXT"};

// The size of the replacement that pack writes in folder (a hidden ".pack-" file); false
// when there is none.
bool replacement_size(const fs::path& folder, std::uintmax_t* size) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind(".pack-", 0) != 0) continue;
    *size = fs::file_size(entry.path(), error);
    return !error;
  }
  return false;
}

struct Attempt {
  testing::ChildRun run;
  bool interrupted = false;  // the interrupt was sent
  std::string packed;
  bool replacement_left = false;  // a hidden replacement was left beside the packed file
  std::vector<std::string> contents;
};

Attempt interrupt_second_member(std::size_t file_size) {
  Attempt attempt;
  ScratchFolder scratch("kurv-interrupt");
  const fs::path drive = scratch.root / "c";
  fs::create_directories(drive / "SRC");
  for (unsigned i = 0; i < 5; ++i) {
    attempt.contents.push_back(testing::word_text(file_size, i + 1));
    write_whole_file(drive / "SRC" / kNames[i], attempt.contents.back());
  }
  const std::string second_echo = std::string("C:\\SRC\\") + kNames[1] + "\r\n";
  const fs::path packed = drive / "ALL.PAK";
  std::uintmax_t first_end = 0;  // the packed file's size when the second echo came
  bool echoed = false;
  attempt.run = testing::run_child(
      KURV_PACK_BIN, {"C:\\SRC\\*.TXT", "C:\\ALL.PAK"}, drive.string(),
      {"KURV_DRIVES=C=" + drive.string(), "LC_ALL=C", "PACK_THREADS=1"},
      std::chrono::seconds(120),
      [&](pid_t child, const std::string& out) {
        if (attempt.interrupted) return;
        std::uintmax_t size = 0;
        const bool found = replacement_size(drive, &size);
        if (!echoed && out.find(second_echo) != std::string::npos) {
          echoed = true;
          first_end = found ? size : 0;
          return;
        }
        // More than a member header past the first member: the second one's data is coming.
        if (echoed && found && size > first_end + 512) {
          kill(child, SIGINT);
          attempt.interrupted = true;
        }
      });
  attempt.packed = read_whole_file(packed);
  std::uintmax_t left = 0;
  attempt.replacement_left = replacement_size(drive, &left);
  return attempt;
}

TEST(PackInterrupt, CtrlCDuringTheSecondOfFiveFilesCompletesItAndStops) {
  std::size_t file_size = std::size_t{2} << 20;
  Attempt attempt;
  PackedFileCheck check;
  for (int tries = 0; tries < 4; ++tries, file_size *= 2) {
    attempt = interrupt_second_member(file_size);
    ASSERT_FALSE(attempt.run.timed_out) << "pack did not end in time";
    if (!attempt.interrupted) continue;  // the run ended before the second member grew
    check = check_packed_file(attempt.packed);
    // The interrupt landed while the second member was packed: done. Otherwise the run was
    // faster than the signal; try again with larger files.
    const bool third_echoed = attempt.run.out.find(kNames[2]) != std::string::npos;
    if (check.sound && check.trailer == 2 && !third_echoed) break;
    if (check.sound && check.trailer == 2) continue;  // stopped before the third member
    if (!check.sound || check.trailer < 2) break;  // a fault, not a timing miss
  }
  ASSERT_TRUE(attempt.interrupted) << "the second member was never seen in progress: "
                                   << attempt.run.out;
  const testing::ChildRun& run = attempt.run;
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.out.find("^C\r\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("file(s) packed."), std::string::npos) << "no count line after Ctrl+C";
  // The echo of the third source never comes: the run stopped after the second member.
  EXPECT_EQ(run.out.find(kNames[2]), std::string::npos) << run.out;
  ASSERT_TRUE(check.sound) << check.problem;
  EXPECT_EQ(check.trailer, 2u);
  ASSERT_EQ(check.members.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(check.members[i].name, kNames[i]);
    EXPECT_TRUE(check.members[i].bytes == attempt.contents[i]) << "member " << i + 1 << " differs";
  }
  EXPECT_EQ(check.members[1].next, 0u) << "the chain ends at the second member";
  EXPECT_FALSE(attempt.replacement_left) << "the replacement is in place, not beside it";
}

}  // namespace
}  // namespace pack::archive
