// Prefix code construction.
//
// build_code makes a minimum-redundancy code by repeatedly merging the two lightest nodes of
// a list kept in ascending weight order. Readers rebuild every code from the weights alone,
// so each tie is settled by a fixed rule:
//   - leaves of weight 1 gather at the front of the list in symbol order, and the other
//     leaves are sorted by sort_by_weight from the order that gathering leaves them in;
//   - a merged node goes before every waiting node of the same weight (binary search for the
//     first entry that weighs at least as much);
//   - the first child of a node gets bit 1, the second bit 0, and the bit nearest the root
//     comes first in the code.
// Sizes: 433 leaves and at most 432 internal nodes (865 in all); node weights are 32-bit
// because a merged node can outweigh 16 bits. The sorted leaves and the merged nodes are
// kept in two lists whose fronts the merging takes, which gives the same order as one list
// with every merged node inserted. Codes are assigned from the root down, one step per node.
// Everything lives on the caller's stack: nothing is kept between calls, and worker threads
// may build codes at once.
//
// The token coder builds two codes for every block, so the construction is kept cheap:
//   - the leaves are sorted as keys that hold the weight above the symbol (16 bits each),
//     so that the sort compares and moves one word per entry; a comparison of weights is a
//     comparison of keys against the pivot's weight with the symbol bits all 0 or all 1,
//     which makes the same moves as the sort by weight and so leaves ties alike;
//   - merged weights never decrease, so the merged list is groups of equal weight in
//     ascending order, and within a group the latest node comes first. The nodes are kept
//     in the order they were made, and a group is taken from its end down: once one of its
//     nodes is taken every new node weighs more, so the group no longer grows.

#include "pack/compress/common/prefix_code.h"

#include <array>
#include <cassert>
#include <cstring>

namespace pack::compress {

namespace {

// Ranges of 17 entries or fewer are finished by insertion sort.
constexpr int kInsertionSortSpan = 16;

// The quicksort pushes the larger part and goes on with the smaller one, so the stack never
// holds more than log2(433) + 1 ranges.
constexpr int kSortStackDepth = 16;

// A sort key: the weight above kKeyShift bits of list entry.
constexpr int kKeyShift = 16;
constexpr std::uint32_t kEntryMask = (std::uint32_t{1} << kKeyShift) - 1;

// Sorts key[lo .. hi] by the weights in their high bits, ties as the procedure leaves them.
template <typename Key>
void sort_keys(Key* key, int lo, int hi) {
  if (hi <= lo) return;
  std::array<std::pair<int, int>, kSortStackDepth> stack;
  int depth = 0;
  stack[depth++] = {lo, hi};
  while (depth > 0) {
    auto [l, h] = stack[--depth];
    while (h > l) {
      if (h - l <= kInsertionSortSpan) {
        // Every entry goes before the first entry of the sorted ones that weighs at least as
        // much: behind the last that weighs less.
        for (int k = l + 1; k <= h; ++k) {
          const Key x = key[k];
          const Key x_weight = x & ~Key{kEntryMask};
          int q = k;
          while (q > l && key[q - 1] >= x_weight) {
            key[q] = key[q - 1];
            --q;
          }
          key[q] = x;
        }
        break;
      }
      // weight < pivot is key < below; weight > pivot is key > above.
      const Key below = key[(l + h) / 2] & ~Key{kEntryMask};
      const Key above = below | kEntryMask;
      int i = l;
      int j = h;
      do {
        while (key[i] < below) ++i;
        while (key[j] > above) --j;
        if (i <= j) {
          const Key t = key[i];
          key[i] = key[j];
          key[j] = t;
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

// Builds the code of weights as whole codes: length[s] and bits[s] for every symbol that
// gets one; the entries of the others are left as they are. Returns the number of codes.
int build_whole(const std::uint16_t* weights, std::uint8_t* length, std::uint64_t* bits) {
  // Leaf list: weight-1 leaves form a group at the front, in symbol order. A new one takes
  // the place of the first entry behind the group, which moves to the end.
  std::uint32_t list[kSymbolCount];
  int count = 0;
  int ones = 0;
  int last_unweighted = -1;
  for (int s = 0; s < kSymbolCount; ++s) {
    const std::uint32_t w = weights[s];
    if (w == 0) {
      last_unweighted = s;
      continue;
    }
    const std::uint32_t key = w << kKeyShift | static_cast<std::uint32_t>(s);
    if (w == 1) {
      if (count > ones) list[count++] = list[ones];
      else ++count;
      list[ones++] = key;
    } else {
      list[count++] = key;
    }
  }
  if (count == 0) return 0;

  // A single leaf gets a partner of weight 1, so that it has a one-bit code.
  if (count == 1) {
    assert(last_unweighted >= 0);
    const std::uint32_t leaf = list[0];
    const std::uint32_t added = std::uint32_t{1} << kKeyShift |
                                static_cast<std::uint32_t>(last_unweighted);
    if ((leaf >> kKeyShift) == 1) {
      list[1] = added;
    } else {
      list[0] = added;
      list[1] = leaf;
    }
    count = 2;
    ones = 1;
  }

  sort_keys(list, ones, count - 1);

  // Internal node kSymbolCount + i is entry i here: its children, and its weight while it
  // waits in the merged list, which holds the nodes in the order they were made.
  std::uint16_t first[kSymbolCount];
  std::uint16_t second[kSymbolCount];
  std::uint32_t merged_weight[kSymbolCount];
  int leaf_head = 0;
  int made = 0;         // internal nodes made so far, the merged list's length
  int group = 0;        // start of the first group with a node still waiting
  int group_end = -1;   // its end once a node of it was taken, else -1
  int group_next = 0;   // the group's next node then
  const auto take_front = [&](std::uint32_t* weight) -> std::uint16_t {
    if (group < made &&
        (leaf_head == count || merged_weight[group] <= (list[leaf_head] >> kKeyShift))) {
      if (group_end < 0) {
        group_end = group + 1;
        while (group_end < made && merged_weight[group_end] == merged_weight[group]) ++group_end;
        group_next = group_end - 1;
      }
      const int taken = group_next;
      *weight = merged_weight[taken];
      if (taken == group) {
        group = group_end;
        group_end = -1;
      } else {
        --group_next;
      }
      return static_cast<std::uint16_t>(kSymbolCount + taken);
    }
    const std::uint32_t key = list[leaf_head++];
    *weight = key >> kKeyShift;
    return static_cast<std::uint16_t>(key & kEntryMask);
  };
  for (int remaining = count; remaining > 2; --remaining) {
    std::uint32_t wa = 0;
    std::uint32_t wb = 0;
    first[made] = take_front(&wa);
    second[made] = take_front(&wb);
    assert(made == 0 || merged_weight[made - 1] <= wa + wb);
    merged_weight[made] = wa + wb;
    ++made;
  }
  const int root = made;
  {
    std::uint32_t unused = 0;
    first[root] = take_front(&unused);
    second[root] = take_front(&unused);
  }

  // Codes, from the root down: a node's children are made before it, so walking the
  // internal nodes downwards reaches every parent before its children. The first child
  // appends bit 1, the second bit 0.
  std::uint64_t node_bits[kSymbolCount];
  std::uint8_t node_depth[kSymbolCount];
  node_bits[root] = 0;
  node_depth[root] = 0;
  for (int t = root; t >= 0; --t) {
    const std::uint64_t b = node_bits[t] << 1;
    const auto d = static_cast<std::uint8_t>(node_depth[t] + 1);
    const std::uint16_t children[2] = {first[t], second[t]};
    for (int bit = 1; bit >= 0; --bit) {
      const std::uint16_t child = children[1 - bit];
      if (child < kSymbolCount) {
        assert(d <= kPrefixBits + kMaxTailBits);
        length[child] = d;
        bits[child] = b | static_cast<std::uint64_t>(bit);
      } else {
        node_bits[child - kSymbolCount] = b | static_cast<std::uint64_t>(bit);
        node_depth[child - kSymbolCount] = d;
      }
    }
  }
  return count;
}

}  // namespace

void sort_by_weight(std::uint16_t* list, const std::uint32_t* weight, int lo, int hi) {
  assert(list != nullptr && weight != nullptr);
  if (hi <= lo) return;
  std::uint64_t key[kSymbolCount];
  assert(hi < kSymbolCount);
  for (int i = lo; i <= hi; ++i) key[i] = std::uint64_t{weight[list[i]]} << kKeyShift | list[i];
  sort_keys(key, lo, hi);
  for (int i = lo; i <= hi; ++i) list[i] = static_cast<std::uint16_t>(key[i] & kEntryMask);
}

void build_code(const std::uint16_t* weights, PrefixCode* code) {
  assert(weights != nullptr && code != nullptr);
  std::memset(code, 0, sizeof *code);
  std::uint8_t length[kSymbolCount] = {};
  std::uint64_t bits[kSymbolCount];
  code->symbols = static_cast<std::uint16_t>(build_whole(weights, length, bits));
  for (int s = 0; s < kSymbolCount; ++s) {
    const int n = length[s];
    if (n == 0) continue;
    code->length[s] = static_cast<std::uint8_t>(n);
    if (n > kPrefixBits) {
      const int tail = n - kPrefixBits;
      code->prefix[s] = static_cast<std::uint16_t>(bits[s] >> tail);
      code->tail[s] = static_cast<std::uint32_t>(bits[s] & ((std::uint64_t{1} << tail) - 1));
      code->tail_bits += static_cast<std::uint32_t>(tail);
    } else {
      code->prefix[s] = static_cast<std::uint16_t>(bits[s]);
    }
  }
}

void build_whole_code(const std::uint16_t* weights, WholeCode* code) {
  assert(weights != nullptr && code != nullptr);
  std::memset(code->length, 0, sizeof code->length);
  std::memset(code->bits, 0, sizeof code->bits);
  code->symbols = static_cast<std::uint16_t>(build_whole(weights, code->length, code->bits));
}

std::uint64_t code_bits(const PrefixCode& code, int symbol) {
  assert(symbol >= 0 && symbol < kSymbolCount);
  const int length = code.length[symbol];
  if (length <= kPrefixBits) return code.prefix[symbol];
  return (std::uint64_t{code.prefix[symbol]} << (length - kPrefixBits)) | code.tail[symbol];
}

}  // namespace pack::compress
