// Prefix code construction: turns 433 symbol weights into a prefix code.
//
// Only weights travel in a compressed stream, never codes, so the writer and every reader
// must build each code the same way: the order in which equal weights are taken, where a
// merged node goes among equal weights, and which child gets bit 1 are part of the format.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pack::compress {

// The token-stream alphabet: 256 literal bytes, 129 escapes, 16 near pairs, 16 pair-cache
// hits and 16 match-cache hits.
inline constexpr int kSymbolCount = 433;

// A tree over k leaves has k - 1 internal nodes, numbered from kSymbolCount upward.
inline constexpr int kMaxNodes = 2 * kSymbolCount - 1;

// Codes are kept as their first kPrefixBits bits plus a tail of the remaining bits; the
// first level of the reader's decoding table is indexed by the same 9 bits.
inline constexpr int kPrefixBits = 9;

// The longest code a tree over 433 leaves with 16-bit weights can give is about 36 bits:
// a leaf at depth d needs a total weight of at least Fibonacci(d + 1), and the total is at
// most 433 x 65535. The tail field holds 32 bits, which leaves room to spare.
inline constexpr int kMaxTailBits = 32;

using Weights = std::uint16_t[kSymbolCount];

struct PrefixCode {
  std::uint8_t length[kSymbolCount];   // code length in bits, 0 for a symbol without code
  std::uint16_t prefix[kSymbolCount];  // first min(length, 9) bits, first bit highest
  std::uint32_t tail[kSymbolCount];    // remaining length - 9 bits, first bit highest
  std::uint16_t symbols;               // number of symbols with a code
  std::uint32_t tail_bits;             // sum over all codes of max(0, length - 9)
};

// Builds the code for weights[0 .. 433). Weight 0 means no code. A table with a single
// nonzero weight gets a second, one-bit code for its highest-numbered weight-0 symbol; a
// table without any nonzero weight gives an empty code (symbols == 0).
void build_code(const std::uint16_t* weights, PrefixCode* code);

// The same code with every code whole, as a writer puts it out: its length (0 for a symbol
// without code) and its bits, first bit highest, bits 0 where there is no code.
struct WholeCode {
  std::uint64_t bits[kSymbolCount];
  std::uint8_t length[kSymbolCount];
  std::uint16_t symbols;  // number of symbols with a code
};

// Builds the code of build_code, the same codes bit for bit, as whole codes.
void build_whole_code(const std::uint16_t* weights, WholeCode* code);

// Orders list[lo .. hi] by weight[list[i]], in place: quicksort with an explicit stack of
// ranges, insertion sort for ranges of 17 entries or fewer. Ties fall as the procedure
// leaves them; the codes depend on it.
void sort_by_weight(std::uint16_t* list, const std::uint32_t* weight, int lo, int hi);

// The whole code of symbol, first bit highest (length[symbol] bits).
std::uint64_t code_bits(const PrefixCode& code, int symbol);

}  // namespace pack::compress
