// The fast string matcher: exactly the reference matcher's tokens, found with less work.
//
// What the search must find. At position p of a chunk the reference compares at most M + 1
// bytes (M = min(bytes left in the chunk - 1, 321)) and walks every earlier position c from
// the nearest down to the reach (c >= 1, c at or above the window start, p - c <= 53501).
// Its answer depends only on the window's bytes: the nearest candidate whose match is at
// least M long when there is one, otherwise the nearest of the longest, and nothing below
// length 3. A 3-byte match is only taken within 256 bytes. Any structure that finds the same
// candidate gives the same tokens, so this matcher finds it in these steps:
//
//  0. Every match of 4 or more is in p's chain over 4 bytes (below), so where that chain
//     holds at most 3 positions in reach it is walked whole and decides alone; this is
//     tried while such walks keep deciding (walk_short_chain_whole).
//  1. When M >= 8, a hash chain over 8 bytes lists every earlier position whose next 8 bytes
//     hash like p's, nearest first. Every match of 8 or more is among them, so if one exists
//     the walk of this chain alone gives the reference's answer.
//  2. Otherwise (or when M < 8) a chain over 4 bytes gives the answer among matches of 4 to
//     7; after step 1 found nothing a match of 7 is known to be the longest and ends the walk.
//  3. With no match of 4, only a 3-byte match within 256 bytes can become a token. The
//     newest position whose 3 bytes hash like p's is the only one nearer than the others that
//     can agree with p; when it does not, the bytes below it are searched 16 at a time. At
//     M = 3 (the fourth byte from a chunk's end) the nearest 3-byte match anywhere decides,
//     so the whole reach is scanned.
//
// A walk that has found a match of length L and gone on for a while without a longer one
// leaves its chain for a sparser one (walk_one_by_one): every candidate that could still win
// agrees with p on the K bytes that end at byte L (K = 4 or 8, the chain's own), so the chain
// of those bytes, counted L + 1 - K bytes on, holds them all. The walk takes it below the
// candidate it stands on, provided the positions there are few enough to pass; the order of
// the candidates, and so the answer, stays the same. Inside long runs of one byte value,
// where every position of every run is a candidate of the same chain, the walk takes the
// chain run by run instead (walk_chain says why). Data made of such runs thus costs about as
// much as any other.
//
// The chains are not rebuilt for every chunk: positions are counted from the start of the
// stream (window position + base), so a position inserted once stays valid while the window
// slides under it, and each chunk only inserts its own positions. A position goes in once
// the bytes its hash covers are known, so the last 7 of a chunk wait for the next chunk.
// Positions that the reach has passed are never inserted. Links live in rings of 65536
// entries indexed by position and hold the distance back to the one before: the window holds
// 65500 positions, so no live link is ever overwritten, and no distance exceeds 16 bits.
// Heads hold window positions + 1 (0 for none), also 16 bits; after each chunk they slide
// down with the window, and those that fall out of it become 0. No position at or below the
// base is a candidate, just as window position 0 is not for the reference. The base is never
// below 65536, so neither a head of 0 (base - 1) nor any link (at most 65535 back) leads
// below stream position 0: where a chain ends, the position it gives is below the reach,
// and no test for the end is needed.
//
// Sizes: the tables are kept small enough to stay in a 512 KB second-level cache beside the
// window: 32768 heads for the 8-byte chains and 65536 for the 4-byte ones (16 bits each, so
// 64 KB and 128 KB), two rings of 128 KB and 4096 heads over 3 bytes; more heads would spare
// a few collisions in the chains but cost more misses than they save. Positions are 32 bits
// and renumbered before they could overflow. Matches are compared 8 bytes at a time. Every
// position goes into all three families in one pass with one load of its bytes, where the
// families have inserted up to the same position; each search first asks the cache for the
// heads of the position 4 bytes on, which the searches or inserts after it will read. The
// matcher belongs to its engine (CompressionEngine::fast_matcher). New search steps go into
// find_match, in the order above; whatever they add must keep the answer the reference's,
// which match_finder_fast_test and the matcher_differential fuzz target check on every kind
// of input.
#include "pack/compress/encode/match_finder_fast.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "pack/compress/encode/match_finder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pack::compress {

namespace {

constexpr std::size_t kChunkStart = kHistorySize;

// Hash chains: bytes hashed, bits of the hash.
constexpr std::size_t kLongHashBytes = 8;
constexpr std::size_t kShortHashBytes = 4;
static_assert(kShortHashBytes == kMinFarMatch, "the 4-byte chains hold every far match");
constexpr unsigned kLongHashBits = 15;
constexpr unsigned kShortHashBits = 16;
constexpr std::size_t kLongHeads = std::size_t{1} << kLongHashBits;
constexpr std::size_t kShortHeads = std::size_t{1} << kShortHashBits;

// Links are kept for the last 65536 positions; the whole window is younger.
constexpr std::size_t kRing = 65536;
static_assert(kRing > kWindowSize, "a ring holds the links of every window position");

// Stream positions count from here (a multiple of the ring size), and the base never goes
// below it: a link or a head of 0 then never reaches below stream position 0.
constexpr std::uint32_t kLowestBase = kRing;

// A 3-byte match is only a token within this many bytes. 4096 heads over 3 bytes, which
// stay in the first-level cache, rarely find their newest position taken by other bytes.
constexpr std::size_t kNearScan = kShortDistances;
constexpr unsigned kNearHashBits = 12;
constexpr std::size_t kNearHeads = std::size_t{1} << kNearHashBits;
static_assert(kLongHeads % 32 == 0 && kShortHeads % 32 == 0 && kNearHeads % 32 == 0,
              "heads slide 32 at a time");

// The reference compares at most this many bytes after the first one.
constexpr std::size_t kMaxCompare = kMaxMatch - 1;

// After the 8-byte chain found nothing, 7 is the longest match there can be.
constexpr std::size_t kLongestShort = kLongHashBytes - 1;

// A walk that has gone this many candidates without a longer match tries the sparser chain
// of the bytes that end its match, if at most this many positions there lie above the
// candidate it stands on; otherwise it stays where it is.
constexpr unsigned kShiftAfter = 8;
constexpr unsigned kShiftPasses = 16;

}  // namespace

struct FastMatcher {
  std::uint16_t* long_heads;   // kLongHeads: window position + 1 of the newest position of
                               // each 8-byte hash, 0 for none
  std::uint16_t* long_links;   // kRing: how far back the position before it with the same
                               // hash lies, 0 for none
  std::uint16_t* short_heads;  // kShortHeads, over 4 bytes
  std::uint16_t* short_links;  // kRing
  std::uint16_t near_heads[kNearHeads];  // over 3 bytes
  std::uint16_t near_before;   // the 3-byte head of the position searched, before it went in
  std::uint32_t base;          // stream position of window position 0
  std::uint32_t next_long;     // next stream position to insert in the 8-byte chains
  std::uint32_t next_short;    // the same for the 4-byte and 3-byte chains
  std::uint32_t renumber_at;   // base beyond which positions are renumbered
  std::uint16_t next_start;    // the window start the next chunk will find
  int whole_credit;            // the 4-byte chain is tried whole while this is not negative
  bool ready;                  // false: the tables hold nothing of this window
  FreeFn release;
};

namespace {

std::uint64_t load64(const std::uint8_t* at) {
  std::uint64_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

std::uint32_t load32(const std::uint8_t* at) {
  std::uint32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

std::size_t hash_of_eight(std::uint64_t eight) {
  return static_cast<std::size_t>((eight * 0x9E3779B97F4A7C15ull) >> (64 - kLongHashBits));
}

std::size_t hash_of_four(std::uint32_t four) {
  return static_cast<std::size_t>((four * 2654435761u) >> (32 - kShortHashBits));
}

std::size_t hash_of_three(std::uint32_t four) {
  const std::uint32_t three =
      std::endian::native == std::endian::little ? four & 0xFFFFFFu : four >> 8;
  return static_cast<std::size_t>((three * 2654435761u) >> (32 - kNearHashBits));
}

std::uint32_t first_four(std::uint64_t eight) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::uint32_t>(eight);
  } else {
    return static_cast<std::uint32_t>(eight >> 32);
  }
}

std::size_t long_hash(const std::uint8_t* at) { return hash_of_eight(load64(at)); }
std::size_t short_hash(const std::uint8_t* at) { return hash_of_four(load32(at)); }

std::size_t first_difference(std::uint64_t x) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(x)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(x)) / 8;
  }
}

// Number of equal bytes at a and b, at most limit.
std::size_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t k = 0;
  while (k + 8 <= limit) {
    const std::uint64_t x = load64(a + k) ^ load64(b + k);
    if (x != 0) return k + first_difference(x);
    k += 8;
  }
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

struct Match {
  std::size_t length;    // 2 when nothing was found
  std::size_t position;  // window position of the source
};

void start_over(FastMatcher* m, std::uint16_t window_start) {
  std::memset(m->long_heads, 0, kLongHeads * sizeof m->long_heads[0]);
  std::memset(m->short_heads, 0, kShortHeads * sizeof m->short_heads[0]);
  std::memset(m->near_heads, 0, sizeof m->near_heads);
  m->base = kLowestBase;
  m->next_long = kLowestBase + window_start;
  m->next_short = kLowestBase + window_start;
  m->ready = true;
}

std::uint32_t renumbered(std::uint32_t position, std::uint32_t delta) {
  return position > delta ? position - delta : 0;
}

// Counts positions from a multiple of the ring size, so that every link keeps its slot (links
// are distances and stay as they are; heads are window positions), and keeps the base at
// kLowestBase or above.
void renumber(FastMatcher* m) {
  if (m->base < 2 * kLowestBase) return;
  const std::uint32_t delta = m->base - m->base % kRing - kLowestBase;
  m->next_long = renumbered(m->next_long, delta);
  m->next_short = renumbered(m->next_short, delta);
  m->base -= delta;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KURV_WIDE_SLIDE 1
// slide_heads 32 heads at a time, for processors with 256-bit integer vectors: the slide
// reads and writes every head after every chunk, a tenth of the matcher's work on data
// with long matches.
[[gnu::target("avx2")]] void slide_heads_wide(std::uint16_t* heads, std::size_t count,
                                              std::uint16_t by) {
  assert(count % 32 == 0);
  const __m256i step = _mm256_set1_epi16(static_cast<short>(by));
  for (std::size_t i = 0; i < count; i += 32) {
    __m256i* at = reinterpret_cast<__m256i*>(heads + i);
    const __m256i low = _mm256_subs_epu16(_mm256_loadu_si256(at), step);
    const __m256i high = _mm256_subs_epu16(_mm256_loadu_si256(at + 1), step);
    _mm256_storeu_si256(at, low);
    _mm256_storeu_si256(at + 1, high);
  }
}
#endif

// Heads are window positions + 1: after a chunk of length bytes the window slides by it, and
// heads of positions that leave the window become 0.
void slide_heads(std::uint16_t* heads, std::size_t count, std::size_t length) {
  const std::uint16_t by = static_cast<std::uint16_t>(length);
#if defined(KURV_WIDE_SLIDE)
  if (__builtin_cpu_supports("avx2")) {
    slide_heads_wide(heads, count, by);
    return;
  }
#endif
#if defined(__SSE2__)
  assert(count % 8 == 0);
  const __m128i step = _mm_set1_epi16(static_cast<short>(by));
  for (std::size_t i = 0; i < count; i += 8) {
    __m128i* at = reinterpret_cast<__m128i*>(heads + i);
    _mm_storeu_si128(at, _mm_subs_epu16(_mm_loadu_si128(at), step));
  }
#else
  for (std::size_t i = 0; i < count; ++i) {
    heads[i] = static_cast<std::uint16_t>(heads[i] > by ? heads[i] - by : 0);
  }
#endif
}

// Makes q (window position qw) the newest position of its chain, whose head is heads[h].
// With no position before it the link reaches below window position 0: the chain ends.
void link_in(std::uint16_t* heads, std::uint16_t* links, std::size_t h, std::uint32_t q,
             std::size_t qw) {
  links[q % kRing] = static_cast<std::uint16_t>(qw + 1 - heads[h]);
  heads[h] = static_cast<std::uint16_t>(qw + 1);
}

// The stream position a head stands for; base - 1, below every candidate, for none.
std::uint32_t position_of(std::uint16_t head, std::uint32_t base) { return base + head - 1; }

// The position before c in its chain, below every candidate when the chain ends there.
std::uint32_t older(const std::uint16_t* links, std::uint32_t c) {
  return c - links[c % kRing];
}

// q, whose first 4 bytes are four, into the 4-byte chains and the 3-byte heads.
void link_in_short(FastMatcher* mt, std::uint32_t four, std::uint32_t q, std::size_t qw) {
  link_in(mt->short_heads, mt->short_links, hash_of_four(four), q, qw);
  mt->near_heads[hash_of_three(four)] = static_cast<std::uint16_t>(qw + 1);
}

// Inserts the positions from next_short (or from the reach) up to p, and p, into the 4-byte
// chains and the 3-byte heads; returns the newest position before p in p's 4-byte chain and
// keeps p's 3-byte head from before p in near_before. Every one of them has its hashed bytes
// inside the window.
std::uint32_t insert_short_through(const std::uint8_t* w, FastMatcher* mt, std::uint32_t lowest,
                                   std::uint32_t p) {
  const std::uint32_t base = mt->base;
  for (std::uint32_t q = std::max(mt->next_short, lowest); q < p; ++q) {
    link_in_short(mt, load32(w + (q - base)), q, q - base);
  }
  const std::uint32_t four = load32(w + (p - base));
  const std::uint32_t first = position_of(mt->short_heads[hash_of_four(four)], base);
  mt->near_before = mt->near_heads[hash_of_three(four)];
  link_in_short(mt, four, p, p - base);
  mt->next_short = p + 1;
  return first;
}

// The same for the 8-byte chains.
std::uint32_t insert_long_through(const std::uint8_t* w, FastMatcher* mt, std::uint32_t lowest,
                                  std::uint32_t p) {
  const std::uint32_t base = mt->base;
  for (std::uint32_t q = std::max(mt->next_long, lowest); q < p; ++q) {
    link_in(mt->long_heads, mt->long_links, long_hash(w + (q - base)), q, q - base);
  }
  const std::size_t h = long_hash(w + (p - base));
  const std::uint32_t first = position_of(mt->long_heads[h], base);
  link_in(mt->long_heads, mt->long_links, h, p, p - base);
  mt->next_long = p + 1;
  return first;
}

// A search asks for the heads of the position kPrefetchAhead bytes on while it inserts its own,
// so that they are in the first-level cache when that position is inserted or searched. The
// heads are read at once by the search that follows, which cannot start before they arrive;
// where every position is searched (data with few repeats) that wait was most of its time.
constexpr std::size_t kPrefetchAhead = 4;

void prefetch_heads(const FastMatcher* mt, const std::uint8_t* at) {
  const std::uint64_t v = load64(at);
  __builtin_prefetch(&mt->short_heads[hash_of_four(first_four(v))], 1);
  __builtin_prefetch(&mt->long_heads[hash_of_eight(v)], 1);
}

// Both at once, when both have inserted up to the same position: one load of 8 bytes gives
// every hash. Returns the first candidate of the 4-byte chain and sets *first_long. The
// heads ahead are only asked for when ahead: the 8 bytes kPrefetchAhead on lie in the chunk.
std::uint32_t insert_both_through(const std::uint8_t* w, FastMatcher* mt, std::uint32_t lowest,
                                  std::uint32_t p, std::uint32_t* first_long, bool ahead) {
  const std::uint32_t base = mt->base;
  for (std::uint32_t q = std::max(mt->next_short, lowest); q < p; ++q) {
    const std::uint64_t v = load64(w + (q - base));
    link_in_short(mt, first_four(v), q, q - base);
    link_in(mt->long_heads, mt->long_links, hash_of_eight(v), q, q - base);
  }
  if (ahead) {
    prefetch_heads(mt, w + (p - base + kPrefetchAhead));
  }
  const std::uint64_t v = load64(w + (p - base));
  const std::size_t hl = hash_of_eight(v);
  const std::uint32_t first_short = position_of(mt->short_heads[hash_of_four(first_four(v))], base);
  *first_long = position_of(mt->long_heads[hl], base);
  mt->near_before = mt->near_heads[hash_of_three(first_four(v))];
  link_in_short(mt, first_four(v), p, p - base);
  link_in(mt->long_heads, mt->long_links, hl, p, p - base);
  mt->next_short = p + 1;
  mt->next_long = p + 1;
  return first_short;
}

constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;

// Number of bytes equal to v from at on, at most limit.
std::size_t run_length(const std::uint8_t* at, std::uint8_t v, std::size_t limit) {
  const std::uint64_t pattern = v * kEveryByte;
  std::size_t k = 0;
  while (k + 8 <= limit) {
    const std::uint64_t x = load64(at + k) ^ pattern;
    if (x != 0) return k + first_difference(x);
    k += 8;
  }
  while (k < limit && at[k] == v) ++k;
  return k;
}

// The lowest position x >= floor with w[x .. from] all equal to v (w[from] is v).
std::size_t run_start(const std::uint8_t* w, std::uint8_t v, std::size_t from, std::size_t floor) {
  const std::uint64_t pattern = v * kEveryByte;
  std::size_t x = from;
  while (x >= floor + 8 && load64(w + x - 8) == pattern) x -= 8;
  while (x > floor && w[x - 1] == v) --x;
  return x;
}

// How deep into one run (links of distance 1 in a row) a walk goes candidate by candidate
// before it takes the rest of the chain run by run.
constexpr unsigned kRunDepth = 16;

// What a walk needs to know of the search.
struct Search {
  const std::uint8_t* w;  // the window
  std::uint32_t base;     // stream position of window position 0
  std::uint32_t lowest;   // lowest stream position that may be a candidate
  std::size_t p;          // window position searched for
  std::size_t m;          // most bytes compared after the first
};

// Walks one chain of family K (hash Hash over K bytes) from first for the reference's answer
// among candidates longer than K - 1: the nearest whose length reaches stop, or the nearest
// of the longest. That is the nearest candidate with the largest min(length, stop).
//
// Candidates are taken one by one, nearest first. When p's hashed bytes are one byte value v
// repeated and the walk finds itself deep in a run of v, it takes the rest of the chain run
// by run, which gives the same answer in time that grows with the number of runs of v in
// reach rather than with their bytes. Every position x of a run [s, e) of v whose hashed
// bytes lie in the run is in the chain, and its match with p is decided by R(x) = e - x, the
// bytes of v from x on, against rp, those from p on: min(R(x), rp) when they differ, rp and
// what follows the two runs when they agree. With q = min(rp, stop), the position of the run
// where R(x) = q (t = e - q) is at least as good as every other below it and nearer than
// the rest that are as good, and those above it are shorter; when the run holds no such
// position, its start is its best. So one position per run is compared, and the walk goes on
// below the run's start. A run may be entered anywhere: the positions above were taken one
// by one.
template <std::size_t K, std::size_t (*Hash)(const std::uint8_t*)>
Match walk_chain(const Search& s, const std::uint16_t* heads, const std::uint16_t* links,
                 std::uint32_t first, std::size_t stop);

// The walk for a p whose hashed bytes are no run: candidate by candidate. The walk stands
// on chain entry q, which is candidate q - shift; shift is 0 until the walk changes chains.
// Once it has a match of length L >= K and kShiftAfter candidates have not beaten it, only
// candidates of length L + 1 or more can still win, and each of them agrees with p on the
// K bytes that end at byte L. Their positions + to (to = L + 1 - K) are therefore in the
// chain of those K bytes of p, which is usually far sparser than the one walked: the walk
// finds in it the first entry below the candidate it stands on and goes on there, unless
// more than kShiftPasses entries lie above (then the chain is no sparser and it stays). The
// positions + to must have been inserted, that is be at most p: so the walk changes chains
// only while its candidates lie to - 1 or more bytes back.
template <std::size_t K, std::size_t (*Hash)(const std::uint8_t*)>
Match walk_one_by_one(const Search& s, const std::uint16_t* heads, const std::uint16_t* links,
                      std::uint32_t first, std::size_t stop) {
  const std::uint8_t* const w = s.w;
  const std::uint8_t* const here = w + s.p;
  Match best{K - 1, 0};
  std::uint32_t shift = 0;
  unsigned since = 0;   // candidates since the last longer match
  bool tried = false;   // a change of chains was tried since then
  for (std::uint32_t q = first; q >= s.lowest + shift;) {
    const std::uint32_t c = q - shift;
    const std::size_t cw = c - s.base;
    assert(cw < s.p);
    // The next link is read before the test below, whose outcome the processor cannot
    // guess, so that the read is under way whichever way the test goes.
    std::uint32_t next = older(links, q);
    const std::size_t b = best.length;
    if (w[cw + b] == here[b]) {
      const std::size_t length = common_length(w + cw, here, s.m + 1);
      if (length > b) {
        best = {length, cw};
        if (length >= stop) break;
        since = 0;
        tried = false;
      }
    }
    // Until there is a match since only counts from the one that makes it, so it is counted
    // from then on; on data with few repeats most walks never have one.
    if (best.length >= K && ++since >= kShiftAfter && !tried) {
      tried = true;
      const std::size_t to = best.length + 1 - K;
      if (to > shift && to <= s.p - cw + 1) {
        const auto below = static_cast<std::uint32_t>(c + to);
        std::uint32_t r = position_of(heads[Hash(here + to)], s.base);
        for (unsigned passes = 0; r >= below && passes < kShiftPasses; ++passes) {
          r = older(links, r);
        }
        if (r < below) {
          shift = static_cast<std::uint32_t>(to);
          next = r;
        }
      }
    }
    q = next;
  }
  return best.length >= K ? best : Match{2, 0};
}

template <std::size_t K, std::size_t (*Hash)(const std::uint8_t*)>
Match walk_chain(const Search& s, const std::uint16_t* heads, const std::uint16_t* links,
                 std::uint32_t first, std::size_t stop) {
  static_assert(K == kLongHashBytes || K == kShortHashBytes);
  const std::uint8_t* const w = s.w;
  const std::size_t p = s.p;
  // The hashed bytes of p (8 or 4) are one value repeated?
  const bool run = K == kLongHashBytes ? load64(w + p) == w[p] * kEveryByte
                                       : load32(w + p) == w[p] * 0x01010101u;
  if (!run) return walk_one_by_one<K, Hash>(s, heads, links, first, stop);
  const std::uint32_t base = s.base;
  const std::uint32_t lowest = s.lowest;
  const std::size_t m = s.m;
  Match best{K - 1, 0};
  unsigned depth = 0;  // links of distance 1 in a row
  std::uint32_t c = first;
  for (; c >= lowest;) {
    const std::size_t cw = c - base;
    assert(cw < p);
    const std::uint32_t next = older(links, c);
    depth = next + 1 == c ? depth + 1 : 0;
    if (depth == kRunDepth) break;
    const std::size_t b = best.length;
    if (w[cw + b] == w[p + b]) {
      const std::size_t length = common_length(w + cw, w + p, m + 1);
      if (length > b) {
        best = {length, cw};
        if (length >= stop) return best;
      }
    }
    c = next;
  }
  if (c >= lowest) {
    // The rest run by run.
    const std::uint8_t v = w[p];
    const std::size_t rp = run_length(w + p, v, m + 1);
    const std::size_t q = std::min(rp, stop);
    const std::size_t floor = lowest - base;
    while (c >= lowest) {
      const std::size_t cw = c - base;
      assert(cw < p);
      // A position whose hashed bytes are not all v has a match shorter than K.
      if (run_length(w + cw, v, K) < K) {
        c = older(links, c);
        continue;
      }
      const std::size_t rc = run_length(w + cw, v, q);
      std::size_t chosen = cw;
      if (rc < q) {
        // t = cw - (q - rc) itself when the run reaches down to it, else the run's start.
        chosen = run_start(w, v, cw, std::max(cw - std::min(cw, q - rc), floor));
      }
      const std::size_t length = common_length(w + chosen, w + p, m + 1);
      if (length > best.length) {
        best = {length, chosen};
        if (length >= stop) break;
      }
      const std::size_t start = run_start(w, v, chosen, floor);
      if (start <= floor) break;  // the run reaches below the lowest candidate
      c = older(links, static_cast<std::uint32_t>(base + start));
    }
  }
  return best.length >= K ? best : Match{2, 0};
}

// The nearest position in [lowest, p) whose 3 bytes agree with p's, or 0, by a search
// forwards for p's first byte, the fastest way over 53 KB where that byte is rare. Used
// once per chunk, at the fourth byte from its end.
std::size_t nearest_three_anywhere(const std::uint8_t* w, std::size_t lowest, std::size_t p) {
  std::size_t found = 0;
  const std::uint8_t* at = w + lowest;
  const std::uint8_t* const to = w + p;
  while (at < to) {
    const void* hit = std::memchr(at, w[p], static_cast<std::size_t>(to - at));
    if (hit == nullptr) break;
    at = static_cast<const std::uint8_t*>(hit);
    if (at[1] == w[p + 1] && at[2] == w[p + 2]) found = static_cast<std::size_t>(at - w);
    ++at;
  }
  return found;
}

bool three_agree(const std::uint8_t* w, std::size_t c, std::size_t p) {
  return w[c] == w[p] && w[c + 1] == w[p + 1] && w[c + 2] == w[p + 2];
}

// The nearest position within 256 bytes before p (and not below lowest) whose 3 bytes agree
// with p's, or 0. Every position between it and p has other bytes and so, with the same
// hash, would be newer than it in its head: the newest position with p's 3-byte hash
// (near_before) is the only one above the rest that can agree. When it does not, the bytes
// below it are searched from the top down.
std::size_t nearest_three(const std::uint8_t* w, const FastMatcher* mt, std::size_t lowest,
                          std::size_t p) {
  // Most searches on data with few repeats end here with a head that is empty or more than
  // kNearScan bytes back, below from whatever the reach: that is tested first, from the head
  // alone, and the reach only for a head nearer than that.
  const std::size_t head = mt->near_before;
  if (head == 0 || head + kNearScan <= p) return 0;
  std::size_t c = head - 1;
  const std::size_t from = p - std::min(p - lowest, kNearScan);
  if (c < from) return 0;
  assert(c < p);
  if (three_agree(w, c, p)) return c;
#if defined(__SSE2__)
  // Sixteen positions at a time: lane i of the block at c is position c + i.
  const __m128i first = _mm_set1_epi8(static_cast<char>(w[p]));
  const __m128i second = _mm_set1_epi8(static_cast<char>(w[p + 1]));
  const __m128i third = _mm_set1_epi8(static_cast<char>(w[p + 2]));
  while (c >= from + 16) {
    c -= 16;
    const auto* at = reinterpret_cast<const __m128i*>(w + c);
    const __m128i one = _mm_cmpeq_epi8(_mm_loadu_si128(at), first);
    const __m128i two = _mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + c + 1)), second);
    const __m128i three = _mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + c + 2)), third);
    const auto lanes =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(one, two), three)));
    if (lanes != 0) return c + static_cast<std::size_t>(31 - std::countl_zero(lanes));
  }
#endif
  while (c > from) {
    --c;
    if (three_agree(w, c, p)) return c;
  }
  return 0;
}

// A 4-byte chain that ends after at most this many positions in reach is walked whole.
constexpr unsigned kShortChainWhole = 3;

// Every match of 4 or more is in p's 4-byte chain, so a walk of it all, with stop m, gives
// the reference's answer by itself. Where that chain is short, as on data with few
// repeats, this spares the walk of the 8-byte chain, whose collisions are then most of its
// positions. Returns false, having decided nothing, when the chain goes on beyond
// kShortChainWhole positions; otherwise sets *found to the answer (length below 4: none).
// Where the 4-byte chains are long (text and the like) that try is mostly lost work, so it
// is made while it pays: each try that decides adds one to the matcher's credit (up to
// kWholeCreditMost), each that does not takes kWholeCreditLost, and while the credit is
// negative every search adds one instead of trying. Only the time depends on it.
constexpr int kWholeCreditMost = 16;
constexpr int kWholeCreditLost = 8;

bool walk_short_chain_whole(const Search& s, const std::uint16_t* links, std::uint32_t first,
                            Match* found) {
  const std::uint8_t* const here = s.w + s.p;
  Match best{kShortHashBytes - 1, 0};
  std::uint32_t c = first;
  for (unsigned taken = 0; c >= s.lowest; ++taken) {
    if (taken == kShortChainWhole) return false;
    const std::size_t cw = c - s.base;
    assert(cw < s.p);
    const std::uint32_t next = older(links, c);
    // Most positions of a short chain only share p's hash: one test of their first 4 bytes
    // rejects them, as nothing shorter than 4 can win here.
    if (load32(s.w + cw) == load32(here)) {
      const std::size_t length = common_length(s.w + cw, here, s.m + 1);
      if (length > best.length) {
        best = {length, cw};
        if (length >= s.m) break;
      }
    }
    c = next;
  }
  *found = best;
  return true;
}

// The reference's match at window position p of a chunk that ends at end.
// floor is the lowest candidate the window start allows, max(1, window start), the same for
// the whole chunk.
Match find_match(const CompressionEngine* engine, FastMatcher* mt, std::size_t p,
                 std::size_t end, std::size_t floor) {
  const std::uint8_t* w = engine->window;
  const std::size_t m = std::min(end - p - 1, kMaxCompare);
  if (m <= 2) return {2, 0};  // the reference's best starts at 2 and cannot grow

  const std::size_t lowest = p > floor + kMaxDistance ? p - kMaxDistance : floor;
  const std::uint32_t base = mt->base;
  const auto at = [base](std::size_t window_position) {
    return static_cast<std::uint32_t>(base + window_position);
  };

  // p is at most end - 4, so p and every position below it have their 4 hashed bytes in the
  // chunk, and their 8 when m >= 8.
  std::uint32_t first_short = 0;
  std::uint32_t first_long = 0;
  if (m >= kLongHashBytes && mt->next_short == mt->next_long) {
    // Both families wait for the same positions (the usual case): one pass.
    first_short = insert_both_through(w, mt, at(lowest), at(p), &first_long,
                                      p + kPrefetchAhead + kLongHashBytes <= end);
  } else {
    first_short = insert_short_through(w, mt, at(lowest), at(p));
    if (m >= kLongHashBytes) first_long = insert_long_through(w, mt, at(lowest), at(p));
  }
  if (m == kMinMatch) {
    // The nearest 3-byte match ends the walk, with its fourth byte if that agrees.
    const std::size_t c = nearest_three_anywhere(w, lowest, p);
    if (c == 0) return {2, 0};
    return {w[c + 3] == w[p + 3] ? kMinMatch + 1 : kMinMatch, c};
  }
  const Search s{w, base, at(lowest), p, m};
  // No position in reach hashes like p's 4 bytes: there is no match of 4 or more.
  if (first_short >= at(lowest)) {
    Match found{2, 0};
    bool decided = false;
    if (mt->whole_credit >= 0) {
      decided = walk_short_chain_whole(s, mt->short_links, first_short, &found);
      mt->whole_credit = decided ? std::min(mt->whole_credit + 1, kWholeCreditMost)
                                 : mt->whole_credit - kWholeCreditLost;
    } else {
      ++mt->whole_credit;
    }
    if (decided) {
      if (found.length >= kShortHashBytes) return found;
    } else {
      if (m >= kLongHashBytes) {
        found =
            walk_chain<kLongHashBytes, long_hash>(s, mt->long_heads, mt->long_links, first_long, m);
        if (found.length >= kLongHashBytes) return found;
      }
      found = walk_chain<kShortHashBytes, short_hash>(s, mt->short_heads, mt->short_links,
                                                      first_short, std::min(m, kLongestShort));
      if (found.length >= kShortHashBytes) return found;
    }
  }
  const std::size_t c = nearest_three(w, mt, lowest, p);
  return c != 0 ? Match{kMinMatch, c} : Match{2, 0};
}

// The tables are not cleared here: start_over clears the heads before any use, and a link is
// only ever read at a position that was inserted, which wrote it. So an engine that never
// codes a stream never touches them.
void* allocate_table(AllocateFn allocate, std::size_t bytes, std::uint16_t* code) {
  std::uint16_t host_code = 0;
  void* block = allocate(bytes, &host_code);
  if (block == nullptr) {
    *code = host_code != 0 ? host_code : std::uint16_t{2};
    return nullptr;
  }
  return block;
}

void free_tables(FastMatcher* m) {
  for (void* table : {static_cast<void*>(m->long_heads), static_cast<void*>(m->long_links),
                      static_cast<void*>(m->short_heads), static_cast<void*>(m->short_links)}) {
    if (table != nullptr) m->release(table);
  }
}

}  // namespace

std::uint16_t attach_fast_matcher(CompressionEngine* engine, AllocateFn allocate, FreeFn free) {
  assert(engine != nullptr && allocate != nullptr && free != nullptr);
  assert(fast_matcher_of(engine) == nullptr);
  std::uint16_t code = 0;
  void* record = allocate(sizeof(FastMatcher), &code);
  if (record == nullptr) return code != 0 ? code : std::uint16_t{2};
  auto* m = static_cast<FastMatcher*>(record);
  *m = FastMatcher{};
  m->release = free;
  m->renumber_at = kRenumberAt;
  constexpr std::size_t kLinkBytes = kRing * sizeof(std::uint16_t);
  m->long_heads = static_cast<std::uint16_t*>(
      allocate_table(allocate, kLongHeads * sizeof(std::uint16_t), &code));
  if (m->long_heads != nullptr) {
    m->long_links = static_cast<std::uint16_t*>(allocate_table(allocate, kLinkBytes, &code));
  }
  if (m->long_links != nullptr) {
    m->short_heads = static_cast<std::uint16_t*>(
        allocate_table(allocate, kShortHeads * sizeof(std::uint16_t), &code));
  }
  if (m->short_heads != nullptr) {
    m->short_links = static_cast<std::uint16_t*>(allocate_table(allocate, kLinkBytes, &code));
  }
  if (m->short_links == nullptr) {
    free_tables(m);
    free(m);
    return code;
  }
  engine->fast_matcher = m;
  return 0;
}

std::uint16_t make_fast_engine(CompressionEngine* engine, AllocateFn allocate, FreeFn free,
                               bool zeroed) {
  std::uint16_t code = allocate_engine_areas(engine, EngineMatcher::fast, zeroed);
  if (code == 0) {
    code = attach_fast_matcher(engine, allocate, free);
    if (code != 0) release_engine_areas(engine);
  }
  return code;
}

void detach_fast_matcher(CompressionEngine* engine) {
  FastMatcher* m = engine->fast_matcher;
  if (m == nullptr) return;
  engine->fast_matcher = nullptr;
  const FreeFn release = m->release;
  free_tables(m);
  release(m);
}

FastMatcher* fast_matcher_of(const CompressionEngine* engine) { return engine->fast_matcher; }

void reset_fast_matcher(CompressionEngine* engine) {
  FastMatcher* m = fast_matcher_of(engine);
  if (m != nullptr) m->ready = false;
}

void set_fast_matcher_renumber_at(CompressionEngine* engine, std::uint32_t mark) {
  FastMatcher* m = fast_matcher_of(engine);
  assert(m != nullptr);
  m->renumber_at = mark;
}

std::size_t match_chunk_fast(CompressionEngine* engine, FastMatcher* m, std::size_t length,
                             std::uint8_t* out) {
  assert(engine != nullptr && m != nullptr && out != nullptr);
  assert(length >= 1 && length <= kChunkSize);
  assert(engine->window_start <= kChunkStart);

  // A window start other than the one the last chunk left means a window the tables do not
  // describe: start from the history as it stands.
  if (!m->ready || engine->window_start != m->next_start) start_over(m, engine->window_start);
  if (m->base >= m->renumber_at) renumber(m);

  const std::size_t end = kChunkStart + length;
  const std::size_t floor = std::max<std::size_t>(1, engine->window_start);
  std::size_t n = 0;
  std::size_t p = kChunkStart;
  bool failed = false;
  while (p != end) {
    // Checked before each token only, so the last token may overshoot by up to 5 bytes.
    if (n > length) {
      failed = true;
      break;
    }
    const Match best = find_match(engine, m, p, end, floor);
    const std::size_t d = p - best.position - 1;
    if (best.length >= kMinFarMatch || (best.length == kMinMatch && d < kShortDistances)) {
      n = put_match(out, n, best.length, d);
      p += best.length;
    } else {
      n = put_literal(out, n, engine->window[p]);
      p += 1;
    }
  }

  // The caller slides the window by the chunk: positions keep their numbers, the base moves,
  // and the heads, which are window positions, follow the window.
  slide_heads(m->long_heads, kLongHeads, length);
  slide_heads(m->short_heads, kShortHeads, length);
  slide_heads(m->near_heads, kNearHeads, length);
  m->base += static_cast<std::uint32_t>(length);
  m->next_start = engine->window_start > length
                      ? static_cast<std::uint16_t>(engine->window_start - length)
                      : std::uint16_t{0};
  if (failed) return kMatchFailed;
  assert(n <= length + kMaxTokenGrowth);
  return n;
}

}  // namespace pack::compress
