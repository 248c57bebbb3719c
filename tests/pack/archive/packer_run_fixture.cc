/*
 * Runs pack_main inside the test process on a memory host, and sets the two thread counts such
 * runs use.
 */
#include "tests/pack/archive/packer_run_fixture.h"

#include "pack/archive/source_ahead.h"
#include "pack/cli/packer_entry.h"
#include "pack/compress/encode/compression_stream.h"
#include "platform/common/packer_host.h"

namespace pack::archive::testing {

RunResult run_pack(platform::MemoryHost& memory, std::vector<std::string> args,
                   platform::FileService* files) {
  platform::PackerHost services = memory.services();
  if (files != nullptr) services.files = files;
  memory.clear_console();
  platform::set_host(services);
  args.insert(args.begin(), "PACK");
  // The pointers aim into the strings of args, so the program name goes in first: a later insert
  // could leave them dangling.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  RunResult r;
  r.status = pack::cli::pack_main(static_cast<int>(args.size()), argv.data());
  r.out = memory.standard_output();
  r.err = memory.standard_error();
  return r;
}

std::string count_line(int n) {
  // Pads to eight columns: 12 gets six spaces. A ninth digit would wrap the unsigned subtraction.
  const std::string digits = std::to_string(n);
  return std::string(8 - digits.size(), ' ') + digits + " file(s) packed.\r\n";
}

PackingThreads::PackingThreads(unsigned threads) {
  pack::archive::set_packing_threads(threads);
  pack::compress::set_compression_threads(threads);
}

PackingThreads::~PackingThreads() {
  // Zero restores the default, not the previous counts, so a nested object's end also cancels the
  // outer one's setting.
  pack::archive::set_packing_threads(0);
  pack::compress::set_compression_threads(0);
}

}  // namespace pack::archive::testing
