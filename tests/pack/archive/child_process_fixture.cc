/*
 * Starts a program with fork and exec, collects its two output streams through pipes until both
 * end or the deadline passes, then reaps it and turns its wait status into a ChildRun. One poll
 * loop serves both pipes, so a child that fills one while the other is idle does not block. The
 * remaining helpers make repeatable test data from a seeded generator and handle scratch folders
 * and whole files.
 */
#include "tests/pack/archive/child_process_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pack::archive::testing {

namespace {

// Makes one read per call; an interrupted or empty-handed read leaves the stream open, so the poll
// loop tries again.
void read_available(int fd, std::string* into, bool* open) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into->append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    *open = false;
  }
}

std::uint64_t next_random(std::uint64_t* state) {
  // xorshift64*: fixed, fast, and without structure that the matcher could find.
  *state ^= *state >> 12;
  *state ^= *state << 25;
  *state ^= *state >> 27;
  return *state * 2685821657736338717ull;
}

}  // namespace

ChildRun run_child(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& cwd, const std::vector<std::string>& env,
                   std::chrono::milliseconds deadline,
                   const std::function<void(pid_t child, const std::string& out)>& watch) {
  ChildRun run;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0) return run;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return run;
  }
  std::vector<std::string> storage = {program};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into storage, which must not grow or change from here until execv.
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    // The child gets Ctrl+C and the signals that end a process as a terminal or a system
    // would deliver them, whatever the test runner does with them.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      signal(signal_number, SIG_DFL);
    }
    // A signal whose default action dumps core (SIGQUIT) leaves nothing in the test's folders.
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (const std::string& variable : env) putenv(strdup(variable.c_str()));
    // execv does not search PATH, and a relative program path is resolved in cwd because chdir has
    // already run.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held these write ends, its reads would never see end of file and the loop
  // would run to the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (child < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return run;
  }

  const auto end = std::chrono::steady_clock::now() + deadline;
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      kill(child, SIGKILL);
      break;
    }
    // poll skips a negative descriptor and reports no events for it, so a finished stream cannot
    // wake the loop again.
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    // Waits 5 ms at most, or less near the deadline (3 ms left waits 3), so that watch also runs
    // while the child is silent.
    const int ready = poll(fds, 2, static_cast<int>(left.count() < 5 ? left.count() : 5));
    if (ready > 0 && out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      read_available(out_pipe[0], &run.out, &out_open);
    }
    if (watch && out_open) watch(child, run.out);
    if (ready <= 0) continue;
    if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      read_available(err_pipe[0], &run.err, &err_open);
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  // A run killed at the deadline keeps status -1 and signal 0; only timed_out tells of the kill.
  // Status 126 can mean that chdir failed, 127 that execv did.
  if (!run.timed_out && WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  if (!run.timed_out && WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
  return run;
}

std::string noise_bytes(std::size_t size, unsigned seed) {
  // A zero state would yield zeros for ever; a 32-bit seed changes only the low half of the
  // constant, so the state starts nonzero.
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(next_random(&state) >> 56);
  return bytes;
}

std::string word_text(std::size_t size, unsigned seed) {
  std::uint64_t state = 0xC2B2AE3D27D4EB4Full ^ seed;
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) {
    std::string word;
    // Words have 2 to 9 letters, from 'a' to 'p'.
    const int length = 2 + static_cast<int>(next_random(&state) % 8);
    for (int j = 0; j < length; ++j) word += static_cast<char>('a' + next_random(&state) % 16);
    words.push_back(word);
  }
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) {
    text += words[next_random(&state) % words.size()];
    text += next_random(&state) % 12 == 0 ? "\r\n" : " ";
  }
  // The last word and its separator can overshoot by up to 10 characters, which the reserve
  // covers; the cut may split a word or a line end.
  text.resize(size);
  return text;
}

ScratchFolder::ScratchFolder(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern then holds the real folder name.
  if (mkdtemp(pattern.data()) != nullptr) root = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  if (!root.empty()) std::filesystem::remove_all(root, ignored);
}

void write_whole_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace pack::archive::testing
