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
// because a merged node can outweigh 16 bits. The node list grows at its far end while
// merging eats its front, so it needs room for 433 + 431 entries. Everything lives on the
// caller's stack: nothing is kept between calls, and worker threads may build codes at once.
#include "pack/compress/prefix_code.h"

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

  std::array<std::uint32_t, kMaxNodes> weight{};
  std::array<std::uint16_t, kMaxNodes> parent{};
  std::array<std::uint16_t, kMaxNodes> first{};
  std::array<std::uint16_t, kMaxNodes> second{};
  std::array<std::uint16_t, kMaxNodes> list{};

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

  sort_by_weight(list.data(), weight.data(), ones, count - 1);

  // Merge the two lightest entries until two remain; a merged node goes before the first
  // entry that weighs at least as much.
  int head = 0;
  int end = count;
  int next = kSymbolCount;
  while (end - head > 2) {
    const std::uint16_t a = list[head];
    const std::uint16_t b = list[head + 1];
    head += 2;
    const auto t = static_cast<std::uint16_t>(next++);
    weight[t] = weight[a] + weight[b];
    first[t] = a;
    second[t] = b;
    parent[a] = t;
    parent[b] = t;
    int lo = head;
    int hi = end;
    while (hi > lo) {
      const int mid = (lo + hi) / 2;
      if (weight[list[mid]] < weight[t]) lo = mid + 1;
      else hi = mid;
    }
    for (int i = end; i > lo; --i) list[i] = list[i - 1];
    list[lo] = t;
    ++end;
    assert(end <= kMaxNodes);
  }
  const auto root = static_cast<std::uint16_t>(next);
  first[root] = list[head];
  second[root] = list[head + 1];
  parent[list[head]] = root;
  parent[list[head + 1]] = root;

  // Codes: walk from each leaf to the root; the step nearest the leaf is the last bit.
  for (int s = 0; s < kSymbolCount; ++s) {
    if (weight[s] == 0) continue;
    std::uint64_t bits = 0;
    int length = 0;
    for (int node = s; node != root; node = parent[node]) {
      assert(length < 64);
      if (first[parent[node]] == node) bits |= std::uint64_t{1} << length;
      ++length;
    }
    assert(length >= 1 && length <= kPrefixBits + kMaxTailBits);
    code->length[s] = static_cast<std::uint8_t>(length);
    if (length > kPrefixBits) {
      const int tail = length - kPrefixBits;
      code->prefix[s] = static_cast<std::uint16_t>(bits >> tail);
      code->tail[s] = static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << tail) - 1));
      code->tail_bits += static_cast<std::uint32_t>(tail);
    } else {
      code->prefix[s] = static_cast<std::uint16_t>(bits);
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
