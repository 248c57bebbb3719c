// Runs of the whole packer (pack_main) on an in-memory host, with what it showed captured,
// and the count line that ends a run.
#pragma once

#include <string>
#include <vector>

#include "platform/testing/memory_host.h"

namespace pack::archive::testing {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs pack_main with args (the program name is added in front) on memory, whose console is
// cleared first. files, when given, stands in for the memory host's file service.
RunResult run_pack(platform::MemoryHost& memory, std::vector<std::string> args,
                   platform::FileService* files = nullptr);

// The last line of a run that packed n files: "%8d file(s) packed." and CR LF.
std::string count_line(int n);

// While it lives, runs pack with this many threads (for the sources read ahead and for the
// block workers of a long stream, as PACK_THREADS sets both); afterwards the default again,
// one per core. Tests that count a run's reads or allocations use 1: with more threads the
// sources are read ahead, and the calls come in another order.
class PackingThreads {
 public:
  explicit PackingThreads(unsigned threads);
  ~PackingThreads();
  PackingThreads(const PackingThreads&) = delete;
  PackingThreads& operator=(const PackingThreads&) = delete;
};

}  // namespace pack::archive::testing
