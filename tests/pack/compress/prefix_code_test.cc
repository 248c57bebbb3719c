// Prefix code construction and the built-in code tables.
#include "pack/compress/common/prefix_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "pack/compress/common/code_tables.h"
#include "pack/compress/encode/token_coder.h"

namespace pack::compress {
namespace {

// Checks how tables of weights become prefix codes, for the built-in tables and for small or
// extreme ones made up here. A weight table goes through build_code, and the helpers then turn the
// result into strings of '0' and '1', a count of codes per length, or a sum over the code space.
// The strings run from bit length - 1 down to bit 0, so leading zeros are kept and length 0 gives
// an empty string. sort_by_weight is also tested alone, because its order among equal weights
// decides which leaves merge and so which codes come out.
std::string code_string(const PrefixCode& code, int symbol) {
  const int length = code.length[symbol];
  const std::uint64_t bits = code_bits(code, symbol);
  std::string s;
  for (int i = length - 1; i >= 0; --i) s += ((bits >> i) & 1) ? '1' : '0';
  return s;
}

// Length 0 marks a symbol without a code and is left out, so the counts add up to the number of
// coded symbols.
std::map<int, int> length_histogram(const PrefixCode& code) {
  std::map<int, int> histogram;
  for (int s = 0; s < kSymbolCount; ++s) {
    if (code.length[s] != 0) ++histogram[code.length[s]];
  }
  return histogram;
}

// Symbols not listed keep weight 0 and so are no leaves of the code. If a symbol is listed twice,
// the last weight counts.
PrefixCode code_for(const std::vector<std::pair<int, std::uint16_t>>& symbol_weights) {
  std::uint16_t weights[kSymbolCount] = {};
  for (auto [symbol, weight] : symbol_weights) weights[symbol] = weight;
  PrefixCode code;
  build_code(weights, &code);
  return code;
}

// A code is a prefix code whose lengths fill the code space exactly.
void expect_complete_prefix_code(const PrefixCode& code) {
  std::vector<std::string> codes;
  // Each code of length n takes 2^-n of the code space. These are powers of two, so the sum has no
  // rounding at the lengths used here and can be compared with exactly 1. A sum below 1 means
  // unused bit patterns; a table without codes gives 0 and fails.
  long double kraft = 0;
  for (int s = 0; s < kSymbolCount; ++s) {
    if (code.length[s] == 0) continue;
    codes.push_back(code_string(code, s));
    kraft += 1.0L / static_cast<long double>(std::uint64_t{1} << code.length[s]);
  }
  EXPECT_EQ(kraft, 1.0L);
  std::sort(codes.begin(), codes.end());
  // Comparing neighbours is enough: in sorted order, whatever lies between a code and a longer
  // code that starts with it starts with it too. Two equal codes are caught as well. rfind with
  // position 0 looks only at the start of the string.
  for (std::size_t i = 1; i < codes.size(); ++i) {
    EXPECT_NE(codes[i].rfind(codes[i - 1], 0), 0u) << codes[i - 1] << " prefixes " << codes[i];
  }
}

TEST(CodeTables, WeightTablesHoldTheStatedRuns) {
  EXPECT_EQ(COUNT_CODE_WEIGHTS[0], 1024);
  EXPECT_EQ(COUNT_CODE_WEIGHTS[35], 15);
  EXPECT_EQ(COUNT_CODE_WEIGHTS[36], 14);
  EXPECT_EQ(COUNT_CODE_WEIGHTS[81], 2);
  for (int s = 82; s <= 254; ++s) EXPECT_EQ(COUNT_CODE_WEIGHTS[s], 1) << s;
  EXPECT_EQ(COUNT_CODE_WEIGHTS[255], 4);
  EXPECT_EQ(COUNT_CODE_WEIGHTS[256], 15);

  EXPECT_EQ(OPERAND_CODE_WEIGHTS[0], 40);
  EXPECT_EQ(OPERAND_CODE_WEIGHTS[1], 39);
  EXPECT_EQ(OPERAND_CODE_WEIGHTS[217], 5);
  for (int s = 218; s <= 251; ++s) EXPECT_EQ(OPERAND_CODE_WEIGHTS[s], 4) << s;
  EXPECT_EQ(OPERAND_CODE_WEIGHTS[252], 5);
  EXPECT_EQ(OPERAND_CODE_WEIGHTS[253], 7);
  EXPECT_EQ(OPERAND_CODE_WEIGHTS[254], 7);
  EXPECT_EQ(OPERAND_CODE_WEIGHTS[255], 7);
  EXPECT_EQ(OPERAND_CODE_WEIGHTS[256], 255);

  // Weight 0 keeps these symbols out of both codes, which leaves 257 coded symbols, 0 to 256.
  for (int s = 257; s < kSymbolCount; ++s) {
    EXPECT_EQ(COUNT_CODE_WEIGHTS[s], 0) << s;
    EXPECT_EQ(OPERAND_CODE_WEIGHTS[s], 0) << s;
  }
}

TEST(CodeTables, SymbolClassAndOperandCountFollowTheAlphabet) {
  for (int s = 0; s < kSymbolCount; ++s) {
    // The gap at 320 is 256 + 0x40, and 0x40 after 0x9E is the escape for a literal 0x9E, not a
    // match.
    const bool match = (s >= 256 && s <= 319) || (s >= 321 && s <= 384) || s >= 417;
    EXPECT_EQ(SYMBOL_CLASS[s], match ? kMatchClass : kLiteralClass) << s;
  }
  for (int e = 0; e < 256; ++e) {
    // Counts the bytes that follow the byte after 0x9E: one distance byte for a short match, none
    // for the escaped literal, two distance bytes for a far match, and a length byte plus two
    // distance bytes for 0x80.
    const int expected = e < 0x40 ? 1 : e == 0x40 ? 0 : e < 0x80 ? 2 : e == 0x80 ? 3 : 0;
    EXPECT_EQ(OPERAND_COUNT[e], expected) << e;
  }
}

TEST(BuildCode, CountCodeGivesItsListedCodesAndLengths) {
  const PrefixCode& code = builtin_codes().count_code;
  const std::vector<std::pair<int, std::string>> listed = {
      {0, "11"},    {1, "011"},   {2, "1000"},         {3, "1010"},
      {4, "00010"}, {5, "00100"}, {255, "00000100110"}, {256, "000011000"},
  };
  for (const auto& [symbol, bits] : listed) EXPECT_EQ(code_string(code, symbol), bits) << symbol;
  const std::map<int, int> histogram = {{2, 1},  {3, 1},  {4, 2},   {5, 6},   {6, 8},  {7, 9},
                                        {8, 7},  {9, 17}, {10, 13}, {11, 18}, {12, 113}, {13, 62}};
  EXPECT_EQ(length_histogram(code), histogram);
  EXPECT_EQ(code.symbols, 257);
  // Tail bits are the bits beyond the first nine of each code. From the histogram: 13 * 1 + 18 * 2
  // + 113 * 3 + 62 * 4 = 636.
  EXPECT_EQ(code.tail_bits, 636u);
  expect_complete_prefix_code(code);
}

TEST(BuildCode, OperandCodeGivesItsListedCodesAndLengths) {
  const PrefixCode& code = builtin_codes().operand_code;
  const std::vector<std::pair<int, std::string>> listed = {
      {0, "100101"}, {1, "101111"}, {2, "101110"},    {3, "110010"},
      {4, "110001"}, {5, "110101"}, {255, "010100110"}, {256, "0010"},
  };
  for (const auto& [symbol, bits] : listed) EXPECT_EQ(code_string(code, symbol), bits) << symbol;
  const std::map<int, int> histogram = {{4, 1}, {6, 11}, {7, 33}, {8, 65}, {9, 113}, {10, 34}};
  EXPECT_EQ(length_histogram(code), histogram);
  // Only the 34 codes of length 10 go past nine bits, by one bit each.
  EXPECT_EQ(code.tail_bits, 34u);
  expect_complete_prefix_code(code);
}

TEST(BuildCode, BuiltInTailsPassTheirChecks) {
  EXPECT_EQ(prepare_token_codes(), 0);
  EXPECT_EQ(prepare_token_codes(), 0);  // idempotent
}

struct SmallCase {
  const char* label;
  std::vector<std::pair<int, std::uint16_t>> weights;
  std::vector<std::pair<int, std::string>> codes;  // every symbol that gets a code
};

// Of two entries that merge, the one in front gets '1' and the other '0', so the expected strings
// show the list order at each merge. A change in tie order would still give a valid code, but not
// these strings.
TEST(BuildCode, SmallTablesSettleTiesByTheFixedRules) {
  const std::vector<SmallCase> cases = {
      {"single leaf of weight 5 gets partner 432 in front", {{7, 5}}, {{432, "1"}, {7, "0"}}},
      {"single leaf of weight 1 stays in front", {{7, 1}}, {{7, "1"}, {432, "0"}}},
      {"single leaf at 432 takes partner 431", {{432, 9}}, {{431, "1"}, {432, "0"}}},
      {"equal weights 4: insertion sort puts the later first", {{3, 4}, {9, 4}},
       {{9, "1"}, {3, "0"}}},
      {"weight-1 leaves stay in symbol order", {{3, 1}, {9, 1}}, {{3, "1"}, {9, "0"}}},
      // 0 and 1 merge into a node of weight 2, which goes before the waiting leaf 2.
      {"merged node goes before an equal-weight leaf", {{0, 1}, {1, 1}, {2, 2}},
       {{0, "11"}, {1, "10"}, {2, "0"}}},
      // A weight-1 leaf arriving after a heavier one takes its place; the heavier one moves
      // to the end: list (1, 2, 0) with weights 1, 1, 3.
      {"weight-1 leaves gather at the front", {{0, 3}, {1, 1}, {2, 1}},
       {{1, "11"}, {2, "10"}, {0, "0"}}},
      // Leaf 2 takes the place of leaf 0, which moves behind leaf 1: (2, 1, 0). The sort
      // then puts 0 before 1, so 2 merges with 0 and 1 ends up alone.
      {"a displaced leaf moves to the end", {{0, 4}, {1, 4}, {2, 1}},
       {{1, "1"}, {2, "01"}, {0, "00"}}},
  };
  for (const SmallCase& c : cases) {
    SCOPED_TRACE(c.label);
    const PrefixCode code = code_for(c.weights);
    // Catches a code given to a symbol the case doesn't list. The partner added to a single leaf
    // counts too, so those cases expect 2.
    EXPECT_EQ(code.symbols, c.codes.size());
    for (const auto& [symbol, bits] : c.codes) EXPECT_EQ(code_string(code, symbol), bits) << symbol;
  }
}

// Unlike a single leaf, an empty table gets no partner symbols, so no length is set.
TEST(BuildCode, EmptyTableGivesNoCodes) {
  const PrefixCode code = code_for({});
  EXPECT_EQ(code.symbols, 0);
  for (int s = 0; s < kSymbolCount; ++s) EXPECT_EQ(code.length[s], 0);
}

TEST(BuildCode, EqualWeightsGiveABalancedCompleteCode) {
  // 256 leaves of equal weight fill eight levels exactly.
  std::uint16_t weights[kSymbolCount] = {};
  for (int s = 0; s < 256; ++s) weights[s] = 7;
  PrefixCode code;
  build_code(weights, &code);
  // Each round of merges halves the number of equal nodes, 256 to 128 and on down to 1, which
  // takes eight rounds and puts each leaf at depth 8.
  for (int s = 0; s < 256; ++s) EXPECT_EQ(code.length[s], 8) << s;
  expect_complete_prefix_code(code);
}

TEST(BuildCode, SkewedWeightsGiveLongCodesWithTails) {
  // Fibonacci weights make a chain: the lightest leaves sit deepest. 24 of them fit 16 bits.
  std::uint16_t weights[kSymbolCount] = {};
  std::uint32_t a = 1;
  std::uint32_t b = 1;
  for (int s = 0; s < 23; ++s) {
    weights[s] = static_cast<std::uint16_t>(a);
    // The sum needs 32 bits: in the last round it is 28657 + 46368 = 75025, past the 16-bit range,
    // though that value is never stored as a weight.
    const std::uint32_t next = a + b;
    a = b;
    b = next;
  }
  PrefixCode code;
  build_code(weights, &code);
  expect_complete_prefix_code(code);
  const int longest = *std::max_element(code.length, code.length + kSymbolCount);
  // In a chain of 23 leaves each merge adds one leaf, so the two lightest end up 22 deep.
  EXPECT_EQ(longest, 22);
  std::uint32_t tails = 0;
  // The lengths are 1 to 21 once each and 22 twice, so the tails are 1 + 2 + ... + 12 = 78 plus 2
  // * 13, 104 in all.
  for (int s = 0; s < kSymbolCount; ++s) tails += code.length[s] > 9 ? code.length[s] - 9 : 0;
  EXPECT_EQ(code.tail_bits, tails);
}

TEST(SortByWeight, OrdersLongAndShortRanges) {
  for (int size : {2, 5, 17, 18, 40, 433}) {
    SCOPED_TRACE(size);
    std::vector<std::uint32_t> weight(static_cast<std::size_t>(size));
    std::vector<std::uint16_t> list(static_cast<std::size_t>(size));
    std::uint32_t seed = 12345;
    for (int i = 0; i < size; ++i) {
      // The fixed seed and unsigned wraparound give the same weights on each run. With only 50
      // possible values, the larger sizes must contain ties.
      seed = seed * 1103515245 + 12345;
      weight[static_cast<std::size_t>(i)] = (seed >> 16) % 50;
      list[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i);
    }
    // Both bounds are inclusive. Weights are looked up by list entry, not by list position, so
    // only the list is reordered.
    sort_by_weight(list.data(), weight.data(), 0, size - 1);
    // The order check below would miss a lost or doubled entry, so the entries are first compared
    // with 0 to size - 1.
    std::vector<std::uint16_t> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint16_t> all(list.size());
    std::iota(all.begin(), all.end(), std::uint16_t{0});
    EXPECT_EQ(sorted, all);  // a permutation of the range
    for (int i = 1; i < size; ++i) {
      EXPECT_LE(weight[list[static_cast<std::size_t>(i - 1)]],
                weight[list[static_cast<std::size_t>(i)]]);
    }
  }
}

TEST(SortByWeight, ShortRangeTiesComeOutInReverse) {
  // Insertion sort puts an entry before the earlier entries of equal weight.
  std::vector<std::uint32_t> weight = {5, 3, 5, 3, 5};
  std::vector<std::uint16_t> list = {0, 1, 2, 3, 4};
  sort_by_weight(list.data(), weight.data(), 0, 4);
  // Step by step: 0; 1 0; 1 2 0; 3 1 2 0; 3 1 4 2 0.
  EXPECT_EQ(list, (std::vector<std::uint16_t>{3, 1, 4, 2, 0}));
}

TEST(SortByWeight, LeavesEntriesOutsideTheRangeAlone) {
  std::vector<std::uint32_t> weight = {9, 8, 7, 6, 5, 4};
  std::vector<std::uint16_t> list = {0, 1, 2, 3, 4, 5};
  sort_by_weight(list.data(), weight.data(), 1, 4);
  // Entry 0 is the heaviest and entry 5 the lightest, so both would move if the sort reached past
  // positions 1 to 4.
  EXPECT_EQ(list, (std::vector<std::uint16_t>{0, 4, 3, 2, 1, 5}));
}

}  // namespace
}  // namespace pack::compress
