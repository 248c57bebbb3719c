// The reference string matcher: greedy, one pass, no lazy evaluation.
//
// For every chunk the hash chains are rebuilt from scratch: every history position from the
// window start up to 53211 is inserted in increasing order, so each chain lists earlier
// positions with the same hash, newest first. The chunk is then walked from its first byte;
// at each position the chain is searched for the longest earlier string that agrees with the
// bytes here, and either a match token or a literal token is written. Positions covered by a
// match are inserted too, so later matches can refer into them.
//
// The hash is the first byte and the low six bits of the second (14 bits, 16384 heads).
// Links are 16-bit window positions split over two byte planes; position 0 means "none", so
// it is never a candidate. A candidate is usable while its distance is at most 53501 (the
// far token's two distance bytes carry d = distance - 1 up to 53500); chains are otherwise
// walked to their end, and a match as long as the search may compare ends the walk. Matches
// are 3 to 322 bytes: 3-byte matches only within 256 bytes, where their token carries a
// one-byte distance; longer ones anywhere in reach.
//
// This file is the reference: a faster matcher must give byte-identical tokens. Keep it
// plain; speed-ups belong in a matcher of their own, checked against this one
// (match_finder_fast.cc). match_chunk sends an engine to the fast matcher when one is
// attached to it.
#include "pack/compress/encode/match_finder.h"

#include <cassert>
#include <cstring>

#include "pack/compress/encode/match_finder_fast.h"

namespace pack::compress {

namespace {

// Window position of the current chunk's first byte.
constexpr std::size_t kChunkStart = kHistorySize;

// A candidate's distance must stay below this (distance = p - c).
constexpr std::size_t kReachLimit = kMaxDistance + 1;

// The search compares at most this many bytes after the first one.
constexpr std::size_t kMaxCompare = kMaxMatch - 1;

std::size_t hash_at(const std::uint8_t* window, std::size_t p) {
  return window[p] + 256u * (window[p + 1] & 0x3Fu);
}

std::size_t link_of(const CompressionEngine* engine, std::size_t p) {
  return engine->link_low[p] | (std::size_t{engine->link_high[p]} << 8);
}

// Makes p the newest position of its hash chain.
void insert(CompressionEngine* engine, std::size_t p) {
  assert(p < kWindowSize);
  const std::size_t h = hash_at(engine->window, p);
  const std::uint16_t previous = engine->hash_heads[h];
  engine->link_low[p] = static_cast<std::uint8_t>(previous);
  engine->link_high[p] = static_cast<std::uint8_t>(previous >> 8);
  engine->hash_heads[h] = static_cast<std::uint16_t>(p);
}

struct Match {
  std::size_t length;    // 2 when nothing better was found
  std::size_t position;  // window position of the match's source
};

// Searches the chain of p (whose first candidate is its link) for the longest match
// before end.
Match search(const CompressionEngine* engine, std::size_t p, std::size_t end) {
  const std::uint8_t* w = engine->window;
  const std::size_t m = end - p - 1 < kMaxCompare ? end - p - 1 : kMaxCompare;
  const std::size_t floor = p > kReachLimit ? p - kReachLimit : 0;
  Match best{2, 0};
  for (std::size_t c = link_of(engine, p); c > floor; c = link_of(engine, c)) {
    assert(c < p);
    if (m <= best.length) continue;  // cannot improve the match
    const std::size_t b = best.length;
    if (w[c + b - 1] != w[p + b - 1] || w[c + b] != w[p + b] || w[c] != w[p] ||
        w[c + 1] != w[p + 1]) {
      continue;
    }
    std::size_t k = 1;
    while (k <= m && w[p + k] == w[c + k]) ++k;
    const std::size_t length = k;  // 1 + the equal bytes after the first
    if (length > best.length) {
      best = {length, c};
      if (best.length >= m) break;
    }
  }
  return best;
}

}  // namespace

std::size_t match_chunk(CompressionEngine* engine, std::size_t length, std::uint8_t* out) {
  if (engine->fast_matcher != nullptr) {
    return match_chunk_fast(engine, engine->fast_matcher, length, out);
  }
  return match_chunk_reference(engine, length, out);
}

std::size_t match_chunk_reference(CompressionEngine* engine, std::size_t length,
                                  std::uint8_t* out) {
  assert(engine != nullptr && out != nullptr);
  assert(length >= 1 && length <= kChunkSize);
  assert(engine->window_start <= kChunkStart);
  assert(engine->hash_heads != nullptr);  // an engine made for the reference matcher

  std::memset(engine->hash_heads, 0, kHashHeads * sizeof engine->hash_heads[0]);
  for (std::size_t p = engine->window_start; p < kChunkStart; ++p) insert(engine, p);

  const std::size_t end = kChunkStart + length;
  std::size_t n = 0;
  std::size_t p = kChunkStart;
  while (p != end) {
    // Checked before each token only, so the last token may overshoot by up to 5 bytes.
    if (n > length) return kMatchFailed;
    insert(engine, p);
    Match best{2, 0};
    if (link_of(engine, p) != 0) best = search(engine, p, end);
    const std::size_t d = p - best.position - 1;
    if (best.length >= kMinFarMatch || (best.length == kMinMatch && d < kShortDistances)) {
      n = put_match(out, n, best.length, d);
      for (std::size_t q = p + 1; q < p + best.length; ++q) insert(engine, q);
      p += best.length;
    } else {
      n = put_literal(out, n, engine->window[p]);
      p += 1;
    }
  }
  assert(n <= length + kMaxTokenGrowth);
  return n;
}

}  // namespace pack::compress
