// The in-memory host's memory, process, national-language and console services.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "platform/testing/memory_host_state.h"

namespace platform {

namespace memory_internal {

namespace {

// Gives the in-memory host its memory, process, national-language and console services, which all
// work on one MemoryHostState through the raw pointer kept by OnState, so the state must outlive
// their use. Allocation and console writes first go through count_call, which numbers the call and
// may hand back an armed fault; its code is then returned before the heap or the captured text is
// touched. The other calls are not counted and cannot be made to fail that way.
class MemoryAllocator final : public OnState<MemoryService> {
 public:
  using OnState::OnState;
  HostCode allocate_memory(std::size_t size, void** block) override {
    assert(block != nullptr);
    *block = nullptr;
    if (std::optional<Fault> f = s_->count_call(MemoryOp::allocate)) return f->code;
    // malloc(0) may return null, which would read as a lack of memory, so an empty request takes
    // one byte and gets a block that free_memory can find.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) return kNotEnoughMemory;
    s_->allocations.insert(p);
    *block = p;
    return kOk;
  }
  void free_memory(void* block) override {
    if (!block) return;
    auto it = s_->allocations.find(block);
    assert(it != s_->allocations.end() && "block not allocated by this host");
    // Where asserts are compiled out, this keeps an unknown or already freed block from reaching
    // std::free.
    if (it == s_->allocations.end()) return;
    s_->allocations.erase(it);
    std::free(block);
  }
};

class MemoryProcess final : public OnState<ProcessService> {
 public:
  using OnState::OnState;
  HostCode install_interrupt_handler(InterruptHandler handler,
                                     InterruptHandler* previous) override {
    // Read out before the overwrite; null until a handler has been installed.
    if (previous) *previous = s_->interrupt;
    s_->interrupt = handler;
    return kOk;
  }
};

class MemoryNls final : public OnState<NlsService> {
 public:
  using OnState::OnState;
  HostCode query_dbcs_ranges(std::uint8_t* pairs, std::size_t size) override {
    std::vector<std::uint8_t> out;
    // Each run of lead bytes becomes a first/last pair, and a zero pair ends the list: runs
    // 0x81-0x9F and 0xE0-0xFC give 81 9F E0 FC 00 00. The counter is wider than a byte so that it
    // can reach 256 and close a run that ends at 0xFF.
    for (unsigned b = 0; b < 256;) {
      if (!s_->lead[b]) {
        ++b;
        continue;
      }
      unsigned first = b;
      while (b < 256 && s_->lead[b]) ++b;
      out.push_back(static_cast<std::uint8_t>(first));
      out.push_back(static_cast<std::uint8_t>(b - 1));
    }
    out.push_back(0);
    out.push_back(0);
    // The size must cover the closing zero pair too, so at least 2; a buffer that is too small is
    // left unwritten.
    if (out.size() > size) return kInvalidParameter;
    std::memcpy(pairs, out.data(), out.size());
    return kOk;
  }
  HostCode query_case_map(std::uint8_t* table) override {
    // The table is both input and output: the caller fills all 256 bytes, and each is replaced by
    // its upper-case mapping.
    for (std::size_t i = 0; i < 256; ++i) table[i] = s_->upper[table[i]];
    return kOk;
  }
};

class MemoryConsole final : public OnState<ConsoleService> {
 public:
  using OnState::OnState;
  HostCode write_console(Stream stream, const void* bytes, std::size_t length) override {
    if (std::optional<Fault> f = s_->count_call(MemoryOp::console)) return f->code;
    std::string& to = stream == Stream::standard_output ? s_->output : s_->error;
    to.append(static_cast<const char*>(bytes), length);
    return kOk;
  }
  bool is_terminal(Stream stream) override {
    return s_->terminal[stream == Stream::standard_output ? 0 : 1];
  }
  bool terminal_reads_utf8() override { return s_->terminal_utf8; }
};

}  // namespace

std::unique_ptr<MemoryService> make_memory_service(MemoryHostState* state) {
  return std::make_unique<MemoryAllocator>(state);
}
std::unique_ptr<ProcessService> make_process_service(MemoryHostState* state) {
  return std::make_unique<MemoryProcess>(state);
}
std::unique_ptr<NlsService> make_nls_service(MemoryHostState* state) {
  return std::make_unique<MemoryNls>(state);
}
std::unique_ptr<ConsoleService> make_console_service(MemoryHostState* state) {
  return std::make_unique<MemoryConsole>(state);
}

}  // namespace memory_internal

}  // namespace platform
