// Running the real programs as child processes with a deadline: standard output read as it
// comes (so that a test can act on what a run has echoed), standard error collected, a
// signal sent on demand, and a kill when the deadline passes, so that no test can hang; and
// the scratch folders and whole-file reads and writes those tests share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pack::archive::testing {

struct ChildRun {
  int status = -1;        // exit status, or -1 when the child did not exit normally
  int signal = 0;         // the signal that ended the child, 0 when it exited
  bool timed_out = false; // killed at the deadline
  std::string out;
  std::string err;
};

// Runs program with arguments in folder cwd with the environment variables env added
// ("NAME=value"). While the child runs, watch(child, standard output so far) is called after
// every piece of output and at least every few milliseconds; it may send the child a
// signal. The child is killed after deadline. It dumps no core.
ChildRun run_child(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& cwd, const std::vector<std::string>& env,
                   std::chrono::milliseconds deadline,
                   const std::function<void(pid_t child, const std::string& out)>& watch = {});

// Bytes that do not compress (a fixed pseudo-random sequence from seed).
std::string noise_bytes(std::size_t size, unsigned seed);
// Text made of a few hundred words: it compresses, but the matcher has work to do.
std::string word_text(std::size_t size, unsigned seed);

// A fresh folder under /tmp named from prefix ("/tmp/PREFIX-XXXXXX"), removed with all it
// holds at the end of the scope; root is empty when none could be made.
struct ScratchFolder {
  explicit ScratchFolder(const char* prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::filesystem::path root;
};

void write_whole_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_whole_file(const std::filesystem::path& path);
// The names of the entries of folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace pack::archive::testing
