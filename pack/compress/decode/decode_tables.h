// The reader's code tables: the prefix codes of a token-stream record rebuilt from their
// weights, and the lookup tables that decode them.
//
// A record carries weights, never codes, so the reader rebuilds each code with the writer's
// construction (common/prefix_code.h): the same leaf order, the same sort, the same place for
// every merged node and the same bit for each child. build_code_tree does that construction
// without the writer's PrefixCode record and keeps only the tree, from which the lookup
// table is filled in one walk; a test compares its codes with build_code's over many
// weight tables.
//
// A lookup table has 2^11 entries indexed by the next 11 bits of the input. An entry holds
// everything the decoding loop needs at once: the code's length, what kind of symbol it is
// (which also says which code comes next) and the symbol. Bits that begin a code longer than
// 11 bits lead to a bucket of those codes, compared by their whole bit strings; long codes
// are the rare symbols, so buckets are short and seldom visited. 11 bits keep a table at
// 8 KB, so that both context tables and the operand table stay in the first-level cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/compress/common/prefix_code.h"
#include "pack/compress/common/token_format.h"

namespace pack::compress {

// The tree build_code makes: leaves are symbols 0-432, internal nodes are numbered from
// 433 upward in the order they are made, and the root is the last. The first child of a
// node takes bit 1, the second bit 0.
struct CodeTree {
  std::uint16_t first[kMaxNodes];
  std::uint16_t second[kMaxNodes];
  int root;     // 0 for an empty code
  int symbols;  // leaves
};

// The tree of the code build_code gives for weights[0 .. 433).
void build_code_tree(const std::uint16_t* weights, CodeTree* tree);

// The trees of the after-literal and after-match codes that build_context_codes makes from
// a record's 433 scaled counts and context weights. *same is set when both codes are one
// (the weights say so, or both weight tables come out equal); *after_match is then left
// alone.
void build_context_trees(const std::uint8_t* counts, const ContextWeights& weights,
                         CodeTree* after_literal, CodeTree* after_match, bool* same);

// Length and bits of every symbol's code.
struct CodeShape {
  std::uint8_t length[kSymbolCount];  // 0 for a symbol without code
  std::uint64_t bits[kSymbolCount];   // the code, first bit highest, right-aligned
  int symbols;
  int max_length;
};
void code_shape(const CodeTree& tree, CodeShape* shape);

inline constexpr int kTableBits = 11;
inline constexpr int kTableSize = 1 << kTableBits;

// The longest code a table takes: the longest that build_code can give with 16-bit weights
// stays below kPrefixBits + kMaxTailBits.
inline constexpr int kMaxCodeLength = kPrefixBits + kMaxTailBits;

// What a token-stream symbol restores. Kinds below kFirstMatchKind are of the literal class
// (the after-literal code follows them), the others of the match class.
enum SymbolKind : std::uint8_t {
  kLiteralKind = 0,       // symbols 0-255 but 158: the byte
  kEscapeByteKind,        // 158: the byte 0x9E, which a chunk's tokens read as an escape
  kEscapedLiteralKind,    // 320: 9E 40
  kNearPairKind,          // 385-400: two bytes 2-17 back
  kPairHitKind,           // 401-416: a pair-cache entry
  kShortMatchKind,        // 256-319: 9E, code byte, one operand
  kFarMatchKind,          // 321-383: 9E, code byte, two operands
  kLongMatchKind,         // 384: 9E 80, three operands
  kMatchHitKind,          // 417-432: 9E and a match-cache entry's code byte and operands
  kLongCodesKind,         // not a symbol: the bits begin codes longer than kTableBits
};
inline constexpr std::uint8_t kFirstMatchKind = kShortMatchKind;

// An entry: bits 0-7 the code length (0 for kLongCodesKind), bits 8-15 the kind, bits 16-31
// the symbol (for kLongCodesKind: the bucket).
using TableEntry = std::uint32_t;
inline constexpr int entry_length(TableEntry e) { return static_cast<int>(e & 0xFF); }
inline constexpr SymbolKind entry_kind(TableEntry e) { return static_cast<SymbolKind>((e >> 8) & 0xFF); }
inline constexpr int entry_symbol(TableEntry e) { return static_cast<int>(e >> 16); }

struct LongCode {
  std::uint64_t bits;  // the whole code, right-aligned
  TableEntry entry;    // its entry, as for a short code
  std::uint32_t length;
};

struct CodeBucket {
  std::uint16_t first;  // index into long_codes
  std::uint16_t end;
};

// Entries are written 8 at a time (kFillWidth), in the order of their codes; the last write
// may reach past the table.
inline constexpr int kFillWidth = 8;

struct DecodeTable {
  TableEntry entry[kTableSize + kFillWidth];
  LongCode long_codes[kSymbolCount];
  CodeBucket buckets[kSymbolCount / 2 + 1];
  int max_length;
};

// Fills table from the tree; false for an empty code or one longer than kMaxCodeLength.
// (Every code build_code makes from a nonzero weight is complete: each bit pattern begins
// a code.)
bool fill_decode_table(const CodeTree& tree, DecodeTable* table);

// Fills entry[0 .. 2^table_bits) (and kFillWidth entries of slack behind) for a code none of
// whose codes is longer than table_bits, so that one lookup decodes every code; false for an
// empty code or a longer one.
bool fill_full_table(const CodeTree& tree, int table_bits, TableEntry* entry);

// The entry of the code that buffer's top bits begin (buffer holds at least max_length bits).
inline TableEntry lookup_entry(const DecodeTable& table, std::uint64_t buffer) {
  const TableEntry e = table.entry[buffer >> (64 - kTableBits)];
  if (entry_kind(e) != kLongCodesKind) return e;
  const CodeBucket& bucket = table.buckets[entry_symbol(e)];
  for (std::uint32_t i = bucket.first; i < bucket.end; ++i) {
    const LongCode& c = table.long_codes[i];
    if ((buffer >> (64 - c.length)) == c.bits) return c.entry;
  }
  // A complete code always has a match; an entry of length 0 would mean no progress, so
  // callers never see it for the tables fill_decode_table builds.
  return e;
}

}  // namespace pack::compress
