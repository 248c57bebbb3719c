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

void insertion_sort(std::uint16_t* list, const std::uint32_t* weight, int lo, int hi) {
  for (int k = lo + 1; k <= hi; ++k) {
    const std::uint16_t x = list[k];
    int q = lo;
    while (q < k && weight[list[q]] < weight[x]) ++q;
    for (int i = k; i > q; --i) list[i] = list[i - 1];
    list[q] = x;
  }
}

}  // namespace

void sort_by_weight(std::uint16_t* list, const std::uint32_t* weight, int lo, int hi) {
  assert(list != nullptr && weight != nullptr);
  if (hi <= lo) return;
  std::array<std::pair<int, int>, kSortStackDepth> stack;
  int depth = 0;
  stack[depth++] = {lo, hi};
  while (depth > 0) {
    auto [l, h] = stack[--depth];
    while (h > l) {
      if (h - l <= kInsertionSortSpan) {
        insertion_sort(list, weight, l, h);
        break;
      }
      const std::uint32_t pivot = weight[list[(l + h) / 2]];
      int i = l;
      int j = h;
      do {
        while (weight[list[i]] < pivot) ++i;
        while (weight[list[j]] > pivot) --j;
        if (i <= j) {
          const std::uint16_t t = list[i];
          list[i] = list[j];
          list[j] = t;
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

void build_code(const std::uint16_t* weights, PrefixCode* code) {
  assert(weights != nullptr && code != nullptr);
  std::memset(code, 0, sizeof *code);

  // Only the entries that are set are read: the weights of the leaves in the list and of
  // the internal nodes, and the children of the internal nodes.
  std::uint32_t weight[kMaxNodes];
  std::uint16_t first[kMaxNodes];
  std::uint16_t second[kMaxNodes];
  std::uint16_t list[kSymbolCount];

  // Leaf list: weight-1 leaves form a group at the front, in symbol order. A new one takes
  // the place of the first entry behind the group, which moves to the end.
  int count = 0;
  int ones = 0;
  int last_unweighted = -1;
  for (int s = 0; s < kSymbolCount; ++s) {
    weight[s] = weights[s];
    if (weights[s] == 0) {
      last_unweighted = s;
      continue;
    }
    if (weights[s] == 1) {
      if (count > ones) list[count++] = list[ones];
      else ++count;
      list[ones++] = static_cast<std::uint16_t>(s);
    } else {
      list[count++] = static_cast<std::uint16_t>(s);
    }
  }
  if (count == 0) return;

  // A single leaf gets a partner of weight 1, so that it has a one-bit code.
  if (count == 1) {
    assert(last_unweighted >= 0);
    const std::uint16_t leaf = list[0];
    const auto added = static_cast<std::uint16_t>(last_unweighted);
    weight[added] = 1;
    if (weight[leaf] == 1) {
      list[1] = added;
    } else {
      list[0] = added;
      list[1] = leaf;
    }
    count = 2;
    ones = 1;
  }

  sort_by_weight(list, weight, ones, count - 1);

  // Merge the two lightest entries until two remain; a merged node goes before the first
  // entry that weighs at least as much. Merged weights never decrease, so the list is the
  // sorted leaves and the merged nodes, merged by weight: at equal weight the merged nodes
  // come first, the latest of them first. The merged nodes are kept in a list of their own
  // in that order, and the front of the whole list is the lighter of the two fronts.
  std::uint16_t merged[kSymbolCount];
  int leaf_head = 0;
  int merged_head = 0;
  int merged_end = 0;
  const auto take_front = [&]() -> std::uint16_t {
    if (merged_head < merged_end &&
        (leaf_head == count || weight[merged[merged_head]] <= weight[list[leaf_head]])) {
      return merged[merged_head++];
    }
    return list[leaf_head++];
  };
  int next = kSymbolCount;
  for (int remaining = count; remaining > 2; --remaining) {
    const std::uint16_t a = take_front();
    const std::uint16_t b = take_front();
    const auto t = static_cast<std::uint16_t>(next++);
    const std::uint32_t w = weight[a] + weight[b];
    weight[t] = w;
    first[t] = a;
    second[t] = b;
    int at = merged_end;
    while (at > merged_head && weight[merged[at - 1]] >= w) --at;
    std::memmove(merged + at + 1, merged + at,
                 sizeof merged[0] * static_cast<std::size_t>(merged_end - at));
    merged[at] = t;
    ++merged_end;
    assert(merged_end <= kSymbolCount);
  }
  const auto root = static_cast<std::uint16_t>(next);
  first[root] = take_front();
  second[root] = take_front();

  // Codes, from the root down: a node's children are numbered below it, so walking the
  // internal nodes downwards reaches every parent before its children. The first child
  // appends bit 1, the second bit 0.
  std::uint64_t bits[kMaxNodes];
  std::uint8_t depth[kMaxNodes];
  bits[root] = 0;
  depth[root] = 0;
  for (int node = root; node >= kSymbolCount; --node) {
    const std::uint16_t one = first[node];
    const std::uint16_t zero = second[node];
    bits[one] = bits[node] << 1 | 1;
    bits[zero] = bits[node] << 1;
    depth[one] = static_cast<std::uint8_t>(depth[node] + 1);
    depth[zero] = static_cast<std::uint8_t>(depth[node] + 1);
  }
  for (int s = 0; s < kSymbolCount; ++s) {
    if (weight[s] == 0) continue;
    const int length = depth[s];
    assert(length >= 1 && length <= kPrefixBits + kMaxTailBits);
    code->length[s] = static_cast<std::uint8_t>(length);
    if (length > kPrefixBits) {
      const int tail = length - kPrefixBits;
      code->prefix[s] = static_cast<std::uint16_t>(bits[s] >> tail);
      code->tail[s] = static_cast<std::uint32_t>(bits[s] & ((std::uint64_t{1} << tail) - 1));
      code->tail_bits += static_cast<std::uint32_t>(tail);
    } else {
      code->prefix[s] = static_cast<std::uint16_t>(bits[s]);
    }
    ++code->symbols;
  }
}

std::uint64_t code_bits(const PrefixCode& code, int symbol) {
  assert(symbol >= 0 && symbol < kSymbolCount);
  const int length = code.length[symbol];
  if (length <= kPrefixBits) return code.prefix[symbol];
  return (std::uint64_t{code.prefix[symbol]} << (length - kPrefixBits)) | code.tail[symbol];
}

}  // namespace pack::compress
