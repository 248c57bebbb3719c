// The reader's code tables.
//
// build_code_tree follows the writer's construction step for step: leaves of weight 1
// gather at the front in symbol order while the others are appended (a new weight-1 leaf
// takes the place of the first entry behind the group, which moves to the end); a single
// leaf gets the highest-numbered weight-0 symbol as partner; the entries behind the
// weight-1 group are ordered by the writer's sort; the two lightest entries are merged until
// two remain, and a merged node goes before every waiting entry of the same weight. As in
// the writer, the sorted leaves and the merged nodes are two queues: merged weights never
// decrease, so the front of the whole list is the lighter front (the merged one at equal
// weight), and a new merged node only has to go in front of the merged nodes of its own
// weight at the queue's end.
//
// Speed matters here, as a record rebuilds two codes for every 24576 bytes of output. Leaves
// and nodes travel as keys, the weight above the node number, so that no comparison has to
// look a weight up; the sort is the writer's quicksort, step for step, on those keys; the
// leaf list and the queue fronts are chosen without branches on the weights.
//
// fill_decode_table walks the tree depth first, the 0 branch before the 1 branch, which
// meets the codes in the order of their table positions. Each code of at most kTableBits
// bits fills the 2^(11 - length) entries that its bits begin, 8 entries at a time: a short
// code writes past its own entries into those of the codes that follow, which put theirs
// right after. A node at depth 11 begins longer codes: its entry leads to a bucket, which
// the walk of its subtree fills.
#include "pack/compress/decode/decode_tables.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "pack/compress/common/code_tables.h"
#include "pack/compress/common/stream_format.h"

namespace pack::compress {

namespace {

constexpr SymbolKind kind_of(int s) {
  if (s == kEscapeByte) return kEscapeByteKind;
  if (s < 256) return kLiteralKind;
  if (s < 320) return kShortMatchKind;
  if (s == 320) return kEscapedLiteralKind;
  if (s < 384) return kFarMatchKind;
  if (s == 384) return kLongMatchKind;
  if (s < 401) return kNearPairKind;
  if (s < 417) return kPairHitKind;
  return kMatchHitKind;
}

constexpr TableEntry make_entry(int length, SymbolKind kind, int symbol) {
  return static_cast<TableEntry>(length) | (static_cast<TableEntry>(kind) << 8) |
         (static_cast<TableEntry>(symbol) << 16);
}

// The entry of every symbol with its code length still 0, and a check that kinds and
// classes agree.
struct SymbolEntries {
  TableEntry entry[kSymbolCount];
};
constexpr SymbolEntries make_symbol_entries() {
  SymbolEntries t{};
  for (int s = 0; s < kSymbolCount; ++s) t.entry[s] = make_entry(0, kind_of(s), s);
  return t;
}
constexpr SymbolEntries SYMBOL_ENTRIES = make_symbol_entries();

constexpr bool kinds_match_classes() {
  for (int s = 0; s < kSymbolCount; ++s) {
    const bool match_kind = kind_of(s) >= kFirstMatchKind;
    if (match_kind != (SYMBOL_CLASS[s] == kMatchClass)) return false;
  }
  return true;
}
static_assert(kinds_match_classes());

// Keys of leaves: the weight in the upper 16 bits, the symbol in the lower.
constexpr int kKeyShift = 16;
constexpr std::uint32_t key_weight(std::uint32_t key) { return key >> kKeyShift; }

constexpr int kInsertionSortSpan = 16;
constexpr int kSortStackDepth = 16;

// The writer's sort_by_weight on keys: the same quicksort with the same pivots, swaps and
// stack, the same insertion sort for ranges of 17 entries or fewer, so ties fall the same way.
void sort_keys(std::uint32_t* key, int lo, int hi) {
  struct Range {
    int lo;
    int hi;
  };
  Range stack[kSortStackDepth];
  int depth = 0;
  stack[depth++] = {lo, hi};
  while (depth > 0) {
    auto [l, h] = stack[--depth];
    while (h > l) {
      if (h - l <= kInsertionSortSpan) {
        // The writer's insertion sort puts each entry before the entries of equal weight
        // already placed, so it orders the range by weight and, among equal weights, by
        // descending place. Each entry's rank under that order is counted directly.
        constexpr int kRankShift = 5;  // places 0..16 within the range
        static_assert(kInsertionSortSpan < (1 << kRankShift));
        const int m = h - l + 1;
        std::uint32_t order[kInsertionSortSpan + 1];
        std::uint32_t copy[kInsertionSortSpan + 1];
        for (int i = 0; i < m; ++i) {
          copy[i] = key[l + i];
          order[i] = key_weight(copy[i]) << kRankShift | static_cast<std::uint32_t>(kInsertionSortSpan - i);
        }
        for (int i = 0; i < m; ++i) {
          int rank = 0;
          for (int j = 0; j < m; ++j) rank += order[j] < order[i] ? 1 : 0;
          key[l + rank] = copy[i];
        }
        break;
      }
      const std::uint32_t pivot = key_weight(key[(l + h) / 2]);
      const std::uint32_t below = pivot << kKeyShift;           // weight < pivot
      const std::uint32_t above = below | ((1u << kKeyShift) - 1);  // weight > pivot
      int i = l;
      int j = h;
      do {
        while (key[i] < below) ++i;
        while (key[j] > above) --j;
        if (i <= j) {
          std::swap(key[i], key[j]);
          ++i;
          --j;
        }
      } while (j >= i);
      if (h - i > j - l) {
        if (i < h) {
          assert(depth < kSortStackDepth);
          stack[depth++] = {i, h};
        }
        h = j;
      } else {
        if (l < j) {
          assert(depth < kSortStackDepth);
          stack[depth++] = {l, j};
        }
        l = i;
      }
    }
  }
}

// Walks the tree depth first, 0 branch first, calling visit(node, depth, bits) for every
// node; visit returns false to skip a node's subtree. Stops and returns false at a node
// deeper than kMaxCodeLength.
template <typename Visit>
bool walk_tree(const CodeTree& tree, int from, int from_depth, std::uint64_t from_bits,
               Visit&& visit) {
  struct Step {
    std::uint16_t node;
    std::uint16_t depth;
    std::uint64_t bits;
  };
  // The 1 branches still to walk; a node's 0 branch is walked at once. The stack holds at
  // most one entry per depth.
  Step stack[kMaxCodeLength + 2];
  int top = 0;
  int node = from;
  int depth = from_depth;
  std::uint64_t bits = from_bits;
  for (;;) {
    if (depth > kMaxCodeLength) return false;
    if (visit(node, depth, bits) && node >= kSymbolCount) {
      stack[top++] = {tree.first[node], static_cast<std::uint16_t>(depth + 1), bits << 1 | 1};
      node = tree.second[node];
      ++depth;
      bits <<= 1;
      continue;
    }
    if (top == 0) return true;
    const Step step = stack[--top];
    node = step.node;
    depth = step.depth;
    bits = step.bits;
  }
}

}  // namespace

void build_code_tree(const std::uint16_t* weights, CodeTree* tree) {
  assert(weights != nullptr && tree != nullptr);
  tree->root = 0;
  tree->symbols = 0;

  // The symbols of nonzero weight, in order, as keys; weight-0 symbols only name the
  // partner of a single leaf.
  std::uint32_t weighted[kSymbolCount + 1];
  int present = 0;
  int last_unweighted = -1;
  for (int s = 0; s < kSymbolCount; ++s) {
    const std::uint32_t w = weights[s];
    weighted[present] = w << kKeyShift | static_cast<std::uint32_t>(s);
    present += w != 0 ? 1 : 0;
    last_unweighted = w == 0 ? s : last_unweighted;
  }
  // The leaf list, without branches on the weights: every symbol is written at the end of
  // the list, and a weight-1 symbol moves the first entry behind the group there and takes
  // its place.
  std::uint32_t key[kSymbolCount + 1] = {};
  int count = 0;
  int ones = 0;
  for (int i = 0; i < present; ++i) {
    const std::uint32_t k = weighted[i];
    const bool one = key_weight(k) == 1;
    const std::uint32_t displaced = key[ones];
    key[count] = one ? displaced : k;
    key[ones] = one ? k : key[ones];
    ++count;
    ones += one ? 1 : 0;
  }
  if (count == 0) return;
  if (count == 1) {
    assert(last_unweighted >= 0);
    const std::uint32_t leaf = key[0];
    const std::uint32_t added = 1u << kKeyShift | static_cast<std::uint32_t>(last_unweighted);
    if (key_weight(leaf) == 1) {
      key[1] = added;
    } else {
      key[0] = added;
      key[1] = leaf;
    }
    count = 2;
    ones = 1;
  }
  if (count - 1 > ones) sort_keys(key, ones, count - 1);

  // Merging, on 64-bit keys (a merged weight can outgrow 16 bits). The merged queue lives
  // in one array from index 1 (index 0 and the end of the leaves hold a sentinel heavier
  // than any node): the merged nodes lighter than the newest one wait in order in
  // [head, group); those of the newest one's weight, in [group, end), are taken newest
  // first, as every new node of that weight goes in front of them. A heavier node closes the
  // group, which is reversed in place and joins the waiting ones.
  constexpr std::uint64_t kSentinel = ~std::uint64_t{0};
  std::uint64_t leaves[kSymbolCount + 1];
  for (int i = 0; i < count; ++i) leaves[i] = key[i];
  leaves[count] = kSentinel;
  std::uint64_t merged[kSymbolCount + 1];
  merged[0] = kSentinel;
  int head = 1;
  int group = 1;
  int end = 1;
  int leaf_head = 0;
  std::uint64_t group_weight = 0;
  const auto take_front = [&]() -> std::uint64_t {
    const bool waiting = head < group;
    int at = waiting ? head : end - 1;
    at = head < end ? at : 0;
    const std::uint64_t m = merged[at];
    const std::uint64_t l = leaves[leaf_head];
    const bool take_merged = (m >> kKeyShift) <= (l >> kKeyShift);
    head += take_merged && waiting ? 1 : 0;
    end -= take_merged && !waiting ? 1 : 0;
    leaf_head += take_merged ? 0 : 1;
    return take_merged ? m : l;
  };
  int next = kSymbolCount;
  for (int remaining = count; remaining > 2; --remaining) {
    const std::uint64_t a = take_front();
    const std::uint64_t b = take_front();
    const int t = next++;
    const std::uint64_t w = (a >> kKeyShift) + (b >> kKeyShift);
    tree->first[t] = static_cast<std::uint16_t>(a);
    tree->second[t] = static_cast<std::uint16_t>(b);
    if (w != group_weight) {
      assert(w > group_weight || end == group);
      std::reverse(merged + group, merged + end);
      group = end;
      group_weight = w;
    }
    merged[end++] = w << kKeyShift | static_cast<std::uint64_t>(t);
  }
  const int root = next;
  tree->first[root] = static_cast<std::uint16_t>(take_front());
  tree->second[root] = static_cast<std::uint16_t>(take_front());
  tree->root = root;
  tree->symbols = count;
}

void build_context_trees(const std::uint8_t* counts, const ContextWeights& weights,
                         CodeTree* after_literal, CodeTree* after_match, bool* same) {
  assert(counts != nullptr && after_literal != nullptr && after_match != nullptr && same != nullptr);
  // Weight = count x the context weight of the symbol's class, scaled to a byte as
  // scale_to_byte does (largest to at most 255, nonzero kept nonzero), in loops without
  // branches over the class ranges.
  const auto context_weights = [counts](std::uint8_t literal_weight, std::uint8_t match_weight,
                                        std::uint16_t* out) {
    for (const SymbolRange& range : SYMBOL_CLASS_RANGES) {
      const std::uint32_t w = range.symbol_class == kMatchClass ? match_weight : literal_weight;
      for (int s = range.first; s <= range.last; ++s) {
        out[s] = static_cast<std::uint16_t>(counts[s] * w);
      }
    }
    std::uint32_t m = 0;
    for (int s = 0; s < kSymbolCount; ++s) m = std::max<std::uint32_t>(m, out[s]);
    if (m <= 255) return;
    const std::uint32_t factor = 65535 / m;
    for (int s = 0; s < kSymbolCount; ++s) {
      const std::uint32_t v = out[s] * factor / 256;
      out[s] = static_cast<std::uint16_t>(v == 0 && out[s] != 0 ? 1 : v);
    }
  };
  std::uint16_t literal_weights[kSymbolCount];
  context_weights(weights.ll, weights.lm, literal_weights);
  build_code_tree(literal_weights, after_literal);
  *same = (weights.lm == weights.mm && weights.ml == weights.ll) ||
          (weights.mm == 0 && weights.ml == 0);
  if (*same) return;
  std::uint16_t match_weights[kSymbolCount];
  context_weights(weights.ml, weights.mm, match_weights);
  // Equal weights give equal codes.
  *same = std::memcmp(literal_weights, match_weights, sizeof literal_weights) == 0;
  if (!*same) build_code_tree(match_weights, after_match);
}

void code_shape(const CodeTree& tree, CodeShape* shape) {
  std::memset(shape->length, 0, sizeof shape->length);
  shape->symbols = 0;
  shape->max_length = 0;
  if (tree.root == 0) return;
  walk_tree(tree, tree.root, 0, 0, [shape](int node, int depth, std::uint64_t bits) {
    if (node >= kSymbolCount) return true;
    shape->length[node] = static_cast<std::uint8_t>(depth);
    shape->bits[node] = bits;
    ++shape->symbols;
    shape->max_length = std::max(shape->max_length, depth);
    return true;
  });
}

namespace {

// Writes value to entry[at .. at + span) and on to at least kFillWidth entries.
inline void fill_entries(TableEntry* entry, std::size_t at, std::size_t span, TableEntry value) {
  TableEntry run[kFillWidth];
  for (TableEntry& e : run) e = value;
  for (std::size_t i = 0; i < span || i == 0; i += kFillWidth) {
    std::memcpy(entry + at + i, run, sizeof run);
  }
}

}  // namespace

bool fill_full_table(const CodeTree& tree, int table_bits, TableEntry* entry) {
  if (tree.root == 0) return false;
  bool fits = true;
  walk_tree(tree, tree.root, 0, 0, [&](int node, int depth, std::uint64_t bits) {
    if (node < kSymbolCount) {
      const int shift = table_bits - depth;
      fill_entries(entry, static_cast<std::size_t>(bits << shift), std::size_t{1} << shift,
                   SYMBOL_ENTRIES.entry[node] | static_cast<TableEntry>(depth));
      return false;
    }
    if (depth < table_bits) return true;
    fits = false;
    return false;
  });
  return fits;
}

bool fill_decode_table(const CodeTree& tree, DecodeTable* table) {
  if (tree.root == 0) return false;
  TableEntry* const entry = table->entry;
  int max_length = 0;
  int buckets = 0;
  int long_codes = 0;
  const auto fill = [entry](std::size_t at, std::size_t span, TableEntry value) {
    fill_entries(entry, at, span, value);
  };
  bool fits = true;
  const bool sound = walk_tree(tree, tree.root, 0, 0, [&](int node, int depth, std::uint64_t bits) {
    if (node < kSymbolCount) {
      const int shift = kTableBits - depth;
      fill(static_cast<std::size_t>(bits << shift), std::size_t{1} << shift,
           SYMBOL_ENTRIES.entry[node] | static_cast<TableEntry>(depth));
      max_length = std::max(max_length, depth);
      return false;
    }
    if (depth < kTableBits) return true;
    // Codes longer than the table's bits: their bucket, filled by the walk of this subtree.
    const int bucket = buckets++;
    const auto first = static_cast<std::uint16_t>(long_codes);
    fill(static_cast<std::size_t>(bits), 1, make_entry(0, kLongCodesKind, bucket));
    fits = fits && walk_tree(tree, node, depth, bits, [&](int n, int d, std::uint64_t b) {
      if (n >= kSymbolCount) return true;
      table->long_codes[long_codes++] = {b, SYMBOL_ENTRIES.entry[n] | static_cast<TableEntry>(d),
                                         static_cast<std::uint32_t>(d)};
      max_length = std::max(max_length, d);
      return false;
    });
    table->buckets[bucket] = {first, static_cast<std::uint16_t>(long_codes)};
    return false;
  });
  table->max_length = max_length;
  return sound && fits;
}

}  // namespace pack::compress
