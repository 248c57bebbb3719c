// The program pack: runs the packer on the POSIX host.
#include <cstdlib>

#include "pack/archive/source_ahead.h"
#include "pack/cli/packer_entry.h"
#include "pack/compress/encode/compression_stream.h"
#include "platform/common/posix_host.h"

int main(int argc, char** argv) {
  platform::set_host(platform::posix_packer_host());
  // PACK_THREADS: how many threads code a long stream, and how many code the sources after
  // the current one; 1 packs everything on this thread alone, unset or 0 one per core.
  if (const char* threads = std::getenv("PACK_THREADS"); threads != nullptr) {
    const auto count = static_cast<unsigned>(std::strtoul(threads, nullptr, 10));
    pack::compress::set_compression_threads(count);
    pack::archive::set_packing_threads(count);
  }
  return pack::cli::pack_main(argc, argv);
}
