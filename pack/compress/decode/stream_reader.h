// The reader of compressed streams: the inverse of the compression stream, written
// independently of the writer. Given the bytes of a stream and the number of bytes it
// encodes, it restores them. Damaged input ends with an error that says what is wrong;
// the reader never reads out of bounds, never loops and never crashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pack::compress {

enum class ReadError : std::uint8_t {
  none = 0,
  truncated,          // the stream ends before the bytes it must hold
  bad_stream_header,  // not 80 60 00 00
  bad_block,          // neither a raw block nor "qZ19"
  bad_record,         // a token-stream record that cannot be decoded
  bad_chunk,          // a chunk record whose length or flag is wrong
  bad_token,          // a token that cannot be, or reaches outside the window
  size_mismatch,      // a block restores more or fewer bytes than its slice
  sink_failed,        // the caller's sink asked to stop
  no_memory,          // the reader's window could not be allocated
};

const char* describe(ReadError error);

// Receives restored bytes in order; returns false to stop the reading.
using SinkCallback = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;

// Reads one stream from in[0 .. available), which holds at least the whole stream and may
// hold more behind it, restoring exactly expected_size bytes through sink. On success
// *consumed is the stream's length in bytes.
ReadError read_stream(const std::uint8_t* in, std::size_t available, std::uint64_t expected_size,
                      const SinkCallback& sink, std::size_t* consumed);

}  // namespace pack::compress
