// The streaming reader: fed in pieces of any size it restores exactly what read_stream
// restores from the whole input, with the same error, the same sink calls and the same
// stream length; it tells a stream that needs more input from one that is done, and says
// where in the last piece the stream ended.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compression_fixture.h"
#include "pack/compress/decode/stream_reader.h"

namespace pack::compress::testing {
namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Outcome {
  ReadError error;
  Bytes bytes;
  std::vector<std::size_t> calls;  // the length of every sink call
  std::size_t consumed;
  bool operator==(const Outcome&) const = default;
};

// The sink keeps everything and asks to stop once stop_after bytes are there (0: never).
SinkCallback keeping(Outcome* out, std::size_t stop_after) {
  return [out, stop_after](const std::uint8_t* bytes, std::size_t length) {
    out->bytes.insert(out->bytes.end(), bytes, bytes + length);
    out->calls.push_back(length);
    return stop_after == 0 || out->bytes.size() < stop_after;
  };
}

Outcome whole(const Bytes& input, std::uint64_t size, std::size_t stop_after = 0) {
  Outcome out{};
  out.error = read_stream(input.data(), input.size(), size, keeping(&out, stop_after), &out.consumed);
  return out;
}

// Feeds input in pieces whose sizes come from next_piece (each piece a buffer of its own, so
// that a read past it is caught), then finishes.
template <typename NextPiece>
Outcome pieces(const Bytes& input, std::uint64_t size, NextPiece next_piece,
               std::size_t stop_after = 0) {
  Outcome out{};
  StreamDecoder decoder(size, keeping(&out, stop_after));
  std::size_t at = 0;
  DecodeStatus status = DecodeStatus::needs_input;
  std::size_t used = 0;
  while (status == DecodeStatus::needs_input && at < input.size()) {
    const std::size_t length = std::min(next_piece(), input.size() - at);
    const Bytes piece(input.begin() + static_cast<std::ptrdiff_t>(at),
                      input.begin() + static_cast<std::ptrdiff_t>(at + length));
    status = decoder.feed(piece.data(), piece.size(), &used);
    if (status == DecodeStatus::needs_input) {
      EXPECT_EQ(used, length);
    }
    at += status == DecodeStatus::done ? used : length;
  }
  if (status == DecodeStatus::needs_input) status = decoder.finish();
  EXPECT_EQ(decoder.status(), status);
  if (status == DecodeStatus::done) {
    EXPECT_EQ(decoder.error(), ReadError::none);
    EXPECT_EQ(decoder.consumed(), at);
    out.consumed = at;
  } else {
    EXPECT_EQ(status, DecodeStatus::failed);
    EXPECT_NE(decoder.error(), ReadError::none);
  }
  out.error = decoder.error();
  // The bytes the sink took: all it was handed but the call it refused.
  const std::size_t refused = out.error == ReadError::sink_failed ? out.calls.back() : 0;
  EXPECT_EQ(decoder.restored(), out.bytes.size() - refused);
  return out;
}

// Every way of cutting gives read_stream's outcome: 1-byte pieces, small and large random
// pieces, and pieces that end at every byte near the start.
void expect_same_in_pieces(const Bytes& input, std::uint64_t size, const std::string& label,
                           std::size_t stop_after = 0) {
  SCOPED_TRACE(label);
  const Outcome expected = whole(input, size, stop_after);
  EXPECT_TRUE(pieces(input, size, [] { return std::size_t{1}; }, stop_after) == expected)
      << "1-byte pieces";
  std::mt19937 rng(static_cast<std::uint32_t>(input.size() * 31 + size));
  for (const std::size_t largest : {7u, 100u, 5000u, 70000u}) {
    EXPECT_TRUE(pieces(input, size, [&] { return 1 + rng() % largest; }, stop_after) == expected)
        << "pieces of up to " << largest;
  }
  for (std::size_t first = 1; first < std::min<std::size_t>(input.size(), 40); ++first) {
    bool once = true;
    const auto cut = [&] {
      const std::size_t n = once ? first : input.size();
      once = false;
      return n;
    };
    ASSERT_TRUE(pieces(input, size, cut, stop_after) == expected) << "first piece " << first;
  }
}

// Streams of every kind: raw blocks, raw-form and coded records, stored chunks, every match
// kind and both caches, many blocks and the history's moves.
std::vector<std::pair<std::string, Bytes>> sample_inputs() {
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"empty", {}},
      {"three bytes", {'a', 'b', 'c'}},
      {"one block of text", text_input(20000, 61)},
      {"text of many blocks", text_input(300000, 62)},
      {"runs", run_input(100000, 63)},
      {"random", random_input(60000, 64)},
      {"zeros", Bytes(80000, 0)},
      {"ends in a raw block", text_input(2 * 24576 + 3, 65)},
      {"rich in 0x9E", [] {
         Bytes b = random_input(40000, 66);
         for (std::size_t i = 0; i < b.size(); i += 3) b[i] = 0x9E;
         return b;
       }()},
  };
  Bytes mixed = text_input(100000, 67);
  append(&mixed, random_input(30000, 68));
  append(&mixed, run_input(60000, 69));
  inputs.push_back({"mixed", mixed});
  return inputs;
}

TEST(StreamDecoderTest, PiecesOfAnySizeGiveTheWholeStreamsResult) {
  for (const auto& [label, input] : sample_inputs()) {
    Bytes stream = compress_bytes(input, 4096);
    expect_same_in_pieces(stream, input.size(), label);
    append(&stream, text("behind the stream"));
    expect_same_in_pieces(stream, input.size(), label + ", with bytes behind");
  }
}

TEST(StreamDecoderTest, AStreamCutInTwoAnywhereGivesTheWholeResult) {
  // Every cut, so that a piece ends inside every header, every record and every symbol,
  // and near each record's end, where the bytes kept from the first piece finish it.
  for (const std::uint32_t seed : {79u, 80u}) {
    const Bytes input = seed == 79 ? text_input(6000, seed) : run_input(6000, seed);
    Bytes stream = compress_bytes(input, 4096);
    append(&stream, text("next"));
    const Outcome expected = whole(stream, input.size());
    ASSERT_EQ(expected.error, ReadError::none);
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
      bool first = true;
      const auto two = [&] {
        const std::size_t n = first ? cut : stream.size();
        first = false;
        return std::max<std::size_t>(n, 1);
      };
      ASSERT_TRUE(pieces(stream, input.size(), two) == expected) << "cut at " << cut;
    }
  }
}

TEST(StreamDecoderTest, DamagedStreamsFailAlikeInPieces) {
  std::mt19937 rng(71);
  int failures = 0;
  for (const auto& [label, input] : sample_inputs()) {
    if (input.size() > 100000) continue;
    const Bytes stream = compress_bytes(input, 4096);
    for (int trial = 0; trial < 12 && !stream.empty(); ++trial) {
      Bytes damaged = stream;
      const std::size_t at = rng() % damaged.size();
      damaged[at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      if (trial % 3 == 0) damaged.resize(rng() % damaged.size());  // cut short as well
      const std::string where = label + ", damaged at " + std::to_string(at) + " of " +
                                std::to_string(damaged.size());
      expect_same_in_pieces(damaged, input.size(), where);
      if (whole(damaged, input.size()).error != ReadError::none) ++failures;
    }
  }
  EXPECT_GT(failures, 40);  // most damage is found
}

TEST(StreamDecoderTest, WrongSizesAndAStoppingSinkFailAlikeInPieces) {
  const Bytes input = text_input(60000, 72);
  const Bytes stream = compress_bytes(input, 4096);
  for (const std::uint64_t size : {0ull, 1ull, 59999ull, 60001ull, 24576ull, 100000ull}) {
    expect_same_in_pieces(stream, size, "restoring " + std::to_string(size));
  }
  for (const std::size_t stop : {1u, 12288u, 12289u, 30000u}) {
    expect_same_in_pieces(stream, input.size(), "sink stops at " + std::to_string(stop), stop);
  }
}

TEST(StreamDecoderTest, TellsDoneFromNeedingInputAndWhereTheStreamEnded) {
  const Bytes input = text_input(50000, 73);
  const Bytes stream = compress_bytes(input, 4096);
  Bytes restored;
  StreamDecoder decoder(input.size(), [&](const std::uint8_t* b, std::size_t n) {
    restored.insert(restored.end(), b, b + n);
    return true;
  });
  // All but the last byte: the stream needs more.
  std::size_t used = 99;
  EXPECT_EQ(decoder.feed(stream.data(), stream.size() - 1, &used), DecodeStatus::needs_input);
  EXPECT_EQ(used, stream.size() - 1);
  EXPECT_EQ(decoder.status(), DecodeStatus::needs_input);
  // The last byte and the next member's bytes in one piece: done after the first of them.
  Bytes last = {stream.back()};
  append(&last, text("next"));
  EXPECT_EQ(decoder.feed(last.data(), last.size(), &used), DecodeStatus::done);
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(decoder.consumed(), stream.size());
  EXPECT_EQ(decoder.restored(), input.size());
  EXPECT_EQ(restored, input);
  // Once done, nothing more is taken, and the end of the input changes nothing.
  EXPECT_EQ(decoder.feed(last.data(), last.size(), &used), DecodeStatus::done);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(decoder.finish(), DecodeStatus::done);
  EXPECT_EQ(decoder.error(), ReadError::none);
}

TEST(StreamDecoderTest, AStreamFedExactlyIsDoneWithItsLastByte) {
  // Whatever the last piece is, the decoder knows the stream is complete without waiting
  // for the end of the input.
  for (const std::size_t size : {0u, 3u, 4u, 24576u, 24579u, 30000u}) {
    const Bytes input = text_input(size, 74);
    const Bytes stream = compress_bytes(input, 4096);
    for (const std::size_t piece : {1u, 5u, 1000u}) {
      StreamDecoder decoder(size, [](const std::uint8_t*, std::size_t) { return true; });
      DecodeStatus status = DecodeStatus::needs_input;
      std::size_t at = 0;
      std::size_t used = 0;
      std::size_t last = 0;
      while (at < stream.size()) {
        last = std::min(piece, stream.size() - at);
        status = decoder.feed(stream.data() + at, last, &used);
        at += last;
        if (at < stream.size()) {
          ASSERT_EQ(status, DecodeStatus::needs_input) << size << " " << at;
        }
      }
      EXPECT_EQ(status, DecodeStatus::done) << size << " in pieces of " << piece;
      EXPECT_EQ(used, last) << size;
      EXPECT_EQ(decoder.consumed(), stream.size());
    }
  }
}

TEST(StreamDecoderTest, MembersBackToBackAreReadOneAfterTheOther) {
  // Two streams in one buffer read in pieces: the bytes the first does not use go to the
  // second, as a reader of a packed file passes them on.
  const Bytes first_input = text_input(40000, 75);
  const Bytes second_input = run_input(30000, 76);
  Bytes both = compress_bytes(first_input, 4096);
  const std::size_t first_length = both.size();
  append(&both, compress_bytes(second_input, 4096));
  Bytes first_out;
  Bytes second_out;
  StreamDecoder first(first_input.size(), [&](const std::uint8_t* b, std::size_t n) {
    first_out.insert(first_out.end(), b, b + n);
    return true;
  });
  StreamDecoder second(second_input.size(), [&](const std::uint8_t* b, std::size_t n) {
    second_out.insert(second_out.end(), b, b + n);
    return true;
  });
  StreamDecoder* current = &first;
  for (std::size_t at = 0; at < both.size(); at += 3000) {
    const std::size_t n = std::min<std::size_t>(3000, both.size() - at);
    std::size_t used = 0;
    DecodeStatus status = current->feed(both.data() + at, n, &used);
    if (status == DecodeStatus::done && current == &first) {
      EXPECT_EQ(at + used, first_length);
      current = &second;
      status = current->feed(both.data() + at + used, n - used, &used);
    }
    ASSERT_NE(status, DecodeStatus::failed) << describe(current->error());
  }
  EXPECT_EQ(first.status(), DecodeStatus::done);
  EXPECT_EQ(second.status(), DecodeStatus::done);
  EXPECT_EQ(first_out, first_input);
  EXPECT_EQ(second_out, second_input);
}

TEST(StreamDecoderTest, ItsMemoryDoesNotDependOnTheStream) {
  // The window with room for 16 chunks, one record's tokens and the decoding tables.
  EXPECT_LT(StreamDecoder::memory_size(), std::size_t{512} * 1024);
  // A sink that reads a stream of its own gets a decoder of its own.
  const Bytes inner_input = text_input(30000, 77);
  const Bytes inner = compress_bytes(inner_input, 4096);
  const Bytes outer_input = text_input(40000, 78);
  const Bytes outer = compress_bytes(outer_input, 4096);
  Bytes outer_out;
  int inner_reads = 0;
  const ReadError error = read_stream(outer.data(), outer.size(), outer_input.size(),
                                      [&](const std::uint8_t* b, std::size_t n) {
                                        outer_out.insert(outer_out.end(), b, b + n);
                                        const Restored r = restore_stream(inner, inner_input.size());
                                        inner_reads += r.error == ReadError::none && r.bytes == inner_input;
                                        return true;
                                      },
                                      nullptr);
  EXPECT_EQ(error, ReadError::none);
  EXPECT_EQ(outer_out, outer_input);
  EXPECT_EQ(inner_reads, 4);  // one per chunk of the outer stream
}

}  // namespace
}  // namespace pack::compress::testing
