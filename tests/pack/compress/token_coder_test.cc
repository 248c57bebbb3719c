// The token-stream coder: the choice between the raw and the coded form, and the coded form's
// size on a block whose result is known.
#include "pack/compress/encode/token_coder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "pack/compress/common/code_tables.h"
#include "pack/compress/decode/token_decoder.h"
#include "tests/pack/compress/token_stream_fixture.h"

namespace pack::compress {
namespace {

using testing::append_chunk_record;
using testing::make_token_stream;
using testing::zero_block_tokens;

std::vector<std::uint8_t> code(const std::vector<std::uint8_t>& tokens, bool any_raw = false) {
  return testing::code_tokens(tokens, any_raw);
}

std::vector<std::uint8_t> raw_form(const std::vector<std::uint8_t>& tokens) {
  std::vector<std::uint8_t> r(tokens.size() + 4);
  r[0] = 0xFF;
  r[1] = 0xFF;
  r[2] = static_cast<std::uint8_t>(tokens.size());
  r[3] = static_cast<std::uint8_t>(tokens.size() >> 8);
  for (std::size_t i = 0; i < tokens.size(); ++i) r[i + 4] = tokens[i];
  return r;
}

// count pseudo-random bytes from seed, with no escape byte among them (each a literal token).
std::vector<std::uint8_t> noise_without_escapes(std::uint32_t seed, int count) {
  std::vector<std::uint8_t> bytes;
  std::uint32_t x = seed;
  for (int i = 0; i < count; ++i) {
    x = x * 1664525 + 1013904223;
    const auto b = static_cast<std::uint8_t>(x >> 24);
    bytes.push_back(b == 0x9E ? 0x9D : b);
  }
  return bytes;
}

// Decodes a coded record: it must give back tokens and be read to its last byte.
void expect_reads_back(const std::vector<std::uint8_t>& record,
                       const std::vector<std::uint8_t>& tokens) {
  std::vector<std::uint8_t> back(tokens.size());
  std::size_t n = 0;
  std::size_t consumed = 0;
  ASSERT_EQ(decode_coded_record(record.data(), record.size(), back.data(), back.size(), &n,
                                &consumed),
            ReadError::none);
  EXPECT_EQ(n, tokens.size());
  EXPECT_EQ(consumed, record.size());
  EXPECT_EQ(back, tokens);
}

TEST(TokenCoder, ZeroBlockCodesTo69Bytes) {
  const std::vector<std::uint8_t> tokens = zero_block_tokens();
  ASSERT_EQ(tokens.size(), 392u);
  const std::vector<std::uint8_t> record = code(tokens);
  ASSERT_EQ(record.size(), 69u);
  EXPECT_EQ(record[0] | (record[1] << 8), 392);

  expect_reads_back(record, tokens);
}

TEST(TokenCoder, ShortStreamsAlwaysTakeTheRawForm) {
  // The coded form needs at least 37 bytes, so up to 35 token bytes never gain.
  for (std::size_t n = 0; n <= 35; ++n) {
    SCOPED_TRACE(n);
    for (std::uint8_t fill : {0x00, 0x41, 0x9E}) {
      const std::vector<std::uint8_t> tokens(n, fill);
      EXPECT_EQ(code(tokens), raw_form(tokens));
    }
    std::vector<std::uint8_t> repeats;
    while (repeats.size() + 5 <= n) repeats.insert(repeats.end(), {0x9E, 0x80, 0xFF, 0, 0});
    repeats.resize(n, 0x20);
    EXPECT_EQ(code(repeats), raw_form(repeats));
  }
}

TEST(TokenCoder, BlockWithARawChunkTakesTheRawForm) {
  std::vector<std::uint8_t> tokens = zero_block_tokens();
  EXPECT_EQ(code(tokens, true), raw_form(tokens));
  tokens = make_token_stream(7, 3000);
  EXPECT_EQ(code(tokens, true), raw_form(tokens));
}

TEST(TokenCoder, IncompressibleStreamTakesTheRawForm) {
  // Distinct bytes without repeats: the coded form cannot be shorter than n + 2.
  const std::vector<std::uint8_t> payload = noise_without_escapes(1, 4000);
  std::vector<std::uint8_t> tokens;
  append_chunk_record(&tokens, payload);
  EXPECT_EQ(code(tokens), raw_form(tokens));
}

// Coded forms that end in the last bytes below the limit of n + 2 are written byte by byte
// against it: a compressible run in front of random bytes, longer from case to case, moves
// the coded length across the limit. Every record is the raw form or reads back as the tokens.
TEST(TokenCoder, CodedFormsEndingNearTheLimitReadBack) {
  const std::vector<std::uint8_t> noise = noise_without_escapes(7, 3000);
  int near_limit = 0;
  int raw = 0;
  for (std::size_t run = 0; run <= 600; run += 2) {
    std::vector<std::uint8_t> payload;
    for (std::size_t i = 0; i < run; ++i) payload.push_back(i % 2 ? 'b' : 'a');
    payload.insert(payload.end(), noise.begin(), noise.end());
    std::vector<std::uint8_t> tokens;
    append_chunk_record(&tokens, payload);
    SCOPED_TRACE(run);
    const std::vector<std::uint8_t> record = code(tokens);
    if (record.size() >= 2 && record[0] == 0xFF && record[1] == 0xFF) {
      EXPECT_EQ(record, raw_form(tokens));
      ++raw;
      continue;
    }
    ASSERT_LE(record.size(), tokens.size() + 1);
    if (record.size() + 32 > tokens.size() + 1) ++near_limit;
    expect_reads_back(record, tokens);
  }
  // The sweep crossed the limit, with coded forms close below it.
  EXPECT_GT(raw, 0);
  EXPECT_GT(near_limit, 3);
}

// Token streams the coded form cannot carry: code bytes the matcher never writes, operands
// cut off by the end of the stream, far distances outside the three distance classes.
TEST(TokenCoder, StreamsTheCodedFormCannotCarryTakeTheRawForm) {
  struct Case {
    const char* label;
    std::vector<std::uint8_t> tail;
  };
  const std::vector<Case> cases = {
      {"code byte 0x81", {0x9E, 0x81, 0x00, 0x00, 0x00, 0x00}},
      {"code byte 0xFF", {0x9E, 0xFF, 0x00, 0x00, 0x00, 0x00}},
      {"long match cut off", {0x9E, 0x80, 0x01, 0x02}},
      {"far distance below 256", {0x9E, 0x41, 0xFF, 0x00, 0x20, 0x20}},
      {"far distance above the classes", {0x9E, 0x41, 0x00, 0xD1, 0x20, 0x20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::uint8_t> tokens = zero_block_tokens();
    tokens.insert(tokens.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(code(tokens), raw_form(tokens));
  }
  // The largest distance the classes carry still codes.
  std::vector<std::uint8_t> tokens = zero_block_tokens();
  const std::uint32_t d = kMaxFarDistance;
  tokens.insert(tokens.end(), {0x9E, 0x41, static_cast<std::uint8_t>(d),
                               static_cast<std::uint8_t>(d >> 8), 0x20, 0x20});
  EXPECT_LT(code(tokens).size(), tokens.size() + 2);
}

TEST(TokenCoder, TrailingEscapeIsALiteral) {
  // A 0x9E within the last three bytes is a literal; the stream still codes and reads back.
  for (std::size_t keep : {1u, 2u, 3u}) {
    SCOPED_TRACE(keep);
    std::vector<std::uint8_t> tokens = zero_block_tokens();
    const std::vector<std::uint8_t> tail = {0x9E, 0x80, 0xFF};
    tokens.insert(tokens.end(), tail.begin(), tail.begin() + static_cast<long>(keep));
    const std::vector<std::uint8_t> record = code(tokens);
    ASSERT_LT(record.size(), tokens.size() + 2);
    expect_reads_back(record, tokens);
  }
}

TEST(TokenCoder, CodingIsDeterministicAndLeavesTheTokensAlone) {
  const std::vector<std::uint8_t> tokens = make_token_stream(99, 4000);
  const std::vector<std::uint8_t> copy = tokens;
  EXPECT_EQ(code(tokens), code(tokens));
  EXPECT_EQ(tokens, copy);
}

TEST(TokenCoder, BlocksCodeAloneOnSeveralThreads) {
  // Each thread codes its own streams into its own buffers; results match serial coding.
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<std::vector<std::uint8_t>> serial;
  for (std::uint32_t seed = 0; seed < 8; ++seed) {
    streams.push_back(make_token_stream(seed + 100, 3000));
    serial.push_back(code(streams.back()));
  }
  std::vector<std::vector<std::uint8_t>> parallel(streams.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = t; i < streams.size(); i += 4) {
        std::vector<std::uint8_t> out(streams[i].size() + 4);
        for (int repeat = 0; repeat < 3; ++repeat) {
          out.resize(streams[i].size() + 4);
          out.resize(code_token_stream(streams[i].data(), streams[i].size(), false, out.data()));
        }
        parallel[i] = out;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(parallel, serial);
}

bool same_code(const PrefixCode& a, const PrefixCode& b) {
  return std::memcmp(a.length, b.length, sizeof a.length) == 0 &&
         std::memcmp(a.prefix, b.prefix, sizeof a.prefix) == 0 &&
         std::memcmp(a.tail, b.tail, sizeof a.tail) == 0;
}

TEST(BuildContextCodes, EqualWeightsGiveIdenticalCodes) {
  std::uint8_t counts[kSymbolCount] = {};
  for (int s = 0; s < kSymbolCount; s += 3) counts[s] = static_cast<std::uint8_t>(1 + s % 200);
  struct Case {
    ContextWeights weights;
    bool same;
  };
  const std::vector<Case> cases = {
      {{1, 1, 1, 1}, true},     {{200, 200, 200, 200}, true}, {{9, 40, 40, 9}, true},
      {{9, 40, 0, 0}, true},    {{9, 40, 41, 9}, false},      {{255, 3, 3, 200}, false},
  };
  for (const Case& c : cases) {
    PrefixCode after_literal;
    PrefixCode after_match;
    build_context_codes(counts, c.weights, &after_literal, &after_match);
    EXPECT_EQ(same_code(after_literal, after_match), c.same)
        << int{c.weights.ll} << " " << int{c.weights.lm} << " " << int{c.weights.mm} << " "
        << int{c.weights.ml};
  }
}

TEST(BuildContextCodes, ZeroContextWeightLeavesThatClassWithoutCodes) {
  std::uint8_t counts[kSymbolCount] = {};
  counts['a'] = 10;
  counts[384] = 5;  // long match
  PrefixCode after_literal;
  PrefixCode after_match;
  build_context_codes(counts, {0, 255, 0, 255}, &after_literal, &after_match);
  EXPECT_EQ(after_literal.length['a'], 0);
  EXPECT_GT(after_literal.length[384], 0);
  EXPECT_GT(after_match.length['a'], 0);
  EXPECT_EQ(after_match.length[384], 0);
}

}  // namespace
}  // namespace pack::compress
