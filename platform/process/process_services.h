// The packer's process services: memory, the keyboard interrupt and the console. Each is one
// interface with two implementations, the POSIX host (process/posix_*.cc) and the in-memory
// host of the tests (testing/memory_host_services.cc).
//
// Errors: every operation that can fail returns a HostCode (common/host_code.h), 0 for
// success; the code goes unchanged to the message catalogue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/common/host_code.h"

namespace platform {

// ---------------------------------------------------------------------------------------
// Memory

class MemoryService {
 public:
  virtual ~MemoryService() = default;
  // size up to 65536 for the packer's own areas; *block = nullptr on failure.
  virtual HostCode allocate_memory(std::size_t size, void** block) = 0;
  virtual void free_memory(void* block) = 0;
};

// ---------------------------------------------------------------------------------------
// Process: the keyboard interrupt (Ctrl+C)

using InterruptHandler = void (*)();

class ProcessService {
 public:
  virtual ~ProcessService() = default;
  // Installs handler for the keyboard interrupt, in the mode in which the handler is called
  // and the program continues; *previous receives the handler installed before (nullptr for
  // the host's default). Installing nullptr puts the host's default back.
  virtual HostCode install_interrupt_handler(InterruptHandler handler,
                                             InterruptHandler* previous) = 0;
};

// ---------------------------------------------------------------------------------------
// Console: standard output and standard error

enum class Stream : std::uint8_t { standard_output, standard_error };

class ConsoleService {
 public:
  virtual ~ConsoleService() = default;
  virtual HostCode write_console(Stream stream, const void* bytes, std::size_t length) = 0;
  // Whether the stream is a terminal, which takes control characters as commands (a pipe
  // or a file takes every byte as it is).
  virtual bool is_terminal(Stream stream) = 0;
  // Whether the terminals read their text as UTF-8 (the locale's code set), so that a C1
  // control character arrives as two bytes, C2 80 to C2 9F, rather than as one byte of the
  // code page, 80 to 9F.
  virtual bool terminal_reads_utf8() = 0;
};

}  // namespace platform
