// The reader's code tables.
//
// build_code_shape follows the writer's construction step for step: leaves of weight 1
// gather at the front in symbol order while the others are appended (a new weight-1 leaf
// takes the place of the first entry behind the group, which moves to the end); a single
// leaf gets the highest-numbered weight-0 symbol as partner; the entries behind the
// weight-1 group are ordered by the writer's sort_by_weight; the two lightest entries are
// merged until two remain, and a merged node goes before every waiting entry of the same
// weight. As in the writer, the sorted leaves and the merged nodes are two queues: merged
// weights never decrease, so the front of the whole list is the lighter front (the merged
// one at equal weight), and a new merged node only has to step over the merged nodes of
// its own weight at the queue's end. Codes are assigned from the root down, the first child
// appending bit 1 and the second bit 0.
//
// fill_decode_table writes each code of at most kTableBits bits into the 2^(11 - length)
// entries that its bits begin, and gathers the longer codes into one bucket per 11-bit
// prefix.
#include "pack/compress/decode/decode_tables.h"

#include <cassert>
#include <cstring>

#include "pack/compress/common/code_tables.h"

namespace pack::compress {

namespace {

constexpr SymbolKind kind_of(int s) {
  if (s < 256) return kLiteralKind;
  if (s < 320) return kShortMatchKind;
  if (s == 320) return kEscapedLiteralKind;
  if (s < 384) return kFarMatchKind;
  if (s == 384) return kLongMatchKind;
  if (s < 401) return kNearPairKind;
  if (s < 417) return kPairHitKind;
  return kMatchHitKind;
}

// The kind of every symbol, and a check that kinds and classes agree.
constexpr auto make_kinds() {
  struct Kinds {
    SymbolKind kind[kSymbolCount];
  } k{};
  for (int s = 0; s < kSymbolCount; ++s) k.kind[s] = kind_of(s);
  return k;
}
constexpr auto KINDS = make_kinds();

constexpr bool kinds_match_classes() {
  for (int s = 0; s < kSymbolCount; ++s) {
    const bool match_kind = KINDS.kind[s] >= kFirstMatchKind;
    if (match_kind != (SYMBOL_CLASS[s] == kMatchClass)) return false;
  }
  return true;
}
static_assert(kinds_match_classes());

constexpr TableEntry make_entry(int length, SymbolKind kind, int symbol) {
  return static_cast<TableEntry>(length) | (static_cast<TableEntry>(kind) << 8) |
         (static_cast<TableEntry>(symbol) << 16);
}

}  // namespace

void build_code_shape(const std::uint16_t* weights, CodeShape* shape) {
  assert(weights != nullptr && shape != nullptr);
  std::memset(shape->length, 0, sizeof shape->length);
  shape->symbols = 0;
  shape->max_length = 0;

  std::uint32_t weight[kMaxNodes];
  std::uint16_t first[kMaxNodes];
  std::uint16_t second[kMaxNodes];
  std::uint16_t list[kSymbolCount];

  int count = 0;
  int ones = 0;
  int last_unweighted = -1;
  for (int s = 0; s < kSymbolCount; ++s) {
    const std::uint16_t w = weights[s];
    weight[s] = w;
    if (w == 0) {
      last_unweighted = s;
    } else if (w == 1) {
      if (count > ones) list[count] = list[ones];
      ++count;
      list[ones++] = static_cast<std::uint16_t>(s);
    } else {
      list[count++] = static_cast<std::uint16_t>(s);
    }
  }
  if (count == 0) return;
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
  if (count - 1 > ones) sort_by_weight(list, weight, ones, count - 1);

  // The merged queue: the merged nodes lighter than the newest one wait in order in
  // `merged`; those of the newest one's weight, newest first, on the stack `group`, into
  // which every new node of that weight goes in front. A heavier node closes the group,
  // which joins the queue in its order.
  std::uint16_t merged[kSymbolCount];
  std::uint16_t group[kSymbolCount];
  int leaf_head = 0;
  int merged_head = 0;
  int merged_end = 0;
  int group_size = 0;
  std::uint32_t group_weight = 0;
  int next = kSymbolCount;
  const auto take_front = [&]() -> std::uint16_t {
    const bool have_merged = merged_head < merged_end || group_size > 0;
    if (have_merged) {
      const std::uint16_t front =
          merged_head < merged_end ? merged[merged_head] : group[group_size - 1];
      if (leaf_head == count || weight[front] <= weight[list[leaf_head]]) {
        if (merged_head < merged_end) ++merged_head;
        else --group_size;
        return front;
      }
    }
    return list[leaf_head++];
  };
  for (int remaining = count; remaining > 2; --remaining) {
    const std::uint16_t a = take_front();
    const std::uint16_t b = take_front();
    const auto t = static_cast<std::uint16_t>(next++);
    const std::uint32_t w = weight[a] + weight[b];
    weight[t] = w;
    first[t] = a;
    second[t] = b;
    if (group_size > 0 && w != group_weight) {
      assert(w > group_weight);
      if (merged_head == merged_end) merged_head = merged_end = 0;
      while (group_size > 0) merged[merged_end++] = group[--group_size];
    }
    group[group_size++] = t;
    group_weight = w;
  }
  const int root = next;
  first[root] = take_front();
  second[root] = take_front();

  // From the root down: every internal node is numbered above its children.
  std::uint64_t bits[kMaxNodes];
  std::uint8_t depth[kMaxNodes];
  bits[root] = 0;
  depth[root] = 0;
  int max_length = 0;
  const auto place = [&](std::uint16_t child, std::uint64_t child_bits, std::uint8_t d) {
    if (child >= kSymbolCount) {
      bits[child] = child_bits;
      depth[child] = d;
      return;
    }
    shape->length[child] = d;
    shape->bits[child] = child_bits;
    if (d > max_length) max_length = d;
  };
  for (int node = root; node >= kSymbolCount; --node) {
    const std::uint64_t b = bits[node] << 1;
    const auto d = static_cast<std::uint8_t>(depth[node] + 1);
    place(first[node], b | 1, d);
    place(second[node], b, d);
  }
  shape->symbols = count;
  shape->max_length = max_length;
}

bool fill_decode_table(const CodeShape& shape, DecodeTable* table) {
  if (shape.symbols == 0 || shape.max_length > kMaxCodeLength) return false;
  table->max_length = shape.max_length;
  TableEntry* entry = table->entry;
  int long_count = 0;
  for (int s = 0; s < kSymbolCount; ++s) {
    const int length = shape.length[s];
    if (length == 0) continue;
    if (length > kTableBits) {
      ++long_count;
      continue;
    }
    const TableEntry value = make_entry(length, KINDS.kind[s], s);
    const auto start = static_cast<std::size_t>(shape.bits[s] << (kTableBits - length));
    const std::size_t span = std::size_t{1} << (kTableBits - length);
    for (std::size_t i = start; i < start + span; ++i) entry[i] = value;
  }
  if (long_count == 0) return true;
  // The entries of long prefixes, which no short code covers, first count their codes in
  // the symbol field; then each gets its bucket, whose start counts down as its codes are
  // placed.
  const auto prefix = [&shape](int s) {
    return static_cast<std::size_t>(shape.bits[s] >> (shape.length[s] - kTableBits));
  };
  constexpr TableEntry kCounting = make_entry(0, kLongCodesKind, 0);
  constexpr TableEntry kPlaced = make_entry(1, kLongCodesKind, 0);
  for (int s = 0; s < kSymbolCount; ++s) {
    if (shape.length[s] > kTableBits) entry[prefix(s)] = kCounting;
  }
  for (int s = 0; s < kSymbolCount; ++s) {
    if (shape.length[s] > kTableBits) entry[prefix(s)] += TableEntry{1} << 16;
  }
  int buckets = 0;
  std::uint16_t end = 0;
  for (int s = 0; s < kSymbolCount; ++s) {
    if (shape.length[s] <= kTableBits) continue;
    TableEntry& e = entry[prefix(s)];
    if (entry_length(e) == 0) {
      end = static_cast<std::uint16_t>(end + entry_symbol(e));
      table->buckets[buckets] = {end, end};
      e = kPlaced | static_cast<TableEntry>(buckets) << 16;
      ++buckets;
    }
    CodeBucket& bucket = table->buckets[entry_symbol(e)];
    --bucket.first;
    table->long_codes[bucket.first] = {shape.bits[s], make_entry(shape.length[s], KINDS.kind[s], s),
                                       static_cast<std::uint32_t>(shape.length[s])};
  }
  for (int s = 0; s < kSymbolCount; ++s) {
    if (shape.length[s] > kTableBits) entry[prefix(s)] &= ~TableEntry{0xFF};
  }
  return true;
}

}  // namespace pack::compress
