/*
 * Builds chunked token streams that are the same for the same seed and build, and runs the coder
 * on them under a check for overruns. Tokens gather in a payload, and whole payloads are then
 * wrapped in a length and flag header, so no token is split between two chunks. The weights in the
 * mix decide which kind each token is, and recent matches are remembered so that later tokens can
 * repeat them. A fixed stream for a block of zeros serves tests that need exact sizes.
 */
#include "tests/pack/compress/token_stream_fixture.h"

#include <random>

#include <gtest/gtest.h>

#include "pack/compress/encode/token_coder.h"

namespace pack::compress::testing {

void append_chunk_record(std::vector<std::uint8_t>* stream,
                         const std::vector<std::uint8_t>& payload) {
  // The length counts the flag byte as well as the payload and goes out low byte first: 193
  // payload bytes give m = 194, written C2 00. It has 16 bits, so a payload may hold at most 65534
  // bytes.
  const std::size_t m = payload.size() + 1;
  stream->push_back(static_cast<std::uint8_t>(m));
  stream->push_back(static_cast<std::uint8_t>(m >> 8));
  stream->push_back(1);
  stream->insert(stream->end(), payload.begin(), payload.end());
}

std::vector<std::uint8_t> make_token_stream(std::uint32_t seed, std::size_t tokens,
                                            const TokenMix& mix) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  static constexpr char kAlphabet[] = "etaoin shrdlu\r\ncmfwypvbgkqjxz,.;()=0123456789\xA0\x9F";
  const int total = mix.literal + mix.escaped_literal + mix.short_match + mix.far_match +
                    mix.long_match + mix.repeat;
  std::vector<std::vector<std::uint8_t>> recent;
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> payload;
  for (std::size_t t = 0; t < tokens; ++t) {
    // Each weight is subtracted in turn until r turns negative. With the default mix, r = 70
    // becomes 10, then 8, then -7, which selects a short match.
    int r = pick(0, total - 1);
    std::vector<std::uint8_t> token;
    if ((r -= mix.literal) < 0) {
      // sizeof counts the terminating zero, so the last index is two less.
      token = {static_cast<std::uint8_t>(kAlphabet[pick(0, sizeof kAlphabet - 2)])};
    } else if ((r -= mix.escaped_literal) < 0) {
      token = {0x9E, 0x40};
    } else if ((r -= mix.short_match) < 0) {
      token = {0x9E, static_cast<std::uint8_t>(pick(0, 0x3F)),
               static_cast<std::uint8_t>(pick(0, 3) == 0 ? pick(0, 255) : pick(0, 12))};
    } else if ((r -= mix.far_match) < 0) {
      // A quarter of the distances come from the ends of the range and from both sides of 4352 and
      // 20736, which uniform picks would seldom hit.
      static constexpr int kEdges[] = {256, 4351, 4352, 20735, 20736, 53500};
      const int d = pick(0, 3) == 0 ? kEdges[pick(0, 5)] : pick(256, 53500);
      token = {0x9E, static_cast<std::uint8_t>(pick(0x41, 0x7F)), static_cast<std::uint8_t>(d),
               static_cast<std::uint8_t>(d >> 8)};
    } else if ((r -= mix.long_match) < 0) {
      const int d = pick(0, 1) == 0 ? pick(0, 300) : pick(0, 53500);
      token = {0x9E, 0x80, static_cast<std::uint8_t>(pick(0, 255)), static_cast<std::uint8_t>(d),
               static_cast<std::uint8_t>(d >> 8)};
    } else if (!recent.empty()) {
      // The newest token is at index 0, so only the last eight can be picked although 20 are kept.
      token = recent[static_cast<std::size_t>(
          pick(0, static_cast<int>(recent.size() < 8 ? recent.size() : 8) - 1))];
    } else {
      token = {'x'};
    }
    if (token.size() > 2 || (token.size() == 2 && token[1] != 0x40)) {
      recent.insert(recent.begin(), token);
      if (recent.size() > 20) recent.pop_back();
    }
    payload.insert(payload.end(), token.begin(), token.end());
    if (payload.size() >= 12000) {
      append_chunk_record(&stream, payload);
      payload.clear();
    }
  }
  // Zero tokens still give one record, with m = 1, but a payload flushed by the last token leaves
  // no empty record behind.
  if (!payload.empty() || stream.empty()) append_chunk_record(&stream, payload);
  return stream;
}

std::vector<std::uint8_t> zero_block_tokens() {
  std::vector<std::uint8_t> payload;
  // Each payload is 38 x 5 + 3 = 193 bytes and each record 196, so the stream has 392 bytes.
  for (int i = 0; i < 38; ++i) payload.insert(payload.end(), {0x9E, 0x80, 0xFF, 0x00, 0x00});
  payload.insert(payload.end(), {0x9E, 0x31, 0x00});
  std::vector<std::uint8_t> stream;
  append_chunk_record(&stream, payload);
  append_chunk_record(&stream, payload);
  return stream;
}

std::vector<std::uint8_t> code_tokens(const std::vector<std::uint8_t>& tokens, bool any_raw) {
  constexpr std::size_t kCanary = 16;
  std::vector<std::uint8_t> out(tokens.size() + 4 + kCanary, 0xA5);
  const std::size_t length = code_token_stream(tokens.data(), tokens.size(), any_raw, out.data());
  EXPECT_LE(length, tokens.size() + 4);
  for (std::size_t i = tokens.size() + 4; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << i;
  out.resize(length);
  return out;
}

}  // namespace pack::compress::testing
