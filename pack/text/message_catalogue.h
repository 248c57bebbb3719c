// The message catalogue carried by the program, and the message service that retrieves its
// texts and puts them on the console.
//
// The host keeps its system texts in "qel001.msg" (component SYS) and the packer keeps its
// own in "pack.msg" (component PAK). The program carries a copy of every entry it can show,
// so a message never needs a file on disk; the message file name only selects the
// component. retrieve_message builds the display form of a message into a caller's buffer:
// an error (type E) behind its nine-character identifier (SYS1003: , PAK0012: ), an
// information (type I) as it stands; inserts %1 to %9 replaced by the caller's strings.
// Texts keep their CR LF line breaks exactly as the catalogue holds them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/common/packer_host.h"

namespace pack::text {

struct MessageEntry {
  const char* component;  // "SYS" or "PAK"
  std::uint16_t number;   // number within the component
  char type;              // 'E' error (shown behind its identifier) or 'I' information
  const char* text;       // CR LF line breaks, ends with CR LF
};

// The entry of number in component ("SYS" or "PAK"), or nullptr when the program carries
// no text for it.
const MessageEntry* find_message(const char* component, std::uint16_t number);

inline constexpr const char* kSystemMessageFile = "qel001.msg";
inline constexpr const char* kPackerMessageFile = "pack.msg";

// Result codes of the message service.
inline constexpr std::uint16_t kMessageTooLong = 316;  // truncated text in the buffer
inline constexpr std::uint16_t kMessageNotFound = 317; // the service's failure text instead
inline constexpr unsigned kMaxInserts = 9;

// Fills buffer (buffer_size bytes, no NUL added) with the display form of message_number
// from message_file_name, inserts substituted, and its length in *length. 0: done.
// kMessageTooLong: the text did not fit; the buffer holds its first buffer_size bytes.
// Any other result: no text for the message; the buffer holds the service's own failure
// text instead.
std::uint16_t retrieve_message(const char* const* inserts, unsigned insert_count, char* buffer,
                               std::size_t buffer_size, std::uint16_t message_number,
                               const char* message_file_name, std::size_t* length);

// Writes length bytes of buffer to the destination stream; the host's result code.
std::uint16_t put_message(platform::Stream destination, std::size_t length,
                          const char* buffer);

}  // namespace pack::text
