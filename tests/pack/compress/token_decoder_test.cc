// The reader of coded token-stream records: round trips through the coder, and damaged
// records, both real ones cut or flipped and ones crafted symbol by symbol.
#include "pack/compress/decode/token_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "pack/compress/common/code_tables.h"
#include "pack/compress/encode/token_coder.h"
#include "tests/pack/compress/token_stream_fixture.h"

namespace pack::compress {
namespace {

using testing::make_token_stream;
using testing::TokenMix;
using testing::zero_block_tokens;

std::vector<std::uint8_t> code(const std::vector<std::uint8_t>& tokens) {
  return testing::code_tokens(tokens);
}

struct Decoded {
  ReadError error;
  std::vector<std::uint8_t> tokens;
  std::size_t consumed;
};

Decoded decode(const std::vector<std::uint8_t>& record, std::size_t capacity = kMaxTokenStream) {
  // The record is copied to a buffer of exactly its size, so that any read past it is caught.
  const std::vector<std::uint8_t> in(record);
  std::vector<std::uint8_t> out(capacity);
  std::size_t n = 0;
  std::size_t consumed = 0;
  const ReadError e = decode_coded_record(in.data(), in.size(), out.data(), out.size(), &n,
                                          &consumed);
  out.resize(e == ReadError::none ? n : 0);
  return {e, out, consumed};
}

bool is_coded(const std::vector<std::uint8_t>& record) {
  return record.size() >= 2 && !(record[0] == 0xFF && record[1] == 0xFF);
}

TEST(TokenDecoder, RoundTripsGeneratedTokenStreams) {
  struct Case {
    const char* label;
    TokenMix mix;
    std::size_t tokens;
  };
  const std::vector<Case> cases = {
      {"mixed", {}, 3000},
      {"text-like", {90, 1, 5, 2, 0, 2}, 6000},
      {"match-heavy", {20, 2, 30, 30, 10, 8}, 3000},
      {"repeats", {10, 0, 5, 5, 5, 75}, 3000},
      {"long matches", {5, 0, 0, 0, 90, 5}, 2000},
      {"far matches", {10, 0, 0, 85, 0, 5}, 3000},
      {"escaped literals", {40, 60, 0, 0, 0, 0}, 4000},
      {"small", {}, 40},
  };
  int coded = 0;
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(::testing::Message() << c.label << " seed " << seed);
      const std::vector<std::uint8_t> tokens = make_token_stream(seed, c.tokens, c.mix);
      ASSERT_LE(tokens.size(), kMaxTokenStream);
      const std::vector<std::uint8_t> record = code(tokens);
      if (!is_coded(record)) continue;
      ++coded;
      EXPECT_LT(record.size(), tokens.size() + 2);
      const Decoded d = decode(record);
      ASSERT_EQ(d.error, ReadError::none);
      EXPECT_EQ(d.consumed, record.size());
      EXPECT_EQ(d.tokens, tokens);
    }
  }
  EXPECT_GE(coded, 28);  // all but the tiny streams take the coded form
}

TEST(TokenDecoder, StopsAtTheRecordsEnd) {
  const std::vector<std::uint8_t> tokens = make_token_stream(5, 2000);
  std::vector<std::uint8_t> record = code(tokens);
  ASSERT_TRUE(is_coded(record));
  const std::size_t length = record.size();
  record.insert(record.end(), {0x71, 0x5A, 0x31, 0x39, 0xFF, 0xFF});  // the next block
  const Decoded d = decode(record);
  ASSERT_EQ(d.error, ReadError::none);
  EXPECT_EQ(d.consumed, length);
  EXPECT_EQ(d.tokens, tokens);
}

TEST(TokenDecoder, EveryCutRecordIsAnError) {
  const std::vector<std::uint8_t> record = code(zero_block_tokens());
  ASSERT_TRUE(is_coded(record));
  for (std::size_t size = 0; size < record.size(); ++size) {
    const std::vector<std::uint8_t> cut(record.begin(), record.begin() + static_cast<long>(size));
    EXPECT_EQ(decode(cut).error, ReadError::truncated) << size;
  }
}

TEST(TokenDecoder, FlippedBitsNeverReadOrWriteOutOfBounds) {
  const std::vector<std::uint8_t> tokens = make_token_stream(11, 150);
  const std::vector<std::uint8_t> record = code(tokens);
  ASSERT_TRUE(is_coded(record));
  int errors = 0;
  for (std::size_t bit = 0; bit < record.size() * 8; ++bit) {
    std::vector<std::uint8_t> damaged = record;
    damaged[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    const Decoded d = decode(damaged);
    if (d.error != ReadError::none) {
      ++errors;
      continue;
    }
    EXPECT_LE(d.consumed, damaged.size());
    EXPECT_EQ(d.tokens.size(), static_cast<std::size_t>(damaged[0] | (damaged[1] << 8)));
  }
  EXPECT_GT(errors, 0);
}

TEST(TokenDecoder, RejectsImpossibleHeaders) {
  const std::vector<std::uint8_t> record = code(zero_block_tokens());
  ASSERT_TRUE(is_coded(record));
  EXPECT_EQ(decode(record, 391).error, ReadError::bad_record);  // no room for n bytes
  std::vector<std::uint8_t> r = record;
  r[0] = 0xFF;
  r[1] = 0xFF;
  EXPECT_EQ(decode(r).error, ReadError::bad_record);
  r[0] = 0x11;  // n = 24593
  r[1] = 0x60;
  EXPECT_EQ(decode(r).error, ReadError::bad_record);
  r = record;
  r[0] = 30;  // a record of 69 bytes cannot stand for 30 token bytes
  r[1] = 0;
  EXPECT_EQ(decode(r).error, ReadError::bad_record);
}

// Writes records symbol by symbol, with counts of 1 for the symbols named and all four
// weights 1 (one code for both contexts), so that symbols the coder never writes at a given
// point can be put there.
class RecordWriter {
 public:
  RecordWriter(std::uint16_t n, const std::vector<int>& alphabet) {
    for (int s : alphabet) counts_[s] = 1;
    bytes_ = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 1, 1, 1, 1};
    const PrefixCode& count_code = builtin_codes().count_code;
    for (int s = 0; s < kSymbolCount;) {
      if (counts_[s] != 0) {
        put(count_code, counts_[s]);
        ++s;
        continue;
      }
      int z = 0;
      while (s + z < kSymbolCount && counts_[s + z] == 0) ++z;
      if (z >= kZeroRun || s + z == kSymbolCount) {
        put(count_code, kZeroRunSymbol);
        s += z < kZeroRun ? z : kZeroRun;
      } else {
        put(count_code, 0);
        ++s;
      }
    }
    PrefixCode unused;
    build_context_codes(counts_, {1, 1, 1, 1}, &code_, &unused);
  }
  RecordWriter& symbol(int s) {
    EXPECT_GT(code_.length[s], 0) << s;
    put(code_, s);
    return *this;
  }
  RecordWriter& operand(int s) {
    put(builtin_codes().operand_code, s);
    return *this;
  }
  RecordWriter& bits(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
    return *this;
  }
  bool aligned() const { return used_ == 0; }
  std::vector<std::uint8_t> finish(int pad_bit = 0) {
    while (used_ != 0) bit(static_cast<std::uint32_t>(pad_bit));
    return bytes_;
  }

 private:
  void put(const PrefixCode& code, int s) {
    bits(static_cast<std::uint32_t>(code_bits(code, s)), code.length[s]);
  }
  void bit(std::uint32_t b) {
    if (used_ == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) % 8;
  }
  std::uint8_t counts_[kSymbolCount] = {};
  PrefixCode code_{};
  std::vector<std::uint8_t> bytes_;
  int used_ = 0;
};

constexpr int kA = 'a';
constexpr int kLiteral9E = 0x9E;
constexpr int kShortMatch = kFirstEscapeSymbol + 0x05;
constexpr int kEscapedLiteral = kFirstEscapeSymbol + 0x40;
constexpr int kFarMatch = kFirstEscapeSymbol + 0x41;
constexpr int kLongMatch = kFirstEscapeSymbol + 0x80;
constexpr int kNearPair2 = kFirstNearPairSymbol;
constexpr int kNearPair3 = kFirstNearPairSymbol + 1;
constexpr int kPairHit0 = kFirstPairHitSymbol;
constexpr int kMatchHit0 = kFirstMatchHitSymbol;
constexpr int kMatchHit1 = kFirstMatchHitSymbol + 1;

const std::vector<int> kAlphabet = {kA,          kLiteral9E, kShortMatch, kEscapedLiteral,
                                    kFarMatch,   kLongMatch, kNearPair2,  kNearPair3,
                                    kPairHit0,   kMatchHit0, kMatchHit1};

// The count table of this alphabet takes about 47 bytes and a literal about 4 bits, so
// n = 200 leaves room for the record; each case fills up with 'a' literals.
constexpr std::uint16_t kN = 200;

RecordWriter& literals(RecordWriter& w, int count) {
  for (int i = 0; i < count; ++i) w.symbol(kA);
  return w;
}

TEST(TokenDecoder, CraftedRecordsDecodeAsTheFormatSays) {
  // A short match, a pair-cache hit on the initial zero pair, a far match of class 3, a
  // match-cache hit on the short match, and literals to fill up.
  RecordWriter w(kN, kAlphabet);
  w.symbol(kShortMatch).operand(256);           // distance 0: same as the register
  w.symbol(kPairHit0);                          // 00 00
  w.symbol(kFarMatch).bits(0b11, 2).bits(5, 7).operand(3);  // 20736 + 3 x 128 + 5
  w.symbol(kMatchHit1);                         // the short match again
  literals(w, kN - 3 - 2 - 4 - 3);
  const Decoded d = decode(w.finish());
  ASSERT_EQ(d.error, ReadError::none);
  const std::uint32_t far = 20736 + 3 * 128 + 5;
  std::vector<std::uint8_t> expected = {0x9E, 0x05, 0x00, 0x00, 0x00, 0x9E, 0x41,
                                        static_cast<std::uint8_t>(far),
                                        static_cast<std::uint8_t>(far >> 8), 0x9E, 0x05, 0x00};
  expected.resize(kN, 'a');
  EXPECT_EQ(d.tokens, expected);
}

TEST(TokenDecoder, RejectsSymbolsTheCoderCannotHaveWritten) {
  struct Case {
    const char* label;
    std::vector<std::uint8_t> record;
  };
  std::vector<Case> cases;
  {
    RecordWriter w(kN, kAlphabet);
    w.symbol(kMatchHit0);
    cases.push_back({"match-cache hit on an empty slot", literals(w, kN).finish()});
  }
  {
    RecordWriter w(kN, kAlphabet);
    w.symbol(kNearPair2);
    cases.push_back({"near pair before the start", literals(w, kN).finish()});
  }
  {
    RecordWriter w(kN, kAlphabet);
    w.symbol(kA).symbol(kA).symbol(kNearPair3);
    cases.push_back({"near pair reaching one byte before the start", literals(w, kN).finish()});
  }
  {
    RecordWriter w(kN, kAlphabet);
    w.symbol(kLiteral9E).symbol(kA).symbol(kNearPair2);
    cases.push_back({"near pair copying 0x9E", literals(w, kN).finish()});
  }
  {
    RecordWriter w(kN, kAlphabet);
    literals(w, kN - 3).symbol(kEscapedLiteral);
    cases.push_back({"escape with three bytes left", w.finish()});
  }
  {
    RecordWriter w(kN, kAlphabet);
    literals(w, kN - 4).symbol(kLongMatch).operand(0).operand(0).operand(0);
    cases.push_back({"long match running past n", w.finish()});
  }
  {
    RecordWriter w(kN, kAlphabet);
    w.symbol(kLongMatch).operand(255).operand(0).operand(0);
    cases.push_back({"long-match length byte beyond 255", literals(w, kN).finish()});
  }
  {
    RecordWriter w(kN, kAlphabet);
    literals(w, kN - 1).symbol(kPairHit0);
    cases.push_back({"pair running past n", w.finish()});
  }
  for (std::uint16_t n = kN; n < kN + 8; ++n) {
    // The first n whose literals end inside a byte, so that there is padding.
    RecordWriter w(n, kAlphabet);
    if (literals(w, n).aligned()) continue;
    cases.push_back({"padding with 1 bits", w.finish(1)});
    break;
  }
  {
    RecordWriter w(kN, {});
    cases.push_back({"no symbol has a count", literals(w, 0).finish()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(decode(c.record).error, ReadError::bad_record);
  }
  // The control: the same writer makes a record that decodes.
  RecordWriter w(kN, kAlphabet);
  EXPECT_EQ(decode(literals(w, kN).finish()).error, ReadError::none);
}

}  // namespace
}  // namespace pack::compress
