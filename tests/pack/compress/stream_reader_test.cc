// The stream reader: hand-made streams built from the layout, damaged streams, and round
// trips from the writer through the reader.
#include <gtest/gtest.h>

#include <string>

#include "compression_fixture.h"
#include "pack/compress/encode/compression_stream.h"
#include "pack/compress/decode/stream_reader.h"

namespace pack::compress::testing {
namespace {

const Bytes kHeader = {0x80, 0x60, 0x00, 0x00};
const Bytes kSignature = {'q', 'Z', '1', '9'};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A stream of one block whose raw-form token stream is the given chunk records.
Bytes block_stream(const Bytes& records) {
  Bytes s = kHeader;
  append(&s, kSignature);
  append(&s, {0xFF, 0xFF});
  append_u16(&s, records.size());
  append(&s, records);
  return s;
}

Bytes chunk_record(std::uint8_t flag, const Bytes& payload) {
  Bytes r;
  append_u16(&r, payload.size() + 1);
  r.push_back(flag);
  append(&r, payload);
  return r;
}

// 103 bytes from literals, the escaped 0x9E, matches into the chunk itself, a far match into
// the keyboard rows of the preset and a long match at the lowest matchable position, the
// start of the first fill run.
const Bytes kHandTokens = [] {
  Bytes t = text("Hello, ");
  append(&t, {0x9E, 0x40});              // 0x9E
  append(&t, {0x9E, 0x02, 0x07});        // "Hello": 5 bytes, 8 back
  append(&t, {'x', 0x9E, 0x06, 0x00});   // ten 'x': one literal, 9 bytes 1 back
  append(&t, {0x9E, 0x47, 0x0C, 0x07});  // "QWERTYUIOP": 10 bytes, 1805 back
  append(&t, {0x9E, 0x80, 0x03, 0x9A, 0x13});  // 70 blanks, 5019 back
  return t;
}();

const Bytes kHandOutput = [] {
  Bytes o = text("Hello, ");
  o.push_back(0x9E);
  append(&o, text("Hello"));
  append(&o, Bytes(10, 'x'));
  append(&o, text("QWERTYUIOP"));
  append(&o, Bytes(70, ' '));
  return o;
}();

TEST(StreamReaderTest, RestoresAHandMadeStream) {
  ASSERT_EQ(kHandOutput.size(), 103u);
  Bytes stream = block_stream(chunk_record(1, kHandTokens));
  const std::size_t length = stream.size();
  append(&stream, text("next member"));  // what follows the stream is not read
  const Restored r = restore_stream(stream, kHandOutput.size());
  ASSERT_EQ(r.error, ReadError::none) << describe(r.error);
  EXPECT_EQ(r.bytes, kHandOutput);
  EXPECT_EQ(r.consumed, length);
}

TEST(StreamReaderTest, RestoresAHandMadeStreamOfTwoBlocks) {
  // Slice 1: a stored chunk of a pattern, then a chunk that copies it 12288 bytes back,
  // across the slide of the window; slice 2: two bytes, a raw block.
  Bytes pattern(12288);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
  Bytes copy;
  for (int i = 0; i < 38; ++i) append(&copy, {0x9E, 0x80, 0xFF, 0xFF, 0x2F});  // 322 bytes
  append(&copy, {0x9E, 0x40 + 49, 0xFF, 0x2F});  // 52 bytes: 38 x 322 + 52 = 12288
  Bytes records = chunk_record(0, pattern);
  append(&records, chunk_record(1, copy));
  Bytes stream = block_stream(records);
  append(&stream, {0xAB, 0xCD});

  Bytes expected = pattern;
  append(&expected, pattern);
  append(&expected, {0xAB, 0xCD});
  const Restored r = restore_stream(stream, expected.size());
  ASSERT_EQ(r.error, ReadError::none) << describe(r.error);
  EXPECT_EQ(r.bytes, expected);
  EXPECT_EQ(r.consumed, stream.size());
}

TEST(StreamReaderTest, AnEmptyStreamIsTheHeaderAlone) {
  const Restored r = restore_stream(kHeader, 0);
  EXPECT_EQ(r.error, ReadError::none);
  EXPECT_TRUE(r.bytes.empty());
  EXPECT_EQ(r.consumed, 4u);
}

TEST(StreamReaderTest, DamagedStreamsGiveTheirErrors) {
  const Bytes good = block_stream(chunk_record(1, kHandTokens));
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes s = good;
    s[at] = value;
    return s;
  };
  auto tokens_then = [&](const Bytes& more) {
    Bytes t = kHandTokens;
    append(&t, more);
    return block_stream(chunk_record(1, t));
  };
  Bytes far_below = kHandTokens;
  far_below[far_below.size() - 2] = 0x9B;  // 5020 back: one below the window start
  Bytes leftover = chunk_record(1, kHandTokens);
  append(&leftover, chunk_record(0, {1}));
  Bytes raw_too_long = kHeader;
  append(&raw_too_long, kSignature);
  append(&raw_too_long, {0xFF, 0xFF, 0x11, 0x60});  // n = 24593
  raw_too_long.resize(raw_too_long.size() + 24593);

  struct Case {
    const char* label;
    Bytes stream;
    std::uint64_t size;
    ReadError error;
  };
  const Case cases[] = {
      {"nothing at all", {}, 0, ReadError::truncated},
      {"header only, bytes expected", kHeader, 1, ReadError::truncated},
      {"wrong header", with(1, 0x61), 103, ReadError::bad_stream_header},
      {"wrong signature", with(7, '8'), 103, ReadError::bad_block},
      {"raw block cut short", [] { Bytes s = kHeader; append(&s, {1, 2}); return s; }(), 3, ReadError::truncated},
      {"raw token stream longer than any block", raw_too_long, 24576, ReadError::bad_record},
      {"raw token stream beyond the input", with(10, 0x7F), 103, ReadError::truncated},
      {"chunk record of length 0", block_stream({0, 0, 1}), 103, ReadError::bad_chunk},
      {"chunk record beyond its token stream", with(12, 0x1B), 103, ReadError::bad_chunk},
      {"chunk record too short for its header", block_stream({0x01}), 103, ReadError::bad_chunk},
      {"flag 2", with(14, 2), 103, ReadError::bad_chunk},
      {"stored chunk of the wrong length", block_stream(chunk_record(0, Bytes(102, 1))), 103,
       ReadError::size_mismatch},
      {"code byte 0x81", tokens_then({0x9E, 0x81, 0, 0}), 200, ReadError::bad_token},
      {"escape at the payload's end", tokens_then({0x9E}), 200, ReadError::bad_token},
      {"short match without its distance", tokens_then({0x9E, 0x00}), 200, ReadError::bad_token},
      {"far match without its high byte", tokens_then({0x9E, 0x41, 0x00}), 200, ReadError::bad_token},
      {"long match without its distance", tokens_then({0x9E, 0x80, 0x00, 0x00}), 200,
       ReadError::bad_token},
      {"match below the window start", block_stream(chunk_record(1, far_below)), 103,
       ReadError::bad_token},
      {"match beyond the reach", tokens_then({0x9E, 0x41, 0xFD, 0xD0}), 200, ReadError::bad_token},
      {"tokens restore more than the chunk", good, 102, ReadError::size_mismatch},
      {"tokens restore less than the chunk", good, 104, ReadError::size_mismatch},
      {"chunk records left after the slice", block_stream(leftover), 103, ReadError::size_mismatch},
      {"a second block missing", good, 24576 + 103, ReadError::size_mismatch},
  };
  for (const Case& c : cases) {
    const Restored r = restore_stream(c.stream, c.size);
    EXPECT_EQ(r.error, c.error) << c.label << ": " << describe(r.error);
    EXPECT_EQ(r.consumed, 0u) << c.label;
  }
}

TEST(StreamReaderTest, TheSinkMayStopTheReading) {
  const Bytes stream = compress_bytes(text_input(60000, 31));
  std::size_t calls = 0;
  const SinkCallback sink = [&](const std::uint8_t*, std::size_t) { return ++calls < 2; };
  std::size_t consumed = 99;
  EXPECT_EQ(read_stream(stream.data(), stream.size(), 60000, sink, &consumed),
            ReadError::sink_failed);
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(consumed, 0u);
}

TEST(StreamReaderTest, EveryErrorHasADescription) {
  for (int e = 0; e <= static_cast<int>(ReadError::no_memory); ++e) {
    const std::string text = describe(static_cast<ReadError>(e));
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "unknown error") << e;
  }
}

// Every proper prefix of a stream is an error, and what was restored before it is right.
void expect_every_prefix_fails(const Bytes& stream, const Bytes& input, std::size_t step) {
  for (std::size_t cut = 0; cut < stream.size(); cut += step) {
    const Bytes prefix(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    const Restored r = restore_stream(prefix, input.size());
    ASSERT_NE(r.error, ReadError::none) << cut;
    ASSERT_LE(r.bytes.size(), input.size()) << cut;
    ASSERT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), input.begin())) << cut;
  }
}

TEST(StreamReaderTest, TruncatedStreamsFailAtEveryLength) {
  expect_every_prefix_fails(block_stream(chunk_record(1, kHandTokens)), kHandOutput, 1);
  Bytes input = text_input(4000, 32);
  expect_every_prefix_fails(compress_bytes(input), input, 1);
  input = text_input(24576 + 2, 33);  // ends in a raw block
  expect_every_prefix_fails(compress_bytes(input), input, 37);
  input = run_input(3 * 24576 + 100, 34);
  expect_every_prefix_fails(compress_bytes(input), input, 211);
}

// A damaged byte may go unnoticed (a literal), but the reader never restores a wrong number
// of bytes, never reads outside its buffers and always ends.
void expect_damage_is_contained(const Bytes& stream, std::size_t size, std::size_t step) {
  for (std::size_t at = 0; at < stream.size(); at += step) {
    for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes damaged = stream;
      damaged[at] ^= flip;
      const Restored r = restore_stream(damaged, size);
      if (r.error == ReadError::none) {
        ASSERT_EQ(r.bytes.size(), size) << at;
        ASSERT_LE(r.consumed, damaged.size()) << at;
      } else {
        ASSERT_LE(r.bytes.size(), size) << at;
      }
    }
  }
}

TEST(StreamReaderTest, FlippedBytesAreContained) {
  expect_damage_is_contained(block_stream(chunk_record(1, kHandTokens)), kHandOutput.size(), 1);
  Bytes input = text_input(3000, 35);
  expect_damage_is_contained(compress_bytes(input), input.size(), 1);
  input = run_input(30000, 36);
  expect_damage_is_contained(compress_bytes(input), input.size(), 53);
}

class RoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_engine(); }
  void TearDown() override { reset_engine(); }
};

TEST_F(RoundTripTest, WriterThenReaderGivesTheInputBack) {
  Bytes escapes = random_input(40000, 41);
  for (std::size_t i = 0; i < escapes.size(); i += 3) escapes[i] = 0x9E;
  Bytes signature_first = text("qZ19");
  append(&signature_first, text_input(30000, 42));
  Bytes mixed = text_input(100000, 43);
  append(&mixed, random_input(50000, 44));
  append(&mixed, run_input(100000, 45));
  append(&mixed, text_input(50003, 46));
  const Bytes period = random_input(53501, 47);
  Bytes periodic = period;
  append(&periodic, period);

  struct Case {
    const char* label;
    Bytes input;
  };
  std::vector<Case> cases = {
      {"random", random_input(100000, 48)},
      {"text", text_input(300000, 49)},
      {"runs", run_input(200000, 50)},
      {"zeros", Bytes(100000, 0)},
      {"rich in 0x9E", escapes},
      {"beginning with the block signature", signature_first},
      {"mixed, many blocks", mixed},
      {"repeating within the reach", periodic},
  };
  for (const std::size_t size : {1, 2, 3, 4, 5, 12287, 12288, 12289, 24575, 24576, 24577, 24579,
                                 24580, 2 * 24576 + 3}) {
    cases.push_back({"text near a slice or chunk end", text_input(size, static_cast<std::uint32_t>(size))});
  }
  for (const Case& c : cases) {
    const Bytes stream = compress_bytes(c.input, 4096);
    const Restored r = restore_stream(stream, c.input.size());
    ASSERT_EQ(r.error, ReadError::none) << c.label << " " << c.input.size() << ": " << describe(r.error);
    EXPECT_EQ(r.bytes, c.input) << c.label << " " << c.input.size();
    EXPECT_EQ(r.consumed, stream.size()) << c.label << " " << c.input.size();
  }
}

// The reader keeps restored chunks behind the history and moves the history down once its
// area is full (every 16 chunks): matches at the farthest reach, and the overlapping matches
// of runs, must find the same bytes after every move.
TEST_F(RoundTripTest, MatchesReachAcrossTheWindowsMoves) {
  const Bytes period = random_input(53501, 51);
  Bytes far;
  while (far.size() < 7 * 53501) append(&far, period);
  Bytes runs = run_input(12 * 24576 + 7, 52);
  append(&runs, text_input(5 * 24576, 53));
  for (const Bytes* input : {&far, &runs}) {
    const Bytes stream = compress_bytes(*input, 4096);
    const Restored r = restore_stream(stream, input->size());
    ASSERT_EQ(r.error, ReadError::none) << input->size() << ": " << describe(r.error);
    EXPECT_EQ(r.bytes, *input) << input->size();
    EXPECT_EQ(r.consumed, stream.size()) << input->size();
  }
}

}  // namespace
}  // namespace pack::compress::testing
