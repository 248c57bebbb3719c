// SIGTERM, SIGHUP and SIGQUIT delivered to the real pack while it changes an existing
// packed file (packing a file over it, /A, /R): the run ends at once, the replacement it was
// writing is removed, the packed file is byte for byte what it was, and the process ends by
// that signal's default action.
//
// The signal goes as soon as the hidden replacement appears beside the packed file: from
// then until the replacement takes the packed file's place the run must be undone by the
// signal. The jobs are large enough to take a while; a run so fast that it finishes before
// the signal lands is tried again with a larger job. Every run has a deadline.
#include <signal.h>
#include <string.h>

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
#include "tests/support/packed_file_build_fixture.h"
#include "tests/support/packed_file_check_fixture.h"

namespace pack::archive {
namespace {

namespace fs = std::filesystem;
using testing::write_whole_file;
using testing::read_whole_file;
using testing::names_in;
using testing::ScratchFolder;

bool replacement_present(const fs::path& folder) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind(".pack-", 0) == 0) return true;
  }
  return false;
}

enum class Job { pack_over, add, remove };

struct Setup {
  std::vector<std::string> arguments;
  std::string old;  // the packed file before the run
};

// The drive's files for one job of about `size` bytes of work.
Setup prepare(const fs::path& drive, Job job, std::size_t size) {
  const std::string small = testing::word_text(3000, 9);
  Setup setup;
  switch (job) {
    case Job::pack_over:
    case Job::add:
      write_whole_file(drive / "BIG.TXT", testing::word_text(size, 5));
      setup.old = testing::build_packed_file(
          {{"FIRST.TXT", small, "", false, 0x2821, 0x5000}, {"SECOND.TXT", "two", "", false, 0x2821, 0x5000}},
          {0xFFFD, testing::StreamForm::compressed, 0});
      setup.arguments = {"C:\\BIG.TXT", "C:\\OLD.PAK"};
      if (job == Job::add) setup.arguments.push_back("/A");
      break;
    case Job::remove:
      // Removing the first member moves everything behind it: a large stored member.
      setup.old = testing::build_packed_file(
          {{"FIRST.TXT", small, "", false, 0x2821, 0x5000},
           {"HUGE.BIN", testing::noise_bytes(size, 4), "", false, 0x2821, 0x5000},
           {"LAST.TXT", "last", "", false, 0x2821, 0x5000}},
          {0xFFFD, testing::StreamForm::stored, 0});
      setup.arguments = {"FIRST.TXT", "C:\\OLD.PAK", "/R"};
      break;
  }
  write_whole_file(drive / "OLD.PAK", setup.old);
  return setup;
}

struct Attempt {
  testing::ChildRun run;
  bool signalled = false;  // the signal was sent
  bool changed = false;    // the packed file is not what it was
  std::vector<std::string> left;
};

Attempt signal_during(Job job, int signal_number, std::size_t size) {
  Attempt attempt;
  ScratchFolder scratch("kurv-signal");
  const fs::path drive = scratch.root / "c";
  fs::create_directories(drive);
  const Setup setup = prepare(drive, job, size);
  attempt.run = testing::run_child(
      KURV_PACK_BIN, setup.arguments, drive.string(),
      {"KURV_DRIVES=C=" + drive.string(), "LC_ALL=C"}, std::chrono::seconds(120),
      [&](pid_t child, const std::string&) {
        if (attempt.signalled || !replacement_present(drive)) return;
        kill(child, signal_number);
        attempt.signalled = true;
      });
  attempt.changed = read_whole_file(drive / "OLD.PAK") != setup.old;
  attempt.left = names_in(drive);
  return attempt;
}

void expect_undone(Job job, const char* label) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(std::string(label) + ", " + strsignal(signal_number));
    std::size_t size = std::size_t{8} << 20;
    Attempt attempt;
    for (int tries = 0; tries < 4; ++tries, size *= 2) {
      attempt = signal_during(job, signal_number, size);
      ASSERT_FALSE(attempt.run.timed_out) << "pack did not end in time";
      // The run was faster than the signal: it finished, and rightly so. Try a larger job.
      if (!attempt.signalled || (attempt.run.signal == 0 && attempt.run.status == 0)) continue;
      break;
    }
    ASSERT_TRUE(attempt.signalled) << "the replacement was never seen: " << attempt.run.err;
    EXPECT_EQ(attempt.run.signal, signal_number)
        << "exit status " << attempt.run.status << ": " << attempt.run.err;
    EXPECT_FALSE(attempt.changed) << "the packed file changed";
    const std::vector<std::string> expected =
        job == Job::remove ? std::vector<std::string>{"OLD.PAK"}
                           : std::vector<std::string>{"BIG.TXT", "OLD.PAK"};
    EXPECT_EQ(attempt.left, expected) << "a replacement was left";
  }
}

TEST(PackSignals, PackingOverAPackedFileIsUndone) { expect_undone(Job::pack_over, "pack"); }
TEST(PackSignals, AddingIsUndone) { expect_undone(Job::add, "/A"); }
TEST(PackSignals, RemovingIsUndone) { expect_undone(Job::remove, "/R"); }

}  // namespace
}  // namespace pack::archive
