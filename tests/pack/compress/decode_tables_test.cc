// The reader's code tables: codes rebuilt without the writer's record must be the writer's
// codes exactly, for every kind of weight table, and the lookup tables must decode every
// code to its symbol.
#include "pack/compress/decode/decode_tables.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pack/compress/common/code_tables.h"
#include "pack/compress/common/token_format.h"

namespace pack::compress {
namespace {

using WeightTable = std::vector<std::uint16_t>;

void expect_same_code(const PrefixCode& code, const CodeShape& shape, const std::string& label) {
  int symbols = 0;
  int longest = 0;
  for (int s = 0; s < kSymbolCount; ++s) {
    ASSERT_EQ(shape.length[s], code.length[s]) << label << " symbol " << s;
    if (code.length[s] == 0) continue;
    ASSERT_EQ(shape.bits[s], code_bits(code, s)) << label << " symbol " << s;
    ++symbols;
    longest = std::max<int>(longest, code.length[s]);
  }
  EXPECT_EQ(shape.symbols, symbols) << label;
  EXPECT_EQ(shape.max_length, longest) << label;
}

// Every code read through the table gives its symbol and length, whatever bits follow it.
void expect_table_decodes(const CodeTree& tree, const CodeShape& shape, std::mt19937_64* rng,
                          const std::string& label) {
  auto table = std::make_unique<DecodeTable>();
  ASSERT_TRUE(fill_decode_table(tree, table.get())) << label;
  EXPECT_EQ(table->max_length, shape.max_length) << label;
  for (int s = 0; s < kSymbolCount; ++s) {
    const int length = shape.length[s];
    if (length == 0) continue;
    for (int trial = 0; trial < 3; ++trial) {
      const std::uint64_t after = length == 64 ? 0 : (*rng)() >> length;
      const std::uint64_t buffer = shape.bits[s] << (64 - length) | after;
      const TableEntry e = lookup_entry(*table, buffer);
      ASSERT_EQ(entry_symbol(e), s) << label << " length " << length;
      ASSERT_EQ(entry_length(e), length) << label << " symbol " << s;
    }
  }
}

// Weight tables of many shapes: sparse and dense, few distinct weights (many ties, which
// the sort and the merge must settle as the writer does), weight-1 groups, one or two
// symbols, 16-bit weights and weights that grow like Fibonacci numbers (deep trees).
std::vector<std::pair<std::string, WeightTable>> weight_tables() {
  std::vector<std::pair<std::string, WeightTable>> tables;
  std::mt19937 rng(20240601);
  const auto random_table = [&](int zero_percent, std::uint32_t max_weight) {
    WeightTable w(kSymbolCount);
    for (auto& x : w) {
      x = static_cast<int>(rng() % 100) < zero_percent
              ? 0
              : static_cast<std::uint16_t>(1 + rng() % max_weight);
    }
    return w;
  };
  for (int i = 0; i < 400; ++i) {
    const int zeros = static_cast<int>(rng() % 100);
    const std::uint32_t max_weight = std::vector<std::uint32_t>{1, 2, 3, 5, 16, 255, 65535}[i % 7];
    tables.push_back({"random " + std::to_string(i), random_table(zeros, max_weight)});
  }
  for (int symbol : {0, 7, 255, 431, 432}) {
    for (std::uint16_t weight : {1, 5, 255}) {
      WeightTable w(kSymbolCount, 0);
      w[symbol] = weight;
      tables.push_back({"single " + std::to_string(symbol) + " of " + std::to_string(weight), w});
    }
  }
  {
    WeightTable w(kSymbolCount, 0);
    w[3] = 4;
    w[9] = 4;
    tables.push_back({"two of weight 4", w});
    w[3] = w[9] = 1;
    tables.push_back({"two of weight 1", w});
  }
  tables.push_back({"all weight 1", WeightTable(kSymbolCount, 1)});
  tables.push_back({"all weight 200", WeightTable(kSymbolCount, 200)});
  {
    WeightTable w(kSymbolCount, 0);
    std::uint32_t a = 1;
    std::uint32_t b = 1;
    for (int s = 0; s < 24; ++s) {
      w[s * 17] = static_cast<std::uint16_t>(a);
      const std::uint32_t c = a + b;
      a = b;
      b = c;
    }
    tables.push_back({"Fibonacci weights", w});
  }
  tables.push_back({"count code", WeightTable(COUNT_CODE_WEIGHTS.begin(), COUNT_CODE_WEIGHTS.end())});
  tables.push_back({"operand code", WeightTable(OPERAND_CODE_WEIGHTS.begin(), OPERAND_CODE_WEIGHTS.end())});
  return tables;
}

TEST(DecodeTables, CodesAreTheWritersForEveryWeightTable) {
  std::mt19937_64 rng(7);
  int deep = 0;
  for (const auto& [label, weights] : weight_tables()) {
    PrefixCode code;
    build_code(weights.data(), &code);
    auto tree = std::make_unique<CodeTree>();
    build_code_tree(weights.data(), tree.get());
    CodeShape shape;
    code_shape(*tree, &shape);
    expect_same_code(code, shape, label);
    if (shape.symbols == 0) continue;
    if (shape.max_length > kTableBits) ++deep;
    expect_table_decodes(*tree, shape, &rng, label);
  }
  EXPECT_GT(deep, 10);  // long codes and their buckets were covered
}

TEST(DecodeTables, AnEmptyCodeHasNoTable) {
  const WeightTable zeros(kSymbolCount, 0);
  CodeTree tree;
  build_code_tree(zeros.data(), &tree);
  EXPECT_EQ(tree.root, 0);
  CodeShape shape;
  code_shape(tree, &shape);
  EXPECT_EQ(shape.symbols, 0);
  auto table = std::make_unique<DecodeTable>();
  EXPECT_FALSE(fill_decode_table(tree, table.get()));
}

// The context codes of a record, from counts and weights of the kinds records carry: every
// count table and weight combination gives the writer's two codes.
TEST(DecodeTables, ContextCodesAreTheWriters) {
  std::mt19937 rng(99);
  int shared = 0;
  int split = 0;
  for (int i = 0; i < 3000; ++i) {
    std::uint8_t counts[kSymbolCount];
    const int zeros = static_cast<int>(rng() % 100);
    const std::uint32_t top = std::vector<std::uint32_t>{1, 3, 255}[i % 3];
    for (auto& c : counts) {
      c = static_cast<int>(rng() % 100) < zeros ? 0 : static_cast<std::uint8_t>(1 + rng() % top);
    }
    const auto weight = [&] {
      const std::uint32_t r = rng() % 8;
      return static_cast<std::uint8_t>(r < 2 ? r : rng() % 256);  // 0 and 1 often
    };
    ContextWeights w{weight(), weight(), weight(), weight()};
    if (i % 5 == 0) w = {w.ll, w.lm, w.lm, w.ll};  // the weights that name one code
    PrefixCode literal_code;
    PrefixCode match_code;
    build_context_codes(counts, w, &literal_code, &match_code);
    CodeTree literal_tree;
    CodeTree match_tree;
    bool same = false;
    build_context_trees(counts, w, &literal_tree, &match_tree, &same);
    CodeShape literal_shape;
    CodeShape match_shape;
    code_shape(literal_tree, &literal_shape);
    const std::string label = "record " + std::to_string(i);
    expect_same_code(literal_code, literal_shape, label + " after literal");
    if (same) {
      ++shared;
      expect_same_code(match_code, literal_shape, label + " after match, shared");
    } else {
      ++split;
      code_shape(match_tree, &match_shape);
      expect_same_code(match_code, match_shape, label + " after match");
    }
  }
  EXPECT_GT(shared, 100);
  EXPECT_GT(split, 100);
}

}  // namespace
}  // namespace pack::compress
