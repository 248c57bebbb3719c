// The POSIX host's memory service: the packer's areas come from malloc. The packer asks for
// at most 65536 bytes at a time (one segment of the machine it was laid out for); larger
// requests are served as well, since nothing here depends on segments.
#include <cassert>
#include <cstdlib>

#include "platform/process/posix_process_services.h"

namespace platform {

namespace {

class PosixMemory final : public MemoryService {
 public:
  HostCode allocate_memory(std::size_t size, void** block) override {
    assert(block != nullptr);
    *block = std::malloc(size == 0 ? 1 : size);
    return *block == nullptr ? kNotEnoughMemory : kOk;
  }
  void free_memory(void* block) override { std::free(block); }
};

PosixMemory memory_service;

}  // namespace

MemoryService* posix_memory_service() { return &memory_service; }

}  // namespace platform
