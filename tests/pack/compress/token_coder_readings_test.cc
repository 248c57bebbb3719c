// The token-stream coder: readings of the coded form that a reader must match exactly. The
// tests read the coded record back with a small reader of their own (the built-in count and
// operand codes, the context codes rebuilt with build_context_codes, bit by bit) and compare
// what they find with values worked out here from the token streams they build:
//   - the split test between one and two context codes, which divides in integers;
//   - the far-distance registers, which hold the coded value, not the distance;
//   - the parse of the block of 24576 zero bytes, with its match-cache hits.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pack/compress/common/code_tables.h"
#include "pack/compress/common/prefix_code.h"
#include "pack/compress/encode/token_coder.h"
#include "tests/pack/compress/token_stream_fixture.h"

namespace pack::compress {
namespace {

using testing::append_chunk_record;
using testing::zero_block_tokens;

std::vector<std::uint8_t> code(const std::vector<std::uint8_t>& tokens) {
  return testing::code_tokens(tokens);
}

// ---- A reader of the coded form, written for these tests ----

struct BitReader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t pos;  // in bits
  bool overrun = false;

  int bit() {
    if (pos >= bytes->size() * 8) {
      overrun = true;
      return 0;
    }
    const int b = ((*bytes)[pos / 8] >> (7 - pos % 8)) & 1;
    ++pos;
    return b;
  }
  std::uint32_t bits(int count) {
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 1) | static_cast<std::uint32_t>(bit());
    return v;
  }
};

// A prefix code as a map from (length, whole code) to symbol.
struct CodeTable {
  std::map<std::pair<int, std::uint64_t>, int> symbol;
  int longest = 0;
};

CodeTable table_of(const PrefixCode& code) {
  CodeTable t;
  for (int s = 0; s < kSymbolCount; ++s) {
    if (code.length[s] == 0) continue;
    t.symbol[{code.length[s], code_bits(code, s)}] = s;
    t.longest = std::max<int>(t.longest, code.length[s]);
  }
  return t;
}

// The next symbol, or -1 when no code begins the bits.
int read_symbol(BitReader* r, const CodeTable& t) {
  std::uint64_t v = 0;
  for (int length = 1; length <= t.longest && !r->overrun; ++length) {
    v = (v << 1) | static_cast<std::uint64_t>(r->bit());
    const auto it = t.symbol.find({length, v});
    if (it != t.symbol.end()) return it->second;
  }
  return -1;
}

// One symbol of the bit stream with its operands as written.
struct ReadSymbol {
  int symbol = -1;
  std::vector<int> operand_symbols;  // operand-code symbols, in order
  int far_class = -1;                // far matches: the class the selector bits name
  std::uint32_t low = 0;             // far matches: the raw low bits
};

struct Reading {
  ContextWeights weights{};
  std::uint8_t counts[kSymbolCount] = {};
  std::vector<ReadSymbol> symbols;
  std::string error;  // empty when the record read cleanly
};

// Reads a coded record holding `symbol_count` symbols; the record must end with the last
// byte those symbols touch.
Reading read_record(const std::vector<std::uint8_t>& record, std::size_t symbol_count) {
  Reading out;
  if (record.size() < kCodedHeaderSize || (record[0] == 0xFF && record[1] == 0xFF)) {
    out.error = "not a coded-form record";
    return out;
  }
  out.weights = {record[2], record[3], record[4], record[5]};
  const BuiltInCodes& builtin = builtin_codes();
  const CodeTable count_table = table_of(builtin.count_code);
  const CodeTable operand_table = table_of(builtin.operand_code);
  BitReader r{&record, kCodedHeaderSize * 8};

  for (int s = 0; s < kSymbolCount;) {
    const int v = read_symbol(&r, count_table);
    if (v < 0) {
      out.error = "count table: no code at bit " + std::to_string(r.pos);
      return out;
    }
    if (v < kZeroRunSymbol) {
      out.counts[s++] = static_cast<std::uint8_t>(v);
    } else {
      s += std::min(kZeroRun, kSymbolCount - s);  // counts stay 0
    }
  }

  PrefixCode after_literal;
  PrefixCode after_match;
  build_context_codes(out.counts, out.weights, &after_literal, &after_match);
  const CodeTable literal_table = table_of(after_literal);
  const CodeTable match_table = table_of(after_match);

  int previous = kLiteralClass;
  for (std::size_t i = 0; i < symbol_count; ++i) {
    ReadSymbol rs;
    rs.symbol = read_symbol(&r, previous == kLiteralClass ? literal_table : match_table);
    if (rs.symbol < 0) {
      out.error = "symbol " + std::to_string(i) + ": no code at bit " + std::to_string(r.pos);
      return out;
    }
    if (rs.symbol >= kFirstEscapeSymbol && rs.symbol < kFirstNearPairSymbol) {
      const int e = rs.symbol - kFirstEscapeSymbol;
      int operand_symbols = 0;
      if (e < 0x40) {
        operand_symbols = 1;
      } else if (e == kLastCodeByte) {
        operand_symbols = 3;
      } else if (e > 0x40) {
        // Selector bits first, then the raw low bits, then the coarse value.
        std::uint32_t sel = 0;
        for (int bits = 1; bits <= 2 && rs.far_class < 0; ++bits) {
          sel = (sel << 1) | static_cast<std::uint32_t>(r.bit());
          for (int c = 0; c < 3; ++c) {
            if (FAR_DISTANCE_CLASSES[c].selector_bits == bits &&
                FAR_DISTANCE_CLASSES[c].selector == sel) {
              rs.far_class = c;
            }
          }
        }
        if (rs.far_class < 0) {
          out.error = "symbol " + std::to_string(i) + ": no distance class";
          return out;
        }
        rs.low = r.bits(FAR_DISTANCE_CLASSES[rs.far_class].low_bits);
        operand_symbols = 1;
      }
      for (int k = 0; k < operand_symbols; ++k) {
        const int v = read_symbol(&r, operand_table);
        if (v < 0) {
          out.error = "symbol " + std::to_string(i) + ": operand without code";
          return out;
        }
        rs.operand_symbols.push_back(v);
      }
    }
    previous = SYMBOL_CLASS[static_cast<std::size_t>(rs.symbol)];
    out.symbols.push_back(rs);
  }
  if (r.overrun) out.error = "bit stream ends early";
  else if ((r.pos + 7) / 8 != record.size()) out.error = "record longer than its symbols";
  return out;
}

std::vector<int> symbols_of(const Reading& reading) {
  std::vector<int> v;
  for (const ReadSymbol& s : reading.symbols) v.push_back(s.symbol);
  return v;
}

// ---- The context weights and the split test, worked out from a symbol sequence ----

struct Transitions {
  std::uint32_t count[2] = {};      // symbols per class
  std::uint32_t from_to[2][2] = {};  // [previous class][class]; the first symbol follows a literal
};

Transitions transitions_of(const std::vector<int>& symbols) {
  Transitions t;
  int previous = kLiteralClass;
  for (int s : symbols) {
    const int c = SYMBOL_CLASS[static_cast<std::size_t>(s)];
    ++t.count[c];
    ++t.from_to[previous][c];
    previous = c;
  }
  return t;
}

// 255 x transitions / symbols of the class, truncated, at least 1 when there were any.
std::uint32_t rate(std::uint32_t transitions, std::uint32_t class_count) {
  if (transitions == 0) return 0;
  const std::uint32_t w = 255 * transitions / class_count;
  return w == 0 ? 1 : w;
}

struct Weights4 {
  std::uint32_t ll, lm, mm, ml;
};

Weights4 unsplit_weights(const Transitions& t) {
  const int L = kLiteralClass;
  const int M = kMatchClass;
  return {rate(t.from_to[L][L], t.count[L]), rate(t.from_to[L][M], t.count[M]),
          rate(t.from_to[M][M], t.count[M]), rate(t.from_to[M][L], t.count[L])};
}

// 10 x larger / smaller in integers; 10 x larger when the smaller is 0.
std::uint32_t integer_ratio(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t hi = a > b ? a : b;
  const std::uint32_t lo = a > b ? b : a;
  return lo == 0 ? 10 * hi : 10 * hi / lo;
}

// The same ratio without truncation, as numerator and denominator (lo may be 0).
struct ExactRatio {
  std::uint64_t num, den;
};
ExactRatio exact_ratio(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t hi = a > b ? a : b;
  const std::uint32_t lo = a > b ? b : a;
  return {10ull * hi, lo};
}

std::vector<std::uint8_t> header_bytes(const std::vector<std::uint8_t>& record) {
  return {record.begin() + 2, record.begin() + 6};
}

// Builds a one-chunk token stream and the symbols its parse must give. The tokens are chosen
// so that no two literal bytes form a near pair or pair-cache hit and no match repeats one
// of the last 16, so every token is one symbol of its own kind.
class Design {
 public:
  // A literal byte: the next of 40 letters, so that a pair of neighbouring letters returns
  // only 40 bytes later.
  void literal() {
    const auto b = static_cast<std::uint8_t>(0x41 + next_letter_++ % 40);
    payload_.push_back(b);
    symbols_.push_back(b);
  }
  void literals(int count) {
    for (int i = 0; i < count; ++i) literal();
  }
  // A short match: code bytes 0x00-0x10 in turn (17 distinct tokens), distance byte 5.
  void short_match() {
    const auto e = static_cast<std::uint8_t>(next_short_++ % 17);
    payload_.insert(payload_.end(), {kEscapeByte, e, 5});
    symbols_.push_back(kFirstEscapeSymbol + e);
  }
  void short_matches(int count) {
    for (int i = 0; i < count; ++i) short_match();
  }
  // A 0x9E within the stream's last three bytes is a literal, so a stream that is to end
  // with a match ends with this four-byte far match.
  void last_match() { far_match(0x7F, 1000); }
  void far_match(std::uint8_t e, std::uint32_t distance) {
    payload_.insert(payload_.end(), {kEscapeByte, e, static_cast<std::uint8_t>(distance),
                                     static_cast<std::uint8_t>(distance >> 8)});
    symbols_.push_back(kFirstEscapeSymbol + e);
  }

  std::vector<std::uint8_t> tokens() const {
    std::vector<std::uint8_t> stream;
    append_chunk_record(&stream, payload_);
    return stream;
  }
  // The chunk record's u16 m and flag byte parse as three literals.
  std::vector<int> symbols() const {
    const std::size_t m = payload_.size() + 1;
    std::vector<int> all = {static_cast<int>(m & 0xFF), static_cast<int>(m >> 8), 1};
    all.insert(all.end(), symbols_.begin(), symbols_.end());
    return all;
  }

 private:
  std::vector<std::uint8_t> payload_;
  std::vector<int> symbols_;
  int next_letter_ = 0;
  int next_short_ = 0;
};

// ---- 1. The split test ----

struct SplitCase {
  const char* label;
  Design design;
  bool integer_product_below;  // what the case is built for: 10 x max / min in integers
  bool exact_product_below;    // the same without truncation (no quotient when min is 0)
};

std::vector<SplitCase> split_cases() {
  std::vector<SplitCase> cases;
  {
    // 55 x (one literal, nine matches): weights 17, 28, 226, 237; ratios 280/17 = 16.47 and
    // 2370/226 = 10.49 give 160 in integers, 172.7 without truncation.
    SplitCase c{"truncation takes the product below 170", {}, true, false};
    for (int i = 0; i < 55; ++i) {
      c.design.literal();
      c.design.short_matches(i < 54 ? 9 : 8);
    }
    c.design.last_match();
    cases.push_back(std::move(c));
  }
  {
    // 20 x (one literal, ten matches): weights 44, 25, 229, 210; ratios 17 and 10 give
    // exactly 170, which keeps the weights.
    SplitCase c{"a product of exactly 170 keeps the weights", {}, false, false};
    for (int i = 0; i < 20; ++i) {
      c.design.literal();
      c.design.short_matches(i < 19 ? 10 : 9);
    }
    c.design.last_match();
    cases.push_back(std::move(c));
  }
  {
    // Literals, then one match at the end: no transition leaves a match, so both
    // after-match weights are 0 and their ratio is 10 x 0 = 0.
    SplitCase c{"both after-match weights 0", {}, true, false};
    c.design.literals(3000);
    c.design.last_match();
    cases.push_back(std::move(c));
  }
  {
    // Literals, then three matches: after-match weights 0 and 170; ratio 10 x 170.
    SplitCase c{"one after-match weight 0", {}, false, false};
    c.design.literals(3000);
    c.design.short_matches(2);
    c.design.last_match();
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(TokenCoderReadings, SplitTestDividesInIntegers) {
  for (const SplitCase& c : split_cases()) {
    SCOPED_TRACE(c.label);
    const std::vector<std::uint8_t> tokens = c.design.tokens();
    const std::vector<int> symbols = c.design.symbols();
    const std::vector<std::uint8_t> record = code(tokens);
    const Reading reading = read_record(record, symbols.size());
    ASSERT_EQ(reading.error, "");
    ASSERT_EQ(symbols_of(reading), symbols) << "the parse is not the one the case is built on";

    const Weights4 w = unsplit_weights(transitions_of(symbols));
    const std::uint32_t r1 = integer_ratio(w.ll, w.lm);
    const std::uint32_t r2 = integer_ratio(w.ml, w.mm);
    // The case lands where it is meant to, with integer and exact division compared.
    ASSERT_EQ(r1 * r2 < 170, c.integer_product_below) << r1 << " x " << r2;
    const ExactRatio x1 = exact_ratio(w.ll, w.lm);
    const ExactRatio x2 = exact_ratio(w.ml, w.mm);
    const bool exact_below = x1.den != 0 && x2.den != 0 && x1.num * x2.num < 170 * x1.den * x2.den;
    ASSERT_EQ(exact_below, c.exact_product_below);

    const std::vector<std::uint8_t> expected =
        r1 * r2 < 170 ? std::vector<std::uint8_t>{1, 1, 1, 1}
                      : std::vector<std::uint8_t>{static_cast<std::uint8_t>(w.ll),
                                                  static_cast<std::uint8_t>(w.lm),
                                                  static_cast<std::uint8_t>(w.mm),
                                                  static_cast<std::uint8_t>(w.ml)};
    EXPECT_EQ(header_bytes(record), expected)
        << "unsplit weights " << w.ll << " " << w.lm << " " << w.mm << " " << w.ml;
  }
}

// ---- 2. Far-distance registers ----

TEST(TokenCoderReadings, FarDistanceRegistersHoldTheCodedValue) {
  struct Case {
    int cls;
    std::uint32_t first, second;
  };
  // Pairs with the same coded value, and twins whose second distance differs in it.
  const std::vector<Case> cases = {
      {0, 300, 303}, {0, 300, 316}, {1, 4992, 5055}, {1, 4992, 5056},
      {2, 21376, 21503}, {2, 21376, 21504}, {0, 300, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    const FarDistanceClass& fc = FAR_DISTANCE_CLASSES[c.cls];
    ASSERT_GE(c.first, fc.base);
    const std::uint32_t value1 = (c.first - fc.base) >> fc.low_bits;
    const std::uint32_t value2 = (c.second - fc.base) >> fc.low_bits;
    const std::uint32_t mask = (1u << fc.low_bits) - 1;
    ASSERT_NE(value1, 0u);  // the register starts at 0, so the first is written as a value

    Design d;
    for (int i = 0; i < 120; ++i) {
      d.literal();
      d.short_match();
    }
    d.far_match(0x41, c.first);
    d.literal();
    d.far_match(0x45, c.second);
    d.literal();
    const std::vector<int> symbols = d.symbols();
    const Reading reading = read_record(code(d.tokens()), symbols.size());
    ASSERT_EQ(reading.error, "");
    ASSERT_EQ(symbols_of(reading), symbols);

    const ReadSymbol& a = reading.symbols[symbols.size() - 4];
    const ReadSymbol& b = reading.symbols[symbols.size() - 2];
    ASSERT_EQ(a.operand_symbols.size(), 1u);
    ASSERT_EQ(b.operand_symbols.size(), 1u);
    EXPECT_EQ(a.far_class, c.cls);
    EXPECT_EQ(a.low, (c.first - fc.base) & mask);
    EXPECT_EQ(a.operand_symbols[0], static_cast<int>(value1));
    EXPECT_EQ(b.far_class, c.cls);
    EXPECT_EQ(b.low, (c.second - fc.base) & mask);
    EXPECT_EQ(b.operand_symbols[0], value2 == value1 ? kRepeatSymbol : static_cast<int>(value2));
  }
}

// ---- 3. The block of 24576 zero bytes ----

TEST(TokenCoderReadings, ZeroBlockParseHitsTheMatchCache) {
  const std::vector<std::uint8_t> tokens = zero_block_tokens();
  ASSERT_EQ(tokens.size(), 392u);
  // Each chunk: u16 m = 194 (0xC2 0x00), flag 1, 38 long matches 9E 80 FF 00 00, the short
  // match 9E 31 00. The first long match is an escape; each later one equals the token just
  // before it (cache slot 0). In the second chunk the short match of the first chunk sits in
  // slot 0, so its first long match hits slot 1. The last 9E lies within the stream's last
  // three bytes and is a literal, as are 0x31 and 0x00 behind it.
  const int long_match = kFirstEscapeSymbol + 0x80;
  const int short_match = kFirstEscapeSymbol + 0x31;
  std::vector<int> expected = {0xC2, 0x00, 0x01, long_match};
  expected.insert(expected.end(), 37, kFirstMatchHitSymbol + 0);
  expected.push_back(short_match);
  expected.insert(expected.end(), {0xC2, 0x00, 0x01, kFirstMatchHitSymbol + 1});
  expected.insert(expected.end(), 37, kFirstMatchHitSymbol + 0);
  expected.insert(expected.end(), {kEscapeByte, 0x31, 0x00});
  ASSERT_EQ(expected.size(), 86u);

  const std::vector<std::uint8_t> record = code(tokens);
  const Reading reading = read_record(record, expected.size());
  ASSERT_EQ(reading.error, "");

  // The sent counts: the symbols counted, unscaled since none reaches 256.
  std::uint8_t counts[kSymbolCount] = {};
  for (int s : expected) ++counts[s];
  ASSERT_EQ(counts[kFirstMatchHitSymbol], 74);
  for (int s = 0; s < kSymbolCount; ++s) EXPECT_EQ(reading.counts[s], counts[s]) << "symbol " << s;
  EXPECT_EQ(reading.counts[417], 74);
  EXPECT_EQ(reading.counts[418], 1);

  // The weights from the transitions of that parse.
  const Weights4 w = unsplit_weights(transitions_of(expected));
  ASSERT_GE(integer_ratio(w.ll, w.lm) * integer_ratio(w.ml, w.mm), 170u);
  EXPECT_EQ(header_bytes(record),
            (std::vector<std::uint8_t>{static_cast<std::uint8_t>(w.ll),
                                       static_cast<std::uint8_t>(w.lm),
                                       static_cast<std::uint8_t>(w.mm),
                                       static_cast<std::uint8_t>(w.ml)}));

  // The symbols in order, and the first long match's operands: 0xFF as symbol 254, then
  // the repeat symbol for the low distance byte 0 and for the high byte equal to the
  // register (0); the short match's distance 0 equals its register too.
  EXPECT_EQ(symbols_of(reading), expected);
  EXPECT_EQ(reading.symbols[3].operand_symbols,
            (std::vector<int>{254, kRepeatSymbol, kRepeatSymbol}));
  EXPECT_EQ(reading.symbols[41].symbol, short_match);
  EXPECT_EQ(reading.symbols[41].operand_symbols, (std::vector<int>{kRepeatSymbol}));
}

}  // namespace
}  // namespace pack::compress
