// The reader of compressed streams: the inverse of the compression stream, written
// independently of the writer. Given the bytes of a stream and the number of bytes it
// encodes, it restores them. Damaged input ends with an error that says what is wrong;
// the reader never reads out of bounds, never loops and never crashes.
//
// A StreamDecoder takes the stream in pieces of any size, front to back, as they come from
// a file or a pipe, and hands the restored bytes to its sink in order. Its memory does not
// depend on the stream's length: the window, one record's token bytes and the decoding
// tables (StreamDecoder::memory_size()). read_stream is the same reader over one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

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

enum class DecodeStatus : std::uint8_t {
  needs_input,  // every byte so far belongs to the stream, which goes on
  done,         // the stream is complete and its bytes are restored
  failed,       // error() says what is wrong; nothing more is read
};

// Reads one stream that restores expected_size bytes, fed in pieces.
//
//   StreamDecoder decoder(size, sink);
//   while (decoder.feed(piece, length, &used) == DecodeStatus::needs_input) { next piece }
//   ... at the end of the input: decoder.finish()
//
// The result, error and restored bytes are the same however the stream is cut into pieces,
// and the same as read_stream's for the whole input at once. Restored bytes go to the sink
// from within feed and finish, a chunk (at most 12288 bytes) per call, once the block that
// holds them has been read whole; a sink may read a stream of its own. A failed allocation
// shows as a decoder that has failed with no_memory.
class StreamDecoder {
 public:
  // The decoder keeps the sink (std::cref of a callback the caller keeps avoids a copy).
  StreamDecoder(std::uint64_t expected_size, SinkCallback sink);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Takes the next piece. *used is the number of its bytes that belong to the stream: all of
  // them while it needs input; on done, the bytes behind that are the next item's; on failed,
  // those read up to the fault. Once done or failed, a piece is not looked at.
  DecodeStatus feed(const std::uint8_t* piece, std::size_t length, std::size_t* used);

  // Says that no input follows: a stream that is not done fails (usually truncated).
  DecodeStatus finish();

  DecodeStatus status() const;
  ReadError error() const;           // none unless failed
  std::uint64_t consumed() const;    // stream bytes taken; once done, the stream's length
  std::uint64_t restored() const;    // bytes the sink has taken

  // The memory a decoder holds, whatever the stream's length.
  static std::size_t memory_size();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads one stream from in[0 .. available), which holds at least the whole stream and may
// hold more behind it, restoring exactly expected_size bytes through sink. On success
// *consumed is the stream's length in bytes.
ReadError read_stream(const std::uint8_t* in, std::size_t available, std::uint64_t expected_size,
                      const SinkCallback& sink, std::size_t* consumed);

}  // namespace pack::compress
