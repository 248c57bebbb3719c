// Fuzz target: the reader of compressed streams on damaged and made-up input, whole and in
// pieces.
//
// The first four input bytes give the number of bytes the stream is to restore (below
// 4 MB), the fifth how many restored bytes the sink takes before it asks to stop (0: all);
// the rest is the stream. The reader must end with an error or restore exactly the size
// asked, must report a stopping sink as such, and must never claim more input than it had.
// The streaming reader is then fed the same bytes in pieces (sizes drawn from the input
// itself, and 1-byte pieces for short inputs) and must give exactly read_stream's outcome:
// the error, every sink call and its bytes, and the stream's length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "pack/compress/decode/stream_reader.h"

namespace {

using pack::compress::DecodeStatus;
using pack::compress::ReadError;

struct Outcome {
  ReadError error = ReadError::none;
  std::uint64_t restored = 0;
  std::uint64_t hash = 14695981039346656037u;  // FNV-1a over the restored bytes
  std::vector<std::size_t> calls;
  std::size_t consumed = 0;
  bool stopped = false;

  bool operator==(const Outcome&) const = default;
};

pack::compress::SinkCallback sink_for(Outcome* out, std::uint64_t stop_after) {
  return [out, stop_after](const std::uint8_t* bytes, std::size_t length) {
    kurv_fuzz::fuzz_require(bytes != nullptr || length == 0, "the sink got no bytes");
    for (std::size_t i = 0; i < length; ++i) out->hash = (out->hash ^ bytes[i]) * 1099511628211u;
    out->restored += length;
    out->calls.push_back(length);
    if (stop_after != 0 && out->restored >= stop_after) {
      out->stopped = true;
      return false;
    }
    return true;
  };
}

// Feeds stream[0 .. available) in pieces of the sizes next() gives, each in a buffer of its
// own, then finishes.
template <typename Next>
Outcome in_pieces(const std::uint8_t* stream, std::size_t available, std::uint64_t expected,
                  std::uint64_t stop_after, Next next) {
  Outcome out;
  pack::compress::StreamDecoder decoder(expected, sink_for(&out, stop_after));
  DecodeStatus status = DecodeStatus::needs_input;
  std::size_t at = 0;
  std::size_t used = 0;
  while (status == DecodeStatus::needs_input && at < available) {
    std::size_t length = next();
    if (length > available - at) length = available - at;
    const std::vector<std::uint8_t> piece(stream + at, stream + at + length);
    status = decoder.feed(piece.data(), piece.size(), &used);
    kurv_fuzz::fuzz_require(status != DecodeStatus::needs_input || used == length,
                            "a piece was not taken whole while the stream went on");
    kurv_fuzz::fuzz_require(used <= length, "the decoder used more than the piece");
    at += status == DecodeStatus::done ? used : length;
  }
  if (status == DecodeStatus::needs_input) status = decoder.finish();
  kurv_fuzz::fuzz_require(status != DecodeStatus::needs_input, "finish left the stream open");
  out.error = decoder.error();
  kurv_fuzz::fuzz_require((status == DecodeStatus::done) == (out.error == ReadError::none),
                          "the status and the error disagree");
  if (status == DecodeStatus::done) {
    out.consumed = at;
    kurv_fuzz::fuzz_require(decoder.consumed() == at, "the stream's length was misreported");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint32_t expected =
      (data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t{data[3]} << 24)) % (4u << 20);
  const std::uint64_t stop_after = std::uint64_t{data[4]} * 1000;
  const std::uint8_t* stream = data + 5;
  const std::size_t available = size - 5;

  Outcome whole;
  whole.error = pack::compress::read_stream(stream, available, expected,
                                            sink_for(&whole, stop_after), &whole.consumed);
  kurv_fuzz::fuzz_require(whole.restored <= expected, "the reader restored more than it was asked");
  if (whole.error == ReadError::none) {
    kurv_fuzz::fuzz_require(!whole.stopped, "a sink that stopped the reading was ignored");
    kurv_fuzz::fuzz_require(whole.restored == expected, "a stream read as sound restored the wrong size");
    kurv_fuzz::fuzz_require(whole.consumed >= 4 && whole.consumed <= available,
                            "a sound stream claims more bytes than it had");
  }
  if (whole.stopped) {
    kurv_fuzz::fuzz_require(whole.error == ReadError::sink_failed,
                            "a stopping sink was not reported");
  }

  // Piece sizes from a generator seeded by the input, up to a limit the input also picks.
  std::uint32_t state = expected ^ static_cast<std::uint32_t>(size) * 2654435761u;
  const std::size_t largest = 1 + (static_cast<std::size_t>(data[0] ^ data[1]) << (data[2] % 8));
  const Outcome random_pieces = in_pieces(stream, available, expected, stop_after, [&] {
    state = state * 1103515245u + 12345u;
    return 1 + (state >> 8) % largest;
  });
  kurv_fuzz::fuzz_require(random_pieces == whole, "pieces gave another outcome than the whole stream");
  if (available <= 16384) {
    const Outcome bytes = in_pieces(stream, available, expected, stop_after, [] { return std::size_t{1}; });
    kurv_fuzz::fuzz_require(bytes == whole, "1-byte pieces gave another outcome than the whole stream");
  }
  return 0;
}
