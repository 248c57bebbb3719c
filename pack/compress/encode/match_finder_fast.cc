// The fast string matcher: exactly the reference matcher's tokens, found with less work.
//
// What the search must find. At position p of a chunk the reference compares at most M + 1
// bytes (M = min(bytes left in the chunk - 1, 321)) and walks every earlier position c from
// the nearest down to the reach (c >= 1, c at or above the window start, p - c <= 53501).
// Its answer depends only on the window's bytes: the nearest candidate whose match is at
// least M long when there is one, otherwise the nearest of the longest, and nothing below
// length 3. A 3-byte match is only taken within 256 bytes. Any structure that finds the same
// candidate gives the same tokens, so this matcher finds it in three steps:
//
//  1. When M >= 8, a hash chain over 8 bytes lists every earlier position whose next 8 bytes
//     hash like p's, nearest first. Every match of 8 or more is among them, so if one exists
//     the walk of this chain alone gives the reference's answer.
//  2. Otherwise (or when M < 8) a chain over 4 bytes gives the answer among matches of 4 to
//     7; after step 1 found nothing a match of 7 is known to be the longest and ends the walk.
//  3. With no match of 4, only a 3-byte match within 256 bytes can become a token: the last
//     256 positions are scanned, nearest first. At M = 3 (the fourth byte from a chunk's
//     end) the nearest 3-byte match anywhere decides, so the whole reach is scanned.
//
// The reference walks every candidate; so do steps 1 and 2, except inside long runs of one
// byte value, where every position of every run is a candidate of the same chain: there
// only one position per run can be the answer, and the walk takes the chain run by run
// (walk_chain says why). Data made of such runs thus costs about as much as any other.
//
// The chains are not rebuilt for every chunk: positions are counted from the start of the
// stream (window position + base), so a position inserted once stays valid while the
// window slides under it, and each chunk only inserts its own positions. A position goes in
// once the bytes its hash covers are known, so the last 7 of a chunk wait for the next
// chunk. Positions that the reach has passed are never inserted. Links live in rings of
// 65536 entries indexed by position: the reach is 53501, so no live link is ever overwritten.
// Head value 0 stands for "none", and no position at or below the base is a candidate, just
// as window position 0 is not for the reference.
//
// Sizes: 65536 heads per chain (16-bit hashes) keep collisions rare among the 53501
// positions in reach while both head tables (256 KB each) stay close to the cache; positions
// are 32 bits and renumbered before they could overflow. Matches are compared 8 bytes at a
// time. Both families are inserted in one pass over the same positions where they can be. The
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

namespace pack::compress {

namespace {

constexpr std::size_t kChunkStart = kHistorySize;

// Hash chains: bytes hashed, bits of the hash. Heads of 14 or 15 bits miss the second-level
// cache less but lengthen the chains with colliding positions; on real files that came out
// about even, so both families keep 16 bits.
constexpr std::size_t kLongHashBytes = 8;
constexpr std::size_t kShortHashBytes = 4;
static_assert(kShortHashBytes == kMinFarMatch, "the 4-byte chains hold every far match");
constexpr unsigned kLongHashBits = 16;
constexpr unsigned kShortHashBits = 16;
constexpr std::size_t kLongHeads = std::size_t{1} << kLongHashBits;
constexpr std::size_t kShortHeads = std::size_t{1} << kShortHashBits;

// Links are kept for the last 65536 positions; everything in reach is younger.
constexpr std::size_t kRing = 65536;
static_assert(kRing > kMaxDistance + kLongHashBytes);

// A 3-byte match is only a token within this many bytes. The last positions are kept in a
// small chain of their own over 3 bytes: 4096 heads and a ring of 512 links stay in the
// first-level cache.
constexpr std::size_t kNearScan = kShortDistances;
constexpr unsigned kNearHashBits = 12;
constexpr std::size_t kNearHeads = std::size_t{1} << kNearHashBits;
constexpr std::size_t kNearRing = 512;
static_assert(kNearRing > kNearScan);

// The reference compares at most this many bytes after the first one.
constexpr std::size_t kMaxCompare = kMaxMatch - 1;

// After the 8-byte chain found nothing, 7 is the longest match there can be.
constexpr std::size_t kLongestShort = kLongHashBytes - 1;

}  // namespace

struct FastMatcher {
  std::uint32_t* long_heads;   // kLongHeads: newest position of each 8-byte hash, 0 for none
  std::uint16_t* long_links;   // kRing: how far back the position before it with the same
                               // hash lies, 0 for none (or beyond 65535)
  std::uint32_t* short_heads;  // kShortHeads, over 4 bytes
  std::uint16_t* short_links;  // kRing
  std::uint32_t near_heads[kNearHeads];  // over 3 bytes, for the last 256 positions
  std::uint32_t near_links[kNearRing];
  std::uint32_t base;          // stream position of window position 0
  std::uint32_t next_long;     // next stream position to insert in the 8-byte chains
  std::uint32_t next_short;    // the same for the 4-byte chains
  std::uint32_t next_near;     // and for the 3-byte chains
  std::uint32_t renumber_at;   // base beyond which positions are renumbered
  std::uint16_t next_start;    // the window start the next chunk will find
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

// The first 4 of 8 bytes loaded at once, as a 4-byte load at the same address reads them.
std::uint32_t first_four(std::uint64_t eight) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::uint32_t>(eight);
  } else {
    return static_cast<std::uint32_t>(eight >> 32);
  }
}

std::size_t long_hash(const std::uint8_t* at) { return hash_of_eight(load64(at)); }

std::size_t short_hash(const std::uint8_t* at) { return hash_of_four(load32(at)); }

std::size_t near_hash(const std::uint8_t* at) {
  // Reads the fourth byte too (it is always inside the window) and drops it.
  const std::uint32_t four = load32(at);
  const std::uint32_t three =
      std::endian::native == std::endian::little ? four & 0xFFFFFFu : four >> 8;
  return static_cast<std::size_t>((three * 2654435761u) >> (32 - kNearHashBits));
}

// Number of equal bytes at a and b, at most limit.
std::size_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t k = 0;
  while (k + 8 <= limit) {
    const std::uint64_t x = load64(a + k) ^ load64(b + k);
    if (x != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return k + static_cast<std::size_t>(std::countr_zero(x)) / 8;
      } else {
        return k + static_cast<std::size_t>(std::countl_zero(x)) / 8;
      }
    }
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
  m->next_near = 0;
  m->base = 0;
  m->next_long = window_start;
  m->next_short = window_start;
  m->ready = true;
}

std::uint32_t renumbered(std::uint32_t position, std::uint32_t delta) {
  return position > delta ? position - delta : 0;
}

// Counts positions from a multiple of the ring size below the base, so that every link
// keeps its slot (links are distances and stay as they are); positions below it become
// "none", which they are for every later search.
void renumber(FastMatcher* m) {
  const std::uint32_t delta = m->base - m->base % kRing;
  for (std::size_t i = 0; i < kLongHeads; ++i) {
    m->long_heads[i] = renumbered(m->long_heads[i], delta);
  }
  for (std::size_t i = 0; i < kShortHeads; ++i) {
    m->short_heads[i] = renumbered(m->short_heads[i], delta);
  }
  m->next_long = renumbered(m->next_long, delta);
  m->next_short = renumbered(m->next_short, delta);
  // The 3-byte chains only ever look 256 positions back: they are simply refilled.
  std::memset(m->near_heads, 0, sizeof m->near_heads);
  m->next_near = 0;
  m->base -= delta;
}

// Makes q the newest position of its chain; its link is the distance to the one before.
void link_in(std::uint32_t* heads, std::uint16_t* links, std::size_t h, std::uint32_t q) {
  const std::uint32_t back = q - heads[h];
  links[q % kRing] = static_cast<std::uint16_t>(back <= 0xFFFF ? back : 0);
  heads[h] = q;
}

// The position before c in its chain, or 0. After renumbering, a link may reach below
// position 0: the chain ends there too.
std::uint32_t older(const std::uint16_t* links, std::uint32_t c) {
  const std::uint32_t back = links[c % kRing];
  return back - 1 < c ? c - back : 0;  // 0 for a link of 0, and for one at or below 0
}

// Inserts the positions from *next (or from the reach) up to p, exclusive, into one family
// of chains. Every one of them has its hashed bytes inside the window.
template <std::size_t (*Hash)(const std::uint8_t*)>
void insert_up_to(const std::uint8_t* w, std::uint32_t base, std::uint32_t* heads,
                  std::uint16_t* links, std::uint32_t* next, std::uint32_t lowest,
                  std::uint32_t p) {
  for (std::uint32_t q = std::max(*next, lowest); q < p; ++q) {
    link_in(heads, links, Hash(w + (q - base)), q);
  }
  *next = std::max(*next, p);
}

// Inserts the positions up to p and p itself, and returns the newest position before p in
// p's chain: the lookup and the insertion of p touch the same head.
template <std::size_t (*Hash)(const std::uint8_t*)>
std::uint32_t insert_through(const std::uint8_t* w, std::uint32_t base, std::uint32_t* heads,
                             std::uint16_t* links, std::uint32_t* next, std::uint32_t lowest,
                             std::uint32_t p) {
  insert_up_to<Hash>(w, base, heads, links, next, lowest, p);
  const std::size_t h = Hash(w + (p - base));
  const std::uint32_t first = heads[h];
  link_in(heads, links, h, p);
  *next = p + 1;
  return first;
}

constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;

// Number of bytes equal to v from at on, at most limit.
std::size_t run_length(const std::uint8_t* at, std::uint8_t v, std::size_t limit) {
  const std::uint64_t pattern = v * kEveryByte;
  std::size_t k = 0;
  while (k + 8 <= limit) {
    const std::uint64_t x = load64(at + k) ^ pattern;
    if (x != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return k + static_cast<std::size_t>(std::countr_zero(x)) / 8;
      } else {
        return k + static_cast<std::size_t>(std::countl_zero(x)) / 8;
      }
    }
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

// insert_through for both families at once, when both have inserted up to the same
// position: returns the first candidate of the 4-byte chain and sets *first_long.
std::uint32_t insert_both(const std::uint8_t* w, std::uint32_t base, FastMatcher* mt,
                          std::uint32_t lowest, std::uint32_t p, std::uint32_t* first_long) {
  for (std::uint32_t q = std::max(mt->next_short, lowest); q < p; ++q) {
    const std::uint64_t v = load64(w + (q - base));
    link_in(mt->short_heads, mt->short_links, hash_of_four(first_four(v)), q);
    link_in(mt->long_heads, mt->long_links, hash_of_eight(v), q);
  }
  const std::uint64_t v = load64(w + (p - base));
  const std::size_t hs = hash_of_four(first_four(v));
  const std::size_t hl = hash_of_eight(v);
  const std::uint32_t first_short = mt->short_heads[hs];
  *first_long = mt->long_heads[hl];
  link_in(mt->short_heads, mt->short_links, hs, p);
  link_in(mt->long_heads, mt->long_links, hl, p);
  mt->next_short = p + 1;
  mt->next_long = p + 1;
  return first_short;
}

// How deep into one run (links of distance 1 in a row) a walk goes candidate by candidate
// before it takes the rest of the chain run by run.
constexpr unsigned kRunDepth = 16;

// Walks one chain from first for the reference's answer among candidates longer than
// shortest - 1: the nearest whose length reaches stop, or the nearest of the longest. That is
// the nearest candidate with the largest min(length, stop).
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
Match walk_chain(const std::uint8_t* w, std::uint32_t base, const std::uint16_t* links,
                 std::uint32_t first, std::uint32_t lowest, std::size_t p, std::size_t m,
                 std::size_t shortest, std::size_t stop);

// The walk for a p whose hashed bytes are no run: candidate by candidate.
Match walk_one_by_one(const std::uint8_t* w, std::uint32_t base, const std::uint16_t* links,
                      std::uint32_t first, std::uint32_t lowest, std::size_t p, std::size_t m,
                      std::size_t shortest, std::size_t stop) {
  Match best{shortest - 1, 0};
  for (std::uint32_t c = first; c >= lowest;) {
    const std::size_t cw = c - base;
    assert(cw < p);
    // The next link is read before the test below, whose outcome the processor cannot
    // guess, so that the read is under way whichever way the test goes.
    const std::uint32_t next = older(links, c);
    const std::size_t b = best.length;
    if (w[cw + b] == w[p + b]) {
      const std::size_t length = common_length(w + cw, w + p, m + 1);
      if (length > b) {
        best = {length, cw};
        if (length >= stop) break;
      }
    }
    c = next;
  }
  return best.length >= shortest ? best : Match{2, 0};
}

Match walk_chain(const std::uint8_t* w, std::uint32_t base, const std::uint16_t* links,
                 std::uint32_t first, std::uint32_t lowest, std::size_t p, std::size_t m,
                 std::size_t shortest, std::size_t stop) {
  // The hashed bytes of p (8 or 4) are one value repeated?
  const bool run = shortest == kLongHashBytes ? load64(w + p) == w[p] * kEveryByte
                                              : load32(w + p) == w[p] * 0x01010101u;
  if (!run) return walk_one_by_one(w, base, links, first, lowest, p, m, shortest, stop);
  Match best{shortest - 1, 0};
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
      // A position whose hashed bytes are not all v has a match shorter than shortest.
      if (run_length(w + cw, v, shortest) < shortest) {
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
      const std::size_t s = run_start(w, v, chosen, floor);
      if (s <= floor) break;  // the run reaches below the lowest candidate
      c = older(links, static_cast<std::uint32_t>(base + s));
    }
  }
  return best.length >= shortest ? best : Match{2, 0};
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

// The nearest position within 256 bytes before p (and not below lowest) whose 3 bytes agree
// with p's, or 0.
std::size_t nearest_three(const std::uint8_t* w, FastMatcher* mt, std::size_t lowest,
                          std::size_t p) {
  const std::uint32_t base = mt->base;
  const std::size_t from = p - std::min(p - lowest, kNearScan);
  const std::uint32_t lowest_near = static_cast<std::uint32_t>(base + from);
  for (std::uint32_t q = std::max(mt->next_near, lowest_near); q < base + p; ++q) {
    const std::size_t h = near_hash(w + (q - base));
    mt->near_links[q % kNearRing] = mt->near_heads[h];
    mt->near_heads[h] = q;
  }
  mt->next_near = std::max<std::uint32_t>(mt->next_near, static_cast<std::uint32_t>(base + p));
  for (std::uint32_t c = mt->near_heads[near_hash(w + p)]; c >= lowest_near;
       c = mt->near_links[c % kNearRing]) {
    const std::size_t cw = c - base;
    assert(cw < p);
    if (w[cw] == w[p] && w[cw + 1] == w[p + 1] && w[cw + 2] == w[p + 2]) return cw;
  }
  return 0;
}

// The reference's match at window position p of a chunk that ends at end.
Match find_match(const CompressionEngine* engine, FastMatcher* mt, std::size_t p,
                 std::size_t end) {
  const std::uint8_t* w = engine->window;
  const std::size_t m = std::min(end - p - 1, kMaxCompare);
  if (m <= 2) return {2, 0};  // the reference's best starts at 2 and cannot grow

  std::size_t lowest = std::max<std::size_t>(1, engine->window_start);
  if (p > kMaxDistance) lowest = std::max(lowest, p - kMaxDistance);
  const std::uint32_t base = mt->base;
  const auto at = [base](std::size_t window_position) {
    return static_cast<std::uint32_t>(base + window_position);
  };

  // p is at most end - 4, so p and every position below it have their 4 hashed bytes in the
  // chunk, and their 8 when m >= 8.
  std::uint32_t first_short = 0;
  std::uint32_t first_long = 0;
  if (m >= kLongHashBytes && mt->next_short == mt->next_long) {
    // Both families wait for the same positions (the usual case): one pass, one load of
    // the 8 bytes per position for both hashes.
    first_short = insert_both(w, base, mt, at(lowest), at(p), &first_long);
  } else {
    first_short = insert_through<short_hash>(w, base, mt->short_heads, mt->short_links,
                                             &mt->next_short, at(lowest), at(p));
    if (m >= kLongHashBytes) {
      first_long = insert_through<long_hash>(w, base, mt->long_heads, mt->long_links,
                                             &mt->next_long, at(lowest), at(p));
    }
  }
  if (m == kMinMatch) {
    // The nearest 3-byte match ends the walk, with its fourth byte if that agrees.
    const std::size_t c = nearest_three_anywhere(w, lowest, p);
    if (c == 0) return {2, 0};
    return {w[c + 3] == w[p + 3] ? kMinMatch + 1 : kMinMatch, c};
  }
  // No position in reach hashes like p's 4 bytes: there is no match of 4 or more.
  if (first_short >= at(lowest)) {
    if (m >= kLongHashBytes) {
      const Match found =
          walk_chain(w, base, mt->long_links, first_long, at(lowest), p, m, kLongHashBytes, m);
      if (found.length >= kLongHashBytes) return found;
    }
    const Match found = walk_chain(w, base, mt->short_links, first_short, at(lowest), p, m,
                                   kShortHashBytes, std::min(m, kLongestShort));
    if (found.length >= kShortHashBytes) return found;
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
  m->long_heads = static_cast<std::uint32_t*>(
      allocate_table(allocate, kLongHeads * sizeof(std::uint32_t), &code));
  if (m->long_heads != nullptr) {
    m->long_links = static_cast<std::uint16_t*>(allocate_table(allocate, kLinkBytes, &code));
  }
  if (m->long_links != nullptr) {
    m->short_heads = static_cast<std::uint32_t*>(
        allocate_table(allocate, kShortHeads * sizeof(std::uint32_t), &code));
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
  std::size_t n = 0;
  std::size_t p = kChunkStart;
  bool failed = false;
  while (p != end) {
    // Checked before each token only, so the last token may overshoot by up to 5 bytes.
    if (n > length) {
      failed = true;
      break;
    }
    const Match best = find_match(engine, m, p, end);
    const std::size_t d = p - best.position - 1;
    if (best.length >= kMinFarMatch || (best.length == kMinMatch && d < kShortDistances)) {
      n = put_match(out, n, best.length, d);
      p += best.length;
    } else {
      n = put_literal(out, n, engine->window[p]);
      p += 1;
    }
  }

  // The caller slides the window by the chunk: positions keep their numbers, the base moves.
  m->base += static_cast<std::uint32_t>(length);
  m->next_start = engine->window_start > length
                      ? static_cast<std::uint16_t>(engine->window_start - length)
                      : std::uint16_t{0};
  if (failed) return kMatchFailed;
  assert(n <= length + kMaxTokenGrowth);
  return n;
}

}  // namespace pack::compress
