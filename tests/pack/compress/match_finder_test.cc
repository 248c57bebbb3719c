// The reference string matcher and the chunk coder: the token forms and their bounds, the
// rules of the search, the reach of the window and the primed window.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "compression_fixture.h"
#include "pack/compress/encode/compression_engine.h"
#include "pack/compress/encode/match_finder.h"
#include "pack/compress/common/preset_window.h"

namespace pack::compress::testing {
namespace {

constexpr std::size_t kChunkAt = 53212;  // window position of a chunk's first byte

// Expected tokens, written from the token table.
Bytes lit(const Bytes& bytes) {
  Bytes out;
  for (auto b : bytes) {
    out.push_back(b);
    if (b == 0x9E) out.push_back(0x40);
  }
  return out;
}
Bytes lit(const std::string& text) { return lit(Bytes(text.begin(), text.end())); }

Bytes short_match(std::size_t length, std::size_t distance) {
  return {0x9E, static_cast<std::uint8_t>(length - 3), static_cast<std::uint8_t>(distance - 1)};
}
Bytes far_match(std::size_t length, std::size_t distance) {
  const std::size_t d = distance - 1;
  return {0x9E, static_cast<std::uint8_t>(0x40 + length - 3), static_cast<std::uint8_t>(d),
          static_cast<std::uint8_t>(d >> 8)};
}
Bytes long_match(std::size_t length, std::size_t distance) {
  const std::size_t d = distance - 1;
  return {0x9E, 0x80, static_cast<std::uint8_t>(length - 67), static_cast<std::uint8_t>(d),
          static_cast<std::uint8_t>(d >> 8)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) append(&out, p);
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// n distinct bytes (n <= 256) whose neighbours differ by 7: no pair occurs twice, and no
// pair is one of the letters' pairs used beside them.
Bytes distinct(std::size_t n) {
  Bytes out(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::uint8_t>(k * 7 + 0x80);
  return out;
}

Bytes repeat(std::uint8_t value, std::size_t n) { return Bytes(n, value); }

// 0x9E before each of n distinct bytes: no pair occurs twice, every 0x9E costs two bytes.
Bytes escape_rich(std::size_t n) {
  Bytes out;
  for (auto b : distinct(n)) {
    out.push_back(0x9E);
    out.push_back(b);
  }
  return out;
}

class MatchFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(allocate_engine_areas(&engine_), 0);
    prime_window(&engine_);
  }
  void TearDown() override { release_engine_areas(&engine_); }

  // The tokens of chunk with history placed right below it and nothing else in reach.
  Bytes tokens_after(const Bytes& history, const Bytes& chunk) {
    if (!history.empty()) {
      std::memcpy(engine_.window + kChunkAt - history.size(), history.data(), history.size());
    }
    engine_.window_start = static_cast<std::uint16_t>(kChunkAt - history.size());
    return tokens_of(chunk);
  }

  // The tokens of chunk in the window as it stands.
  Bytes tokens_of(const Bytes& chunk) {
    std::memcpy(engine_.window + kChunkAt, chunk.data(), chunk.size());
    Bytes out(chunk.size() + 5);
    const std::size_t n = match_chunk(&engine_, chunk.size(), out.data());
    if (n == kMatchFailed) return {};
    out.resize(n);
    return out;
  }

  CompressionEngine engine_{};
};

TEST_F(MatchFinderTest, TokenFormsAndTheirBounds) {
  const Bytes d253 = distinct(253);
  const Bytes d254 = distinct(254);
  const Bytes d100 = distinct(100);
  const Bytes end3 = {0x01, 0x02, 0x03};
  const Bytes d100_66(d100.begin(), d100.begin() + 66);
  const Bytes d100_67(d100.begin(), d100.begin() + 67);
  struct Case {
    const char* label;
    Bytes chunk;
    Bytes tokens;
  };
  const Case cases[] = {
      {"one byte", {0x41}, lit("A")},
      {"three equal bytes", text("AAA"), lit("AAA")},
      {"a repeat in the last three positions stays literal", text("abcdabc"), lit("abcdabc")},
      {"the literal 0x9E", {0x9E, 'x', 'y'}, {0x9E, 0x40, 'x', 'y'}},
      {"short match of 3", text("abcXabcYZ"), cat({lit("abcX"), short_match(3, 4), lit("YZ")})},
      {"distance 256 with length 3 is taken",
       cat({text("abc"), d253, text("abcxyz")}),
       cat({lit("abc"), lit(d253), short_match(3, 256), lit("xyz")})},
      {"distance 257 with length 3 is not",
       cat({text("abc"), d254, text("abcxyz")}),
       lit(cat({text("abc"), d254, text("abcxyz")}))},
      {"distance 257 with length 4 is a far match",
       cat({text("abcd"), d253, text("abcdxyz")}),
       cat({lit("abcd"), lit(d253), far_match(4, 257), lit("xyz")})},
      {"distance 256 with length 4 is a short match",
       cat({text("abcd"), distinct(252), text("abcdxyz")}),
       cat({lit("abcd"), lit(distinct(252)), short_match(4, 256), lit("xyz")})},
      {"length 66 is a short match with 63",
       cat({d100, d100_66, end3}),
       cat({lit(d100), short_match(66, 100), lit(end3)})},
      {"length 67 is a long match with 0",
       cat({d100, d100_67, end3}),
       cat({lit(d100), long_match(67, 100), lit(end3)})},
      {"an overlapping match", text("abcabcabcabcXYZ"),
       cat({lit("abc"), short_match(9, 3), lit("XYZ")})},
      {"a run is long matches at distance 1, two distance bytes even for 0",
       repeat('A', 1000),
       cat({lit("A"), long_match(322, 1), long_match(322, 1), long_match(322, 1),
            short_match(33, 1)})},
      {"the nearest candidate wins among equal lengths", text("abcXabcYabcZ123"),
       cat({lit("abcX"), short_match(3, 4), lit("Y"), short_match(3, 4), lit("Z123")})},
      {"a longer match wins over a nearer one", text("abcdXabcYabcdZ12"),
       cat({lit("abcdX"), short_match(3, 5), lit("Y"), short_match(4, 9), lit("Z12")})},
      {"a match of length M ends the walk", text("abcdeXabcdYabcde"),
       cat({lit("abcdeX"), short_match(4, 6), lit("Y"), short_match(4, 5), lit("e")})},
      {"a match may end at the chunk's last byte", text("abcdZabcd"),
       cat({lit("abcdZ"), short_match(4, 5)})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokens_after({}, c.chunk), c.tokens) << c.label;
  }
}

TEST_F(MatchFinderTest, TheFirstBytesOfAStreamMatchIntoThePrimedWindow) {
  // The keyboard rows start at preset offset 2244, the procedure bytes 55 89 E5 at 3992.
  const std::size_t keyboard = kChunkAt - (kPresetStart + 2244);
  const std::size_t procedure = kChunkAt - (kPresetStart + 3992);
  struct Case {
    const char* label;
    Bytes chunk;
    Bytes tokens;
  };
  const Case cases[] = {
      {"thirteen bytes far back", cat({text("QWERTYUIOP{}|"), {1, 1, 1}}),
       cat({far_match(13, keyboard), lit(Bytes{1, 1, 1})})},
      {"three bytes far back are not taken", cat({text("QWE"), {1, 1, 1}}),
       lit(cat({text("QWE"), {1, 1, 1}}))},
      {"three bytes within the last 256", {0x55, 0x89, 0xE5, 0x77, 0x77, 0x77},
       cat({short_match(3, procedure), lit(Bytes{0x77, 0x77, 0x77})})},
      // The 25 bytes of 0xFF in the preset are nearer, but only the 0xFF fill run holds
      // all 100; its nearest position that does is 100 bytes before its end.
      {"a run of 0xFF from the fill run", cat({repeat(0xFF, 100), {1, 2, 3}}),
       cat({long_match(100, kChunkAt - (48866 - 100)), lit(Bytes{1, 2, 3})})},
  };
  for (const Case& c : cases) {
    prime_window(&engine_);
    EXPECT_EQ(tokens_of(c.chunk), c.tokens) << c.label;
  }
}

// The reach: a string one byte beyond it is not matched, one at its end is. The reach
// grows by one with every byte, so the probe's tail may still be matched one byte later.
TEST_F(MatchFinderTest, TheReachEndsAt53501BytesAndAtPosition0) {
  std::mt19937 rng(21);
  Bytes probe(8);
  for (auto& b : probe) b = static_cast<std::uint8_t>(0x80 | rng());
  const Bytes tail = {0x7F, 0x7E, 0x7D};
  struct Case {
    const char* label;
    std::size_t window_start;
    std::size_t source;  // window position of the earlier copy of the probe
    std::size_t offset;  // chunk offset of the probe
    std::size_t literals;  // probe bytes written as literals before its match
  };
  const Case cases[] = {
      // label, window start, source, offset, literals
      {"distance 53501", 0, 11, 300, 0},
      {"distance 53502", 0, 10, 300, 8},
      {"at a chunk's first byte: position 1", 0, 1, 0, 0},
      {"at a chunk's first byte: position 0 is never a candidate", 0, 0, 0, 1},
      {"at the window start", 100, 100, 0, 0},
      {"below the window start", 100, 99, 0, 1},
  };
  for (const Case& c : cases) {
    // Zero history; before the probe, a filler of bytes with the top bit clear, which
    // repeats every 127 bytes and so gives tokens of its own.
    Bytes filler(c.offset);
    for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<std::uint8_t>(1 + i % 127);
    const Bytes chunk = cat({filler, probe, tail});
    std::memset(engine_.window, 0, kWindowSize);
    engine_.window_start = static_cast<std::uint16_t>(c.window_start);
    const Bytes without = tokens_of(chunk);
    ASSERT_GE(without.size(), probe.size() + tail.size());
    const Bytes filler_tokens(without.begin(), without.end() - (probe.size() + tail.size()));
    ASSERT_EQ(without, cat({filler_tokens, lit(probe), lit(tail)})) << c.label;

    std::memset(engine_.window, 0, kWindowSize);
    std::memcpy(engine_.window + c.source, probe.data(), probe.size());
    engine_.window_start = static_cast<std::uint16_t>(c.window_start);
    Bytes expected = filler_tokens;
    append(&expected, lit(Bytes(probe.begin(), probe.begin() + c.literals)));
    if (c.literals < probe.size()) {
      append(&expected, far_match(probe.size() - c.literals, kChunkAt + c.offset - c.source));
    }
    append(&expected, lit(tail));
    EXPECT_EQ(tokens_of(chunk), expected) << c.label;
  }
}

TEST_F(MatchFinderTest, TheOutputLimitIsTestedBeforeEachToken) {
  struct Case {
    const char* label;
    Bytes chunk;
    Bytes tokens;  // empty: the matcher fails
  };
  const Bytes four_escapes = {0x9E, 1, 0x9E, 2, 0x9E, 3, 0x9E, 4, 5, 6, 7, 8};
  const Bytes five_escapes = {0x9E, 1, 0x9E, 2, 0x9E, 3, 0x9E, 4, 0x9E, 5, 6, 7};
  const Case cases[] = {
      {"as long as the chunk", distinct(50), lit(distinct(50))},
      {"a last token across the limit is kept",
       cat({four_escapes, {0x9E, 1, 0x9E, 2}}),
       cat({lit(four_escapes), short_match(4, 12)})},
      {"more than the chunk before a token fails",
       cat({five_escapes, {0x9E, 1, 0x9E, 2}}), {}},
      {"unrelated bytes rich in 0x9E fail", escape_rich(20), {}},
  };
  for (const Case& c : cases) {
    std::memset(engine_.hash_heads, 0xAA, kHashHeads * 2);  // leftovers must not matter
    EXPECT_EQ(tokens_after({}, c.chunk), c.tokens) << c.label;
  }
}

TEST_F(MatchFinderTest, AChunkRichIn0x9EIsStoredAndStillBecomesHistory) {
  const Bytes chunk = escape_rich(200);
  Bytes record(kMaxChunkRecord);
  engine_.any_raw_chunk = false;
  ASSERT_EQ(code_chunk(&engine_, chunk.data(), chunk.size(), record.data()), 3 + chunk.size());
  EXPECT_EQ(record[0] | record[1] << 8, 401);
  EXPECT_EQ(record[2], 0);
  EXPECT_EQ(Bytes(record.begin() + 3, record.begin() + 403), chunk);
  EXPECT_TRUE(engine_.any_raw_chunk);

  // The same bytes again are two long matches into the stored chunk.
  engine_.any_raw_chunk = false;
  const std::size_t n = code_chunk(&engine_, chunk.data(), chunk.size(), record.data());
  EXPECT_FALSE(engine_.any_raw_chunk);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(n)),
            cat({{11, 0, 1}, long_match(322, 400), long_match(78, 400)}));
}

TEST_F(MatchFinderTest, TheWindowSlidesAndItsStartFollows) {
  const Bytes chunk = text_input(12288, 22);
  Bytes record(kMaxChunkRecord);
  const std::size_t expected_starts[] = {48226 - 12288, 48226 - 2 * 12288, 48226 - 3 * 12288, 0};
  for (const std::size_t start : expected_starts) {
    code_chunk(&engine_, chunk.data(), chunk.size(), record.data());
    EXPECT_EQ(engine_.window_start, start);
    EXPECT_EQ(std::memcmp(engine_.window + kChunkAt - chunk.size(), chunk.data(), chunk.size()), 0);
  }
  const Bytes small = {1, 2, 3, 4, 5};
  code_chunk(&engine_, small.data(), small.size(), record.data());
  EXPECT_EQ(engine_.window_start, 0);
  EXPECT_EQ(std::memcmp(engine_.window + kChunkAt - 5, small.data(), 5), 0);
  EXPECT_EQ(std::memcmp(engine_.window + kChunkAt - 5 - chunk.size(), chunk.data(), chunk.size()), 0);
}

TEST_F(MatchFinderTest, TheTokensDependOnlyOnTheWindowFromItsStart) {
  const Bytes chunk = text_input(12288, 23);
  prime_window(&engine_);
  const Bytes first = tokens_of(chunk);
  // Different bytes below the window start and stale tables change nothing.
  prime_window(&engine_);
  std::memset(engine_.window, 0x20, kPrimedWindowStart);
  std::memset(engine_.link_low, 0x55, kWindowSize);
  std::memset(engine_.link_high, 0x33, kWindowSize);
  EXPECT_EQ(tokens_of(chunk), first);
  ASSERT_FALSE(first.empty());
  EXPECT_LT(first.size(), chunk.size() / 2);
}

}  // namespace
}  // namespace pack::compress::testing
