// Fuzz target: the reader of compressed streams on damaged and made-up input.
//
// The first four input bytes give the number of bytes the stream is to restore (below
// 4 MB), the fifth how many restored bytes the sink takes before it asks to stop (0: all);
// the rest is the stream. The reader must end with an error or restore exactly the size
// asked, must report a stopping sink as such, and must never claim more input than it had.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "pack/compress/decode/stream_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint32_t expected =
      (data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t{data[3]} << 24)) % (4u << 20);
  const std::uint64_t stop_after = std::uint64_t{data[4]} * 1000;
  const std::uint8_t* stream = data + 5;
  const std::size_t available = size - 5;

  std::uint64_t restored = 0;
  bool stopped = false;
  std::size_t consumed = 0;
  const pack::compress::ReadError error = pack::compress::read_stream(
      stream, available, expected,
      [&](const std::uint8_t* bytes, std::size_t length) {
        kurv_fuzz::fuzz_require(bytes != nullptr || length == 0, "the sink got no bytes");
        restored += length;
        if (stop_after != 0 && restored >= stop_after) {
          stopped = true;
          return false;
        }
        return true;
      },
      &consumed);
  kurv_fuzz::fuzz_require(restored <= expected, "the reader restored more than it was asked");
  if (error == pack::compress::ReadError::none) {
    kurv_fuzz::fuzz_require(!stopped, "a sink that stopped the reading was ignored");
    kurv_fuzz::fuzz_require(restored == expected, "a stream read as sound restored the wrong size");
    kurv_fuzz::fuzz_require(consumed >= 4 && consumed <= available,
                            "a sound stream claims more bytes than it had");
  }
  if (stopped) {
    kurv_fuzz::fuzz_require(error == pack::compress::ReadError::sink_failed,
                            "a stopping sink was not reported");
  }
  return 0;
}
