// Showing messages: the exit status, the retrieval buffer and the console.
//
// show_message records the run's status and shows one catalogue message: 10001 on standard
// output, everything else on standard error. The display form is built into one retrieval
// buffer per run, 256 bytes at first and grown by 256 bytes whenever a text does not fit
// (the usage text needs several steps on its first display); the buffer keeps its grown
// size for the rest of the run. If the first allocation fails, a fixed 256-byte buffer
// stands in and cannot grow: a longer message is then not shown, but its status is still
// set. The keyboard-interrupt handler only writes "^C" and stores 3 into run_status, so
// that it is safe at any moment; once 3 is set no message overwrites it.
//
// Names reach the console in the echoes and as the inserts of messages. A name is bytes
// from a file system, and may hold control characters (ESC, BEL, CSI ...) that a terminal
// would obey; when the stream is a terminal they are shown as "?". A pipe or a file gets
// the bytes as they are.
#include <cassert>
#include <cstring>
#include <string>

#include "pack/text/message_catalogue.h"
#include "pack/text/messages.h"
#include "pack/text/text_helpers.h"
#include "platform/common/packer_host.h"

namespace pack::text {

namespace {

constexpr std::size_t kRetrievalStep = RetrievalBuffer::kStep;
// The text as the stream shows it: masked into shown when the stream is a terminal, else
// text itself.
const char* as_shown(platform::Stream stream, const char* text, std::string* shown) {
  platform::ConsoleService& console = *platform::host().console;
  if (!console.is_terminal(stream)) return text;
  *shown = mask_control_characters(text, console.terminal_reads_utf8());
  return shown->c_str();
}

// Creates the retrieval buffer on the first message of a run.
void prepare_retrieval_buffer() {
  RetrievalBuffer& retrieval = packer.retrieval;
  if (retrieval.bytes != nullptr) return;
  void* block = nullptr;
  if (platform::host().memory->allocate_memory(kRetrievalStep, &block) == 0 &&
      block != nullptr) {
    retrieval.bytes = static_cast<char*>(block);
    retrieval.size = kRetrievalStep;
    retrieval.growable = true;
  } else {
    retrieval.bytes = retrieval.fixed;
    retrieval.size = sizeof retrieval.fixed;
    retrieval.growable = false;
  }
}

// Replaces the buffer by one 256 bytes larger; the old one stays when that fails.
std::uint16_t grow_retrieval_buffer() {
  RetrievalBuffer& retrieval = packer.retrieval;
  assert(retrieval.growable);
  void* block = nullptr;
  const std::uint16_t code =
      platform::host().memory->allocate_memory(retrieval.size + kRetrievalStep, &block);
  if (code != 0 || block == nullptr) return code != 0 ? code : platform::kNotEnoughMemory;
  platform::host().memory->free_memory(retrieval.bytes);
  retrieval.bytes = static_cast<char*>(block);
  retrieval.size += kRetrievalStep;
  return 0;
}

// Retrieves the message into the retrieval buffer, growing it until the text fits, and
// writes it to destination (the service's failure text always to standard error).
std::uint16_t retrieve_and_write(const char* const* inserts, unsigned insert_count,
                                 std::uint16_t message_number, const char* file_name,
                                 platform::Stream destination) {
  prepare_retrieval_buffer();
  const RetrievalBuffer& retrieval = packer.retrieval;
  const char* table[kMaxInserts] = {};
  const unsigned count = insert_count < kMaxInserts ? insert_count : kMaxInserts;
  for (unsigned i = 0; i < count; ++i) table[i] = inserts[i];
  for (;;) {
    std::size_t length = 0;
    const std::uint16_t result = retrieve_message(table, count, retrieval.bytes, retrieval.size,
                                                  message_number, file_name, &length);
    if (result == kMessageTooLong) {
      if (!retrieval.growable) return kMessageTooLong;
      const std::uint16_t grown = grow_retrieval_buffer();
      if (grown != 0) return grown;
      continue;
    }
    if (result != 0) {
      const std::uint16_t written =
          put_message(platform::Stream::standard_error, length, retrieval.bytes);
      return written != 0 ? written : result;
    }
    return put_message(destination, length, retrieval.bytes);
  }
}

// Decimal text of value into out (at least 11 bytes).
void decimal_text(std::uint32_t value, char* out) {
  char reversed[11] = {};
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  out[n] = '\0';
}

}  // namespace

std::uint16_t show_message(std::uint16_t number, RunStatus status,
                           std::uint16_t insert_count, const char* insert) {
  assert(insert_count <= 1);
  set_run_status(status);
  const bool system = number <= 10000;
  const std::uint16_t message_number =
      system ? number : static_cast<std::uint16_t>(number - 10000);
  const char* file_name = system ? kSystemMessageFile : kPackerMessageFile;
  const platform::Stream destination = number == kMsgFilesPacked
                                           ? platform::Stream::standard_output
                                           : platform::Stream::standard_error;
  std::string shown;
  const char* inserts[1] = {as_shown(destination, insert != nullptr ? insert : "", &shown)};
  return retrieve_and_write(inserts, insert_count == 1 ? 1 : 0, message_number, file_name,
                            destination);
}

std::uint16_t show_list_error(std::uint16_t number, const char* list_file_name,
                              std::uint32_t line_number) {
  assert(number > 10000);
  char line_text[11] = {};
  decimal_text(line_number, line_text);
  std::string shown;
  const char* inserts[2] = {
      as_shown(platform::Stream::standard_error,
               list_file_name != nullptr ? list_file_name : "", &shown),
      line_text};
  return retrieve_and_write(inserts, 2, static_cast<std::uint16_t>(number - 10000),
                            kPackerMessageFile, platform::Stream::standard_error);
}

void show_usage() { show_message(kMsgUsage, RunStatus::fatal); }

std::uint16_t write_console_text(const char* text) {
  assert(text != nullptr);
  return platform::host().console->write_console(platform::Stream::standard_output, text,
                                                 std::strlen(text));
}

std::uint16_t echo_name(const char* prefix, const char* name) {
  assert(prefix != nullptr && name != nullptr);
  std::string shown;
  const char* text = as_shown(platform::Stream::standard_output, name, &shown);
  std::string line;
  line.reserve(std::strlen(prefix) + std::strlen(text) + 2);
  line += prefix;
  line += text;
  line += "\r\n";
  return platform::host().console->write_console(platform::Stream::standard_output,
                                                 line.data(), line.size());
}

void on_interrupt() {
  // One write and one store: nothing here allocates, locks or touches the packer's state.
  static constexpr char kInterruptEcho[] = "^C\r\n";
  platform::host().console->write_console(platform::Stream::standard_output, kInterruptEcho,
                                          sizeof kInterruptEcho - 1);
  run_status = RunStatus::interrupted;
}

void release_message_buffer() {
  RetrievalBuffer& retrieval = packer.retrieval;
  if (retrieval.growable && retrieval.bytes != nullptr) {
    platform::host().memory->free_memory(retrieval.bytes);
  }
  retrieval.bytes = nullptr;
  retrieval.size = 0;
  retrieval.growable = false;
}

void reset_messages() {
  release_message_buffer();
  run_status = RunStatus::done;
}

}  // namespace pack::text
