// The token-stream coder.
//
// A block's token stream (its chunk records, at most 24592 bytes) is read as symbols of a
// 433-symbol alphabet: the 256 byte values; an escape symbol for each code byte 0x00-0x80
// that follows the escape byte 0x9E; near pairs, two bytes equal to the two bytes 2..17
// positions back; hits in a cache of the 16 most recent byte pairs; and hits in a cache of
// the 16 most recent match tokens (code byte and operands). The symbols of a block are
// counted, and each is written with one of two prefix codes: the after-literal code when the
// symbol before it is of the literal class, the after-match code otherwise. The codes are not
// sent: the scaled counts and four context weights are, and the reader rebuilds both codes
// from them with build_code. Match operands go out with the built-in operand code, far
// distances split into raw low bits and a coarse value.
//
// The coder makes two passes. The first parses and counts, and keeps one record per symbol:
// the symbol and the bits of its operands, which the built-in operand code and the operand
// registers fix already (the registers change only where operands are written, in symbol
// order). The second pass writes each record's symbol with the context code its predecessor
// chose, followed by the record's operand bits. If the coded form is not shorter than n + 2
// bytes, or a chunk of the block was stored raw, the record takes the raw form 0xFF 0xFF,
// u16 n, then the token stream, so a record never exceeds n + 4. A token stream that the
// coded form cannot carry (an escape whose code byte the matcher never writes, operands cut
// off by the end, a far distance outside the three classes) also takes the raw form.
//
// Sizes: counters are 16-bit because a block has at most 24592 symbols; the counts are
// scaled to 0..255 so that the count table costs little and context weights times counts
// stay within 16 bits. Caches are 16 entries, searched linearly: the match cache keeps, beside
// each entry, its code byte and operands as one 32-bit key (at most four bytes, and the code
// byte fixes how many), so a lookup is 16 word compares, four vector compares where the
// processor has them, on a cache held in registers for the whole first pass; the pair cache
// and the 16 near pairs are two vector compares each. A symbol's record is 64 bits (the
// operand bits of a long match, three codes of the built-in code, take at most 30), one per
// symbol, 192 KB for the largest block, on the stack. Bits go out through a 64-bit
// accumulator in fields of at most 56 bits; a symbol and its operands are one field (26 +
// 30 bits at most with the codes there are), and away from the end of the output area a
// field is one 64-bit store. Everything lives on the stack or in the caller's buffers; the
// built-in codes are built once and only read after.
#include "pack/compress/encode/token_coder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pack/compress/common/code_tables.h"

namespace pack::compress {

namespace {

// Context weights are transition rates scaled to 0..255.
constexpr std::uint32_t kWeightScale = 255;

// Split test: below this product of the two weight ratios (each times 10), one code for
// both contexts costs less than sending a second.
constexpr std::uint32_t kSplitThreshold = 170;

std::uint16_t load_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::size_t write_raw_form(const std::uint8_t* tokens, std::size_t n, std::uint8_t* out) {
  out[0] = kRawFormMark & 0xFF;
  out[1] = kRawFormMark >> 8;
  out[2] = static_cast<std::uint8_t>(n);
  out[3] = static_cast<std::uint8_t>(n >> 8);
  if (n > 0) std::memcpy(out + 4, tokens, n);
  return n + 4;
}

// A prefix code as whole fields: the code of each symbol, first bit highest, and its length.
// Context codes from byte weights stay below 26 bits and the built-in codes below 14, so a
// code is one field of the bit writer; a longer one would go out in two.
using FlatCode = WholeCode;

// The longest operand bits of one symbol a record may carry.
constexpr int kMaxOperandBits = 48;

struct FlatBuiltInCodes {
  FlatCode count_code;
  FlatCode operand_code;
  int longest_operands;  // the longest operand bits one symbol can take with operand_code
};

// The built-in codes, built as whole codes from the weights that builtin_codes() builds
// them from.
const FlatBuiltInCodes& flat_builtin_codes() {
  static const FlatBuiltInCodes codes = [] {
    FlatBuiltInCodes c{};
    build_whole_code(COUNT_CODE_WEIGHTS.data(), &c.count_code);
    build_whole_code(OPERAND_CODE_WEIGHTS.data(), &c.operand_code);
    const int longest_code =
        *std::max_element(std::begin(c.operand_code.length), std::end(c.operand_code.length));
    int longest_raw = 0;
    for (const FarDistanceClass& fc : FAR_DISTANCE_CLASSES) {
      longest_raw = std::max(longest_raw, fc.selector_bits + fc.low_bits);
    }
    // A long match has three codes; a far match its raw bits and one code.
    c.longest_operands = std::max(3 * longest_code, longest_raw + longest_code);
    return c;
  }();
  return codes;
}

// Bit output, most significant bit first, with a hard byte limit: the coded form is only of
// use while it stays below n + 2 bytes, and the output area holds n + 4. Pending bits sit at
// the bottom of a 64-bit accumulator (bits above them are stale and never written); fewer
// than 8 are pending between calls. Two ways to write them out give the same bytes:
//  - put_bits<true>, while at least kFastRoom bytes are left below the limit: the
//    accumulator goes out as one 64-bit big-endian store at the next byte, and the position
//    moves on by the whole bytes in it (the bytes behind them are written again by the next
//    store or lie beyond the end), with no branch;
//  - put_bits<false>, near the limit: byte by byte, each checked against the limit.
struct BitWriter {
  std::uint8_t* out;
  std::size_t limit;  // bytes that may be written
  std::size_t pos;    // next byte
  std::uint64_t acc;  // pending bits at the bottom
  int pending;        // number of pending bits (0..7 between calls)
  bool overflow;
};

// The longest code a prefix code can give.
constexpr std::size_t kMaxCodeBits = kPrefixBits + kMaxTailBits;

// Room the fast writer needs below the limit for one symbol with its operands (after at
// most 7 pending bits) and the 8 bytes of the last store.
constexpr std::size_t kFastRoom = 32;
static_assert(kFastRoom >= (7 + kMaxCodeBits + kMaxOperandBits + 7) / 8 + 8);

void put_byte(BitWriter* w, std::uint8_t byte) {
  if (w->pos < w->limit) w->out[w->pos++] = byte;
  else w->overflow = true;
}

inline void store_be64(std::uint8_t* at, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(at, &v, sizeof v);
}

// Appends the low count bits of bits (0 <= count <= kMaxField; no bit above them may be
// set). It runs once or more per symbol: it is always inlined, which the compiler would
// otherwise not do in the loop that writes the symbols.
constexpr int kMaxField = 56;
static_assert(kMaxField + 7 <= 64 && kMaxCodeBits <= kMaxField);

template <bool kFast>
[[gnu::always_inline]] inline void put_bits(BitWriter* w, std::uint64_t bits, int count) {
  assert(count >= 0 && count <= kMaxField);
  assert(count == 64 || (bits >> count) == 0);
  w->acc = (w->acc << count) | bits;
  w->pending += count;
  if constexpr (kFast) {
    assert(w->pos + 8 <= w->limit);
    // The pending bits moved to the top; two shifts, so that none pending shifts by 63 + 1.
    store_be64(w->out + w->pos, (w->acc << (63 - w->pending)) << 1);
    w->pos += static_cast<std::size_t>(w->pending >> 3);
    w->pending &= 7;
  } else {
    while (w->pending >= 8) {
      w->pending -= 8;
      put_byte(w, static_cast<std::uint8_t>(w->acc >> w->pending));
    }
  }
}

template <bool kFast>
[[gnu::always_inline]] inline void put_code(BitWriter* w, const FlatCode& code, int symbol) {
  assert(code.length[symbol] > 0);
  put_bits<kFast>(w, code.bits[symbol], code.length[symbol]);
}

// Pads the pending bits with 0 bits to whole bytes and writes them.
void flush_bits(BitWriter* w) {
  if (w->pending > 0) put_bits<false>(w, 0, 8 - w->pending);
}

// A symbol's record: the symbol in the low 9 bits, the number of its operand bits in the 7
// above them, the operand bits above those (bits 16-63).
constexpr std::uint64_t kRecordSymbolMask = 0x1FF;
constexpr int kRecordCountShift = 9;
constexpr std::uint64_t kRecordCountMask = 0x7F;
constexpr int kRecordBitsShift = 16;
static_assert(kSymbolCount <= 0x200 && kMaxOperandBits <= 64 - kRecordBitsShift);

constexpr std::uint64_t record_of(int symbol) { return static_cast<std::uint64_t>(symbol); }

// One symbol of the parse.
struct Step {
  std::uint64_t record;
  std::size_t length;  // token-stream bytes the symbol covers, operands included
};

// Operand bits, first bit highest, as they are gathered for a record.
struct OperandBits {
  std::uint64_t bits;
  int count;

  void add(std::uint64_t more, int more_count) {
    bits = (bits << more_count) | more;
    count += more_count;
  }
  void add_code(const FlatCode& code, int symbol) {
    assert(code.length[symbol] > 0);
    add(code.bits[symbol], code.length[symbol]);
  }
};

// State of the first pass: the two caches. A match-cache entry is kept as its key: the code
// byte and its operands, low byte first, at most four bytes. The code byte fixes the number
// of operands, so equal keys are equal bytes; no key has the low byte 0xFF (that code byte
// has no operands and never enters the cache), which marks an empty entry. No key is in the
// cache twice: a key that is there moves to the front instead.
constexpr std::uint32_t kEmptyKey = 0xFFFFFFFFu;

#if defined(__SSE2__)
// The match cache in four vectors of four keys, which stay in registers for the whole pass:
// it is searched and changed at every escape, and a cache in memory would have each search
// wait for the stores of the change before it.
struct MatchCache {
  __m128i keys[kCacheSlots / 4];

  static MatchCache fresh() {
    MatchCache c;
    for (__m128i& four : c.keys) four = _mm_set1_epi32(static_cast<int>(kEmptyKey));
    return c;
  }

  // The slot holding key, or -1.
  [[gnu::always_inline]] int find(std::uint32_t key) const {
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(key));
    unsigned mask = 0;
    for (int q = 0; q < kCacheSlots / 4; ++q) {
      const __m128i equal = _mm_cmpeq_epi32(keys[q], wanted);
      mask |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(equal))) << (4 * q);
    }
    return mask != 0 ? std::countr_zero(mask) : -1;
  }

  // Slots 0 .. last - 1 move up one, and key goes to the front: last is the slot key was
  // found in, or the last slot for a new key, whose oldest entry leaves.
  [[gnu::always_inline]] void move_to_front(int last, std::uint32_t key) {
    const __m128i moving = _mm_set1_epi32(last + 1);  // slots below it take the new values
    __m128i carry = _mm_cvtsi32_si128(static_cast<int>(key));
    for (int q = 0; q < kCacheSlots / 4; ++q) {
      const __m128i shifted = _mm_or_si128(_mm_slli_si128(keys[q], 4), carry);
      carry = _mm_srli_si128(keys[q], 12);
      const __m128i slot = _mm_setr_epi32(4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 3);
      const __m128i moves = _mm_cmpgt_epi32(moving, slot);
      keys[q] = _mm_or_si128(_mm_and_si128(moves, shifted), _mm_andnot_si128(moves, keys[q]));
    }
  }
};
#else
struct MatchCache {
  std::uint32_t keys[kCacheSlots];

  static MatchCache fresh() {
    MatchCache c;
    std::fill(std::begin(c.keys), std::end(c.keys), kEmptyKey);
    return c;
  }

  int find(std::uint32_t key) const {
    for (int j = 0; j < kCacheSlots; ++j) {
      if (keys[j] == key) return j;
    }
    return -1;
  }

  void move_to_front(int last, std::uint32_t key) {
    for (int i = last; i > 0; --i) keys[i] = keys[i - 1];
    keys[0] = key;
  }
};
#endif

// The pair cache is changed far less often than it is searched, and stays in memory. It has
// one spare entry behind its slots, so that a new value at the front moves all the slots up
// at once (the last one into the spare, which is never searched).
struct ParseCaches {
  MatchCache match;
  std::uint16_t pair[kCacheSlots + 1];  // pair values, first byte + 256 x second
};

ParseCaches fresh_caches() {
  ParseCaches caches{};
  caches.match = MatchCache::fresh();
  return caches;
}

// The first slot holding the pair value v, or -1.
inline int find_pair(const std::uint16_t* pairs, std::uint16_t v) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(v));
  const __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs)), wanted);
  const __m128i high =
      _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 8)), wanted);
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
  return mask != 0 ? std::countr_zero(mask) : -1;
#else
  for (int j = 0; j < kCacheSlots; ++j) {
    if (pairs[j] == v) return j;
  }
  return -1;
#endif
}

// The smallest d in 2..17 (and d <= s) with b[s - d], b[s - d + 1] equal to b[s], b[s + 1],
// or 0.
inline std::size_t nearest_pair(const std::uint8_t* b, std::size_t s) {
#if defined(__SSE2__)
  if (s >= kMaxNearPair) {
    // Lane i holds the pair that starts at s - 17 + i, that is d = 17 - i.
    const std::uint8_t* from = b + s - kMaxNearPair;
    const __m128i first = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)),
                                         _mm_set1_epi8(static_cast<char>(b[s])));
    const __m128i second =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 1)),
                       _mm_set1_epi8(static_cast<char>(b[s + 1])));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(first, second)));
    if (mask == 0) return 0;
    return kMaxNearPair - static_cast<std::size_t>(31 - std::countl_zero(mask));
  }
#endif
  for (std::size_t d = kMinNearPair; d <= kMaxNearPair && d <= s; ++d) {
    if (b[s - d] == b[s] && b[s - d + 1] == b[s + 1]) return d;
  }
  return 0;
}

// Far distance class of D, or -1 when D fits none of them.
int far_class(std::uint32_t distance) {
  if (distance < FAR_DISTANCE_CLASSES[0].base || distance > kMaxFarDistance) return -1;
  return static_cast<int>(distance >= FAR_DISTANCE_CLASSES[1].base) +
         static_cast<int>(distance >= FAR_DISTANCE_CLASSES[2].base);
}

// Moves entries 0 .. last - 1 up one slot and puts value at the front.
template <typename T>
inline void move_to_front(T* entries, int last, T value) {
  for (int i = last; i > 0; --i) entries[i] = entries[i - 1];
  entries[0] = value;
}

// Moves every slot up (the last one into the spare entry) and puts value at the front: a
// new value, which leaves the cache's oldest.
template <typename T>
inline void push_front(T (&entries)[kCacheSlots + 1], T value) {
  T moved[kCacheSlots];
  std::memcpy(moved, entries, sizeof moved);
  std::memcpy(entries + 1, moved, sizeof moved);
  entries[0] = value;
}

// An operand value or the repeat symbol, and the register takes the value.
[[gnu::always_inline]] inline void add_registered(OperandBits* o, const FlatCode& code,
                                                  std::uint16_t value, std::uint16_t* reg) {
  o->add_code(code, value == *reg ? kRepeatSymbol : value);
  *reg = value;
}

// Length and distance-low bytes of a long match: 0 is the repeat symbol, b the symbol b - 1.
[[gnu::always_inline]] inline void add_offset_byte(OperandBits* o, const FlatCode& code,
                                                   std::uint8_t b) {
  o->add_code(code, b == 0 ? kRepeatSymbol : b - 1);
}

// The operand bits of code byte e with its operands op; far_class is the class of a far
// match's distance.
[[gnu::always_inline]] inline OperandBits operand_bits(const FlatCode& code, std::uint8_t e,
                                                       const std::uint8_t* op, int far,
                                                       OperandRegisters* regs) {
  OperandBits o{0, 0};
  if (e < 0x40) {
    add_registered(&o, code, op[0], &regs->short_distance);
  } else if (e == kLastCodeByte) {
    add_offset_byte(&o, code, op[0]);
    add_offset_byte(&o, code, op[1]);
    add_registered(&o, code, op[2], &regs->long_high);
  } else {
    assert(far >= 0);
    const FarDistanceClass& fc = FAR_DISTANCE_CLASSES[far];
    const std::uint32_t offset = load_u16(op) - fc.base;
    // The selector and the raw low bits, then the coarse value.
    o.add((std::uint64_t{fc.selector} << fc.low_bits) |
              (offset & ((std::uint32_t{1} << fc.low_bits) - 1)),
          fc.selector_bits + fc.low_bits);
    add_registered(&o, code, static_cast<std::uint16_t>(offset >> fc.low_bits), &regs->far[far]);
  }
  return o;
}

// First pass at position s: decides the symbol, updates the caches and the operand
// registers, and makes the symbol's record. Returns false for a token stream the coded form
// cannot carry.
[[gnu::always_inline]] inline bool parse_step(const std::uint8_t* b, std::size_t n,
                                              std::size_t s, ParseCaches* caches,
                                              const FlatCode& operand_code,
                                              OperandRegisters* regs, Step* step) {
  if (b[s] == kEscapeByte && s + 3 < n) {
    const std::uint8_t e = b[s + 1];
    const int k = OPERAND_COUNT[e];
    if (e > kLastCodeByte || s + 1 + k >= n) return false;
    if (k == 0) {
      *step = {record_of(kFirstEscapeSymbol + e), 2};
      return true;
    }
    std::uint32_t key = 0;
    if (std::endian::native == std::endian::little && s + 5 <= n) {
      // The code byte and the next three, low byte first; the bytes behind the operands go.
      std::memcpy(&key, b + s + 1, sizeof key);
      key &= 0xFFFFFFFFu >> (8 * (3 - k));
    } else {
      key = e;
      for (int i = 1; i <= k; ++i) key |= std::uint32_t{b[s + 1 + i]} << (8 * i);
    }
    const auto length = static_cast<std::size_t>(2 + k);
    const int hit = caches->match.find(key);
    if (hit >= 0) {
      *step = {record_of(kFirstMatchHitSymbol + hit), length};
      caches->match.move_to_front(hit, key);
      return true;
    }
    int far = -1;
    if (e > 0x40 && e < kLastCodeByte) {
      far = far_class(load_u16(b + s + 2));
      if (far < 0) return false;
    }
    const OperandBits o = operand_bits(operand_code, e, b + s + 2, far, regs);
    assert(o.count <= kMaxOperandBits);
    *step = {record_of(kFirstEscapeSymbol + e) |
                 (static_cast<std::uint64_t>(o.count) << kRecordCountShift) |
                 (o.bits << kRecordBitsShift),
             length};
    caches->match.move_to_front(kCacheSlots - 1, key);
    return true;
  }
  if (b[s] != kEscapeByte && s + 1 < n && b[s + 1] != kEscapeByte) {
    const auto v = static_cast<std::uint16_t>(b[s] | (b[s + 1] << 8));
    const int j = find_pair(caches->pair, v);
    if (j >= 0) {
      move_to_front(caches->pair, j, v);
      *step = {record_of(kFirstPairHitSymbol + j), 2};
      return true;
    }
    const std::size_t d = nearest_pair(b, s);
    if (d != 0) {
      push_front(caches->pair, v);
      *step = {record_of(kNearPairBase + static_cast<int>(d)), 2};
      return true;
    }
  }
  *step = {record_of(b[s]), 1};
  return true;
}

// The second pass: writes each record's symbol with the code its predecessor's class picks,
// then the record's operand bits. kJoined: both fit one field (the longest code of the
// block's context codes and the longest operand bits together take at most kMaxField).
struct SymbolWriter {
  const FlatCode* codes[2];  // by the class of the symbol before
  int previous;              // class of the symbol before

  template <bool kFast, bool kJoined>
  [[gnu::always_inline]] inline void put(BitWriter* w, std::uint64_t record) {
    const auto symbol = static_cast<int>(record & kRecordSymbolMask);
    const auto count = static_cast<int>((record >> kRecordCountShift) & kRecordCountMask);
    const std::uint64_t operands = record >> kRecordBitsShift;
    const FlatCode& code = *codes[previous];
    assert(code.length[symbol] > 0);
    if constexpr (kJoined) {
      put_bits<kFast>(w, (code.bits[symbol] << count) | operands, code.length[symbol] + count);
    } else {
      put_bits<kFast>(w, code.bits[symbol], code.length[symbol]);
      put_bits<kFast>(w, operands, count);
    }
    previous = SYMBOL_CLASS[symbol];
  }
};

// Room the fast writer needs for the count table: a code per symbol at most, and the 8 bytes
// of the last store.
constexpr std::size_t kCountTableRoom = (7 + kSymbolCount * kMaxCodeBits + 7) / 8 + 8;

std::uint8_t context_weight(std::uint32_t transitions, std::uint32_t class_count) {
  if (transitions == 0) return 0;
  const std::uint32_t w = kWeightScale * transitions / class_count;
  return static_cast<std::uint8_t>(w == 0 ? 1 : w);
}

// 10 x max / min of two context weights, or 10 x max when min is 0.
std::uint32_t weight_ratio(std::uint8_t a, std::uint8_t b) {
  const std::uint32_t hi = std::max(a, b);
  const std::uint32_t lo = std::min(a, b);
  return lo == 0 ? 10 * hi : 10 * hi / lo;
}

template <bool kFast>
void put_count_table(BitWriter* w, const FlatCode& count_code, const std::uint8_t* counts) {
  int s = 0;
  while (s < kSymbolCount) {
    if (counts[s] != 0) {
      put_code<kFast>(w, count_code, counts[s]);
      ++s;
      continue;
    }
    int z = 0;
    while (s + z < kSymbolCount && counts[s + z] == 0) ++z;
    if (s + z == kSymbolCount && z <= kZeroRun) {
      put_code<kFast>(w, count_code, kZeroRunSymbol);
      return;
    }
    if (z >= kZeroRun) {
      put_code<kFast>(w, count_code, kZeroRunSymbol);
      s += kZeroRun;
    } else {
      for (int i = 0; i < z; ++i) put_code<kFast>(w, count_code, 0);
      s += z;
    }
  }
}

}  // namespace

std::size_t code_token_stream(const std::uint8_t* tokens, std::size_t n, bool any_raw_chunk,
                              std::uint8_t* out) {
  assert(out != nullptr && (tokens != nullptr || n == 0));
  assert(n <= kMaxTokenStream);
  const BuiltInCodes& builtin = builtin_codes();
  const FlatBuiltInCodes& flat = flat_builtin_codes();
  // The coded form must stay below n + 2 bytes; its header alone takes 6.
  if (any_raw_chunk || builtin.status != 0 || flat.longest_operands > kMaxOperandBits ||
      n + 1 < kCodedHeaderSize + 1) {
    return write_raw_form(tokens, n, out);
  }

  // First pass: parse, count, keep the records.
  std::uint64_t records[kMaxTokenStream];  // every symbol covers at least one byte
  std::size_t symbol_count = 0;
  std::uint16_t counters[kSymbolCount] = {};
  std::uint32_t transitions[2][2] = {};  // [previous class][class]
  ParseCaches caches = fresh_caches();
  OperandRegisters registers{};
  int previous = kLiteralClass;
  for (std::size_t s = 0; s < n;) {
    Step step{};
    if (!parse_step(tokens, n, s, &caches, flat.operand_code, &registers, &step)) {
      return write_raw_form(tokens, n, out);
    }
    const auto symbol = static_cast<int>(step.record & kRecordSymbolMask);
    const int cls = SYMBOL_CLASS[symbol];
    ++counters[symbol];
    ++transitions[previous][cls];
    previous = cls;
    records[symbol_count++] = step.record;
    s += step.length;
  }

  const std::uint32_t class_count[2] = {
      transitions[kLiteralClass][kLiteralClass] + transitions[kMatchClass][kLiteralClass],
      transitions[kLiteralClass][kMatchClass] + transitions[kMatchClass][kMatchClass],
  };
  ContextWeights weights{
      context_weight(transitions[kLiteralClass][kLiteralClass], class_count[kLiteralClass]),
      context_weight(transitions[kLiteralClass][kMatchClass], class_count[kMatchClass]),
      context_weight(transitions[kMatchClass][kMatchClass], class_count[kMatchClass]),
      context_weight(transitions[kMatchClass][kLiteralClass], class_count[kLiteralClass]),
  };
  if (weight_ratio(weights.ll, weights.lm) * weight_ratio(weights.ml, weights.mm) <
      kSplitThreshold) {
    weights = {1, 1, 1, 1};
  }

  scale_to_byte(counters, kSymbolCount);
  std::uint8_t counts[kSymbolCount];
  for (int s = 0; s < kSymbolCount; ++s) counts[s] = static_cast<std::uint8_t>(counters[s]);

  FlatCode after_literal;
  FlatCode after_match;
  build_context_codes(counts, weights, &after_literal, &after_match);

  out[0] = static_cast<std::uint8_t>(n);
  out[1] = static_cast<std::uint8_t>(n >> 8);
  out[2] = weights.ll;
  out[3] = weights.lm;
  out[4] = weights.mm;
  out[5] = weights.ml;
  BitWriter w{out, n + 1, kCodedHeaderSize, 0, 0, false};
  if (w.pos + kCountTableRoom <= w.limit) {
    put_count_table<true>(&w, flat.count_code, counts);
  } else {
    put_count_table<false>(&w, flat.count_code, counts);
  }

  // Second pass: the same symbols, now written; with the fast writer while the room lasts.
  const int longest_code =
      std::max(*std::max_element(std::begin(after_literal.length), std::end(after_literal.length)),
               *std::max_element(std::begin(after_match.length), std::end(after_match.length)));
  SymbolWriter symbols{{&after_literal, &after_match}, kLiteralClass};
  static_assert(kLiteralClass == 0 && kMatchClass == 1);
  std::size_t i = 0;
  if (longest_code + flat.longest_operands <= kMaxField) {
    while (i < symbol_count && w.pos + kFastRoom <= w.limit) {
      symbols.put<true, true>(&w, records[i++]);
    }
  } else {
    while (i < symbol_count && w.pos + kFastRoom <= w.limit) {
      symbols.put<true, false>(&w, records[i++]);
    }
  }
  while (i < symbol_count && !w.overflow) symbols.put<false, false>(&w, records[i++]);
  flush_bits(&w);
  if (w.overflow) return write_raw_form(tokens, n, out);
  assert(w.pos < n + 2);
  return w.pos;
}

}  // namespace pack::compress
