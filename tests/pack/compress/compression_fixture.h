// Streams for the engine and reader tests: compressing through the stream interface into
// memory, restoring with the reader, and inputs of typical kinds built from a seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "pack/compress/decode/stream_reader.h"
#include "pack/compress/encode/compression_stream.h"

namespace pack::compress::testing {

using Bytes = std::vector<std::uint8_t>;

// One call of the write callback.
struct WriteCall {
  Bytes bytes;
  std::size_t call;  // 1 for the first call of the stream
};

// The stream of input, fed feed_size bytes at a time (all at once for 0), with every write
// recorded. The results of open, the feeds (the worst nonzero) and close are kept.
struct Compressed {
  Bytes stream;
  std::vector<WriteCall> writes;
  std::uint16_t open_result;
  std::uint16_t feed_result;
  std::uint16_t close_result;
};
Compressed compress_input(const Bytes& input, std::size_t feed_size = 0);

// Only the stream bytes; fails the calling test when the engine reports an error.
Bytes compress_bytes(const Bytes& input, std::size_t feed_size = 0);

struct Restored {
  ReadError error;
  Bytes bytes;
  std::size_t consumed;
};
Restored restore_stream(const Bytes& stream, std::uint64_t expected_size);

// Inputs: uniformly random bytes; text of words, blanks and line ends; runs of one byte of
// random lengths mixed with random bytes.
Bytes random_input(std::size_t size, std::uint32_t seed);
Bytes text_input(std::size_t size, std::uint32_t seed);
Bytes run_input(std::size_t size, std::uint32_t seed);

// Little-endian 16-bit value.
inline void append_u16(Bytes* out, std::size_t value) {
  out->push_back(static_cast<std::uint8_t>(value));
  out->push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

// Tests of the process's engine: each starts from a fresh engine and leaves the thread count
// and the allocator as the process had them.
class FreshEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_engine(); }
  void TearDown() override {
    set_compression_threads(0);
    set_engine_allocator(nullptr, nullptr);
    reset_engine();
  }
};

}  // namespace pack::compress::testing
