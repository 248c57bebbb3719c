// The constant tables of the token-stream coder: the weights of the two built-in codes,
// the class of every symbol, and the number of operand bytes after each escape code byte.
//
// Each table is generated at compile time from a short list of runs or ranges, which is the
// form in which the tables are defined; the generators stay here and the tests check them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pack/compress/common/prefix_code.h"
#include "pack/compress/common/stream_format.h"

namespace pack::compress {

// One run of a weight table: count consecutive symbols of the same weight.
struct WeightRun {
  std::uint16_t count;
  std::uint16_t weight;
};

// Expands runs, starting at symbol 0, into a 433-entry weight table; symbols behind the last
// run weigh 0.
template <std::size_t N>
constexpr std::array<std::uint16_t, kSymbolCount> expand_weight_runs(const WeightRun (&runs)[N]) {
  std::array<std::uint16_t, kSymbolCount> table{};
  std::size_t s = 0;
  for (const WeightRun& run : runs) {
    for (std::uint16_t i = 0; i < run.count; ++i) table[s++] = run.weight;
  }
  return table;
}

// Weights of the count code, which writes a block's scaled symbol counts: symbols 0-255 are
// the counts themselves (small counts are common), symbol 256 is a run of zero counts.
inline constexpr WeightRun COUNT_CODE_RUNS[] = {
    // count, weight
    {1, 1024}, {1, 600}, {1, 300}, {1, 260}, {1, 230}, {1, 212}, {1, 192}, {1, 172},
    {1, 148},  {1, 132}, {1, 120}, {1, 108}, {1, 92},  {1, 84},  {1, 80},  {1, 76},
    {1, 72},   {1, 68},  {1, 64},  {1, 60},  {1, 56},  {1, 52},  {1, 48},  {1, 44},
    {1, 40},   {1, 36},  {1, 32},  {1, 28},  {1, 24},  {1, 22},  {1, 20},  {1, 19},
    {1, 18},   {1, 17},  {1, 16},  {1, 15},  {2, 14},  {2, 13},  {2, 12},  {2, 11},
    {2, 10},   {3, 9},   {3, 8},   {3, 7},   {4, 6},   {4, 5},   {6, 4},   {5, 3},
    {8, 2},    {173, 1}, {1, 4},   {1, 15},
};

// Weights of the operand code, which writes match operands: symbols 0-255 are operand
// values (coarse distances, lengths), symbol 256 repeats the previous value.
inline constexpr WeightRun OPERAND_CODE_RUNS[] = {
    // count, weight
    {1, 40},  {2, 39},  {2, 38},  {2, 37},  {2, 36},  {2, 35},  {2, 34},  {2, 33},
    {2, 32},  {2, 31},  {2, 30},  {2, 29},  {2, 28},  {1, 27},  {1, 26},  {1, 25},
    {2, 24},  {2, 23},  {2, 22},  {2, 21},  {2, 20},  {3, 19},  {3, 18},  {4, 17},
    {7, 16},  {8, 15},  {6, 14},  {6, 13},  {5, 12},  {5, 11},  {6, 10},  {21, 9},
    {16, 8},  {16, 7},  {23, 6},  {51, 5},  {34, 4},  {1, 5},   {3, 7},   {1, 255},
};

// Both built-in codes cover the 256 byte values and one special symbol.
template <std::size_t N>
constexpr int run_total(const WeightRun (&runs)[N]) {
  int total = 0;
  for (const WeightRun& run : runs) total += run.count;
  return total;
}
static_assert(run_total(COUNT_CODE_RUNS) == 257);
static_assert(run_total(OPERAND_CODE_RUNS) == 257);

inline constexpr std::array<std::uint16_t, kSymbolCount> COUNT_CODE_WEIGHTS =
    expand_weight_runs(COUNT_CODE_RUNS);
inline constexpr std::array<std::uint16_t, kSymbolCount> OPERAND_CODE_WEIGHTS =
    expand_weight_runs(OPERAND_CODE_RUNS);

// Storage for the built-in codes' tails: the sum over all codes of max(0, length - 9) may
// not exceed these. The built-in weights give 636 and 34.
inline constexpr std::uint32_t kCountCodeTailLimit = 799;
inline constexpr std::uint32_t kOperandCodeTailLimit = 131;

// Symbol classes: the token coder picks the after-literal or the after-match code by the
// class of the previous symbol.
enum SymbolClass : std::uint8_t { kLiteralClass = 0, kMatchClass = 1 };

struct SymbolRange {
  std::uint16_t first;
  std::uint16_t last;
  SymbolClass symbol_class;
};

inline constexpr std::array<SymbolRange, 8> SYMBOL_CLASS_RANGES = {{
    // first, last, class
    {0, 255, kLiteralClass},    // literal bytes
    {256, 319, kMatchClass},    // escapes 0x00-0x3F: short matches
    {320, 320, kLiteralClass},  // escape 0x40: the literal byte 0x9E
    {321, 383, kMatchClass},    // escapes 0x41-0x7F: far matches
    {384, 384, kMatchClass},    // escape 0x80: long match
    {385, 400, kLiteralClass},  // near pairs, 2-17 bytes back
    {401, 416, kLiteralClass},  // pair-cache hits
    {417, 432, kMatchClass},    // match-cache hits
}};

constexpr std::array<std::uint8_t, kSymbolCount> expand_symbol_classes() {
  std::array<std::uint8_t, kSymbolCount> table{};
  for (const SymbolRange& range : SYMBOL_CLASS_RANGES) {
    for (int s = range.first; s <= range.last; ++s) table[s] = range.symbol_class;
  }
  return table;
}

inline constexpr std::array<std::uint8_t, kSymbolCount> SYMBOL_CLASS = expand_symbol_classes();

// Operand bytes that follow each code byte after the escape 0x9E.
struct OperandRange {
  std::uint8_t first;
  std::uint8_t last;
  std::uint8_t operands;
};

inline constexpr std::array<OperandRange, 5> OPERAND_COUNT_RANGES = {{
    // first, last, operand bytes
    {0x00, 0x3F, 1},  // short match: distance
    {0x40, 0x40, 0},  // the literal byte 0x9E
    {0x41, 0x7F, 2},  // far match: distance low, high
    {0x80, 0x80, 3},  // long match: length, distance low, high
    {0x81, 0xFF, 0},  // never produced by the matcher
}};

constexpr std::array<std::uint8_t, 256> expand_operand_counts() {
  std::array<std::uint8_t, 256> table{};
  for (const OperandRange& range : OPERAND_COUNT_RANGES) {
    for (int e = range.first; e <= range.last; ++e) table[e] = range.operands;
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 256> OPERAND_COUNT = expand_operand_counts();

}  // namespace pack::compress
