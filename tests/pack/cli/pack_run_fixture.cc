/*
 * Gives each test a temporary directory that stands for drive C: and runs a program against it.
 * Tests put files on the drive, run the program, then compare its status, its two output streams
 * and the files left behind. A run goes either through the shared shell runner or through a
 * pseudo-terminal that carries one stream while a pipe carries the other. Both ways pass the
 * drive's location in KURV_DRIVES. The directory lives as long as the object, so results have to
 * be read before it is destroyed.
 */
#include "tests/pack/cli/pack_run_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>

#include "tests/support/packed_file_check_fixture.h"

namespace pack::cli::testing {

namespace fs = std::filesystem;

namespace {

// The file clock has its own epoch, so the time is converted to the system clock before to_time_t.
// localtime returns a pointer to shared storage; returning the struct by value keeps a later call
// from changing the result.
std::tm local_write_time(const fs::path& path) {
  const auto file_time = fs::last_write_time(path);
  const auto system_time = std::chrono::file_clock::to_sys(file_time);
  const std::time_t t = std::chrono::system_clock::to_time_t(system_time);
  return *std::localtime(&t);
}

}  // namespace

ScratchDrive::ScratchDrive() {
  std::random_device random;
  const auto tag = std::to_string(random()) + std::to_string(random());
  root_ = fs::temp_directory_path() / ("pack-cli-" + tag);
  drive_ = root_ / "c";
  fs::create_directories(drive_);
}

ScratchDrive::~ScratchDrive() {
  // The overload with an error code does not throw on a file system error; an exception leaving a
  // destructor would end the whole test program.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void ScratchDrive::put(const std::string& relative, const std::string& bytes) const {
  // The name must be relative: joining an absolute path would discard drive_ and write outside the
  // scratch directory.
  const fs::path path = drive_ / relative;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ScratchDrive::get(const std::string& relative) const {
  return kurv::testing::read_whole_file(drive_ / relative);
}

bool ScratchDrive::exists(const std::string& relative) const {
  return fs::exists(drive_ / relative);
}

std::uint16_t ScratchDrive::write_date(const std::string& relative) const {
  const std::tm t = local_write_time(drive_ / relative);
  // tm_year counts from 1900 and tm_mon from 0, so 95 and 0 mean January 1995.
  return pack::archive::testing::packed_date(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

std::uint16_t ScratchDrive::write_time(const std::string& relative) const {
  const std::tm t = local_write_time(drive_ / relative);
  return pack::archive::testing::packed_time(t.tm_hour, t.tm_min, t.tm_sec);
}

PackRun ScratchDrive::run(const char* program, const std::vector<std::string>& arguments,
                          const std::string& cwd) const {
  return kurv::testing::run_in_shell(
      {program, arguments, drive_ / cwd, {{"LC_ALL", "C"}, {"KURV_DRIVES", "C=" + drive_.string()}},
       root_});
}

std::vector<std::string> ScratchDrive::listing() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(drive_)) {
    names.push_back(fs::relative(entry.path(), drive_).string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare listings directly.
  // Directories are listed too, and capitals sort before small letters.
  std::sort(names.begin(), names.end());
  return names;
}

PackRun ScratchDrive::run_on_terminal(const char* program,
                                      const std::vector<std::string>& arguments,
                                      bool error_on_terminal, const std::string& locale) const {
  PackRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  // The terminal side can be opened only after it has been granted and unlocked.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  int pipe_fds[2];
  if (terminal < 0 || pipe(pipe_fds) != 0) return run;
  struct termios raw {};
  tcgetattr(terminal, &raw);
  // Raw mode stops the terminal from rewriting output, such as turning "\n" into "\r\n", so the
  // bytes compare exactly. It is set before the fork so that it covers the child's first byte.
  cfmakeraw(&raw);
  tcsetattr(terminal, TCSANOW, &raw);

  std::vector<std::string> storage = {program};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into storage, which must be complete by now: growing it later could move
  // the strings.
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string drives = "KURV_DRIVES=C=" + drive_.string();
  const std::string language = "LC_ALL=" + locale;

  const pid_t child = fork();
  if (child == 0) {
    dup2(terminal, error_on_terminal ? 2 : 1);
    dup2(pipe_fds[1], error_on_terminal ? 1 : 2);
    // With an empty standard input, a program that asks a question gets end of file instead of
    // waiting.
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing >= 0) dup2(nothing, 0);
    if (chdir(drive_.c_str()) != 0) _exit(126);
    // putenv keeps the pointer it is given, hence a copy of its own.
    putenv(strdup(drives.c_str()));
    putenv(strdup(language.c_str()));
    execv(program, argv.data());
    _exit(127);
  }
  // The parent must give up its copies, or the pipe would never report end of file after the child
  // exits.
  close(terminal);
  close(pipe_fds[1]);
  std::string on_terminal;
  std::string on_pipe;
  bool terminal_open = true;
  bool pipe_open = true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((terminal_open || pipe_open) && std::chrono::steady_clock::now() < end) {
    // poll ignores a negative descriptor, so a finished stream drops out while the other is still
    // read. Serving both in one loop keeps the child from blocking on a full one.
    pollfd fds[2] = {{terminal_open ? master : -1, POLLIN, 0},
                     {pipe_open ? pipe_fds[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) {
      // The terminal reports no hang-up while its master is open; an ended child is done.
      int state = 0;
      if (!pipe_open && waitpid(child, &state, WNOHANG) == child) {
        run.status = WIFEXITED(state) ? WEXITSTATUS(state) : -1;
        terminal_open = false;
        break;
      }
      continue;
    }
    char buffer[4096];
    // Any event leads to a read, not just POLLIN: after a hang-up, read still delivers what is
    // left and then reports the end.
    if (fds[0].revents != 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        on_terminal.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        terminal_open = false;  // EIO: the child's end is closed
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
      if (n > 0) {
        on_pipe.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        pipe_open = false;
      }
    }
  }
  close(master);
  close(pipe_fds[0]);
  if (run.status == -1) {
    int state = 0;
    // Past the deadline the child may still be running, and without the kill the wait below could
    // block forever.
    if (std::chrono::steady_clock::now() >= end) kill(child, SIGKILL);
    while (waitpid(child, &state, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(state) ? WEXITSTATUS(state) : -1;
  }
  run.out = error_on_terminal ? on_pipe : on_terminal;
  run.err = error_on_terminal ? on_terminal : on_pipe;
  return run;
}

}  // namespace pack::cli::testing
