// The disk's floor for a restore: the time this machine takes to write a folder's files
// durably, the way unpack restores a member (a temporary beside the file, written, synced,
// renamed over it, the folder synced), on several threads at once, with no decoding at all.
// A restore on all cores cannot be faster than this, whatever its decoder does.
//   durable_floor SOURCE_DIR WORK_DIR [THREADS]
// Reads every regular file of SOURCE_DIR into memory, then writes them all into WORK_DIR on
// THREADS threads (default: one per core), each thread taking the next file; the page cache
// is synced before each of five runs. Prints the best time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Source {
  std::string name;
  std::vector<char> bytes;
};

bool write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t done = write(fd, data, length);
    if (done < 0) return false;
    data += done;
    length -= static_cast<std::size_t>(done);
  }
  return true;
}

bool write_durably(const std::string& folder, const Source& source) {
  const std::string temporary = folder + "/." + source.name + ".tmp";
  const std::string target = folder + "/" + source.name;
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, source.bytes.data(), source.bytes.size()) && fdatasync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ok = ok && dir >= 0 && fsync(dir) == 0;
  if (dir >= 0) close(dir);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: durable_floor SOURCE_DIR WORK_DIR [THREADS]\n");
    return 2;
  }
  const std::string work = argv[2];
  unsigned threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 0;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());

  std::vector<Source> sources;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    sources.push_back({entry.path().filename().string(),
                       std::vector<char>(std::istreambuf_iterator<char>(in), {})});
  }
  // The largest first, as unpack's workers take the members that take longest first.
  std::sort(sources.begin(), sources.end(),
            [](const Source& a, const Source& b) { return a.bytes.size() > b.bytes.size(); });
  std::size_t total = 0;
  for (const Source& source : sources) total += source.bytes.size();

  double best = 0;
  for (int run = 0; run < 5; ++run) {
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    sync();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (std::size_t i = next++; i < sources.size(); i = next++) {
          if (!write_durably(work, sources[i])) failed = true;
        }
      });
    }
    for (std::thread& thread : pool) thread.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (failed) {
      std::fprintf(stderr, "durable_floor: a write into %s failed\n", work.c_str());
      return 1;
    }
    if (run == 0 || seconds < best) best = seconds;
  }
  std::filesystem::remove_all(work);
  std::printf("%zu files, %.1f MB, written durably on %u threads: %.3f s (best of 5)\n",
              sources.size(), static_cast<double>(total) / 1e6, threads, best);
  return 0;
}
