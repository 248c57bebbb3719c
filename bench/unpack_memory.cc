// unpack's peak memory on one large member: a file of text-like bytes (300 MB by default)
// is packed by pack, then tested, restored, written to standard output and tested from
// standard input by unpack, each run a child process whose peak resident set size is read
// with wait4's resource usage (getrusage of that child alone).
//   unpack_memory PACK UNPACK WORK_DIR [MEGABYTES]
// Prints one line per run: what ran, its status, its peak RSS in MB and its time.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Child {
  int status = -1;
  double peak_mb = 0;
  double seconds = 0;
};

// Runs argv with the environment given, standard input from input (or /dev/null) and
// standard output to output (or /dev/null).
Child run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& input, const std::string& output) {
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int out = open(output.empty() ? "/dev/null" : output.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  Child child;
  struct rusage usage {};
  int status = 0;
  wait4(pid, &status, 0, &usage);
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  child.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  child.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return child;
}

void show(const char* what, const Child& c) {
  std::printf("%-34s status %d  peak RSS %7.1f MB  %6.2f s\n", what, c.status, c.peak_mb,
              c.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: unpack_memory PACK UNPACK WORK_DIR [MEGABYTES]\n");
    return 2;
  }
  const std::string pack = argv[1];
  const std::string unpack = argv[2];
  const std::filesystem::path work = argv[3];
  const std::size_t megabytes = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 300;
  std::filesystem::create_directories(work / "SRC");
  const std::filesystem::path big = work / "SRC" / "BIG.TXT";
  if (!std::filesystem::exists(big) || std::filesystem::file_size(big) != megabytes << 20) {
    // Words from a small vocabulary with numbers between them: text that packs well but
    // not into nothing.
    std::ofstream out(big, std::ios::binary);
    std::string line;
    std::uint32_t x = 12345;
    std::size_t written = 0;
    while (written < megabytes << 20) {
      line.clear();
      for (int w = 0; w < 12; ++w) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        line += "word" + std::to_string(x % 3000) + (w == 11 ? "\n" : " ");
      }
      const std::size_t n = std::min(line.size(), (megabytes << 20) - written);
      out.write(line.data(), static_cast<long>(n));
      written += n;
    }
  }
  const std::vector<std::string> env = {"KURV_DRIVES=C=" + work.string(), "LC_ALL=C"};
  const std::string packed = (work / "BIG.PAK").string();
  std::printf("member: %zu MB of text\n", megabytes);
  const Child packed_run = run({pack, "C:\\SRC\\BIG.TXT", "C:\\BIG.PAK"}, env, "", "");
  show("pack", packed_run);
  std::printf("packed file: %.1f MB\n",
              static_cast<double>(std::filesystem::file_size(packed)) / (1 << 20));
  std::filesystem::remove_all(work / "out");
  show("unpack -t FILE", run({unpack, "-t", packed}, env, "", ""));
  show("unpack -d out FILE", run({unpack, "-d", (work / "out").string(), packed}, env, "", ""));
  show("unpack -c FILE > /dev/null", run({unpack, "-c", packed}, env, "", ""));
  show("unpack -t - < FILE (front to back)", run({unpack, "-t", "-"}, env, packed, ""));
  show("unpack -t -T 1 FILE", run({unpack, "-t", "-T", "1", packed}, env, "", ""));
  std::filesystem::remove_all(work / "out");
  return 0;
}
