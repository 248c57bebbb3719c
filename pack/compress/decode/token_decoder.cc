// The reader's half of the token-stream coder: decodes a token-stream record in coded form.
//
// The record is u16 n, four context weights and a bit stream, most significant bit first.
// The reader reads the 433 scaled counts with the built-in count code, rebuilds the
// after-literal and after-match codes with the same construction as the writer, then decodes
// symbols until it holds n token bytes, undoing the near pairs and both caches as the writer
// built them, and reading match operands with the built-in operand code.
//
// Decoding is table-driven. The first level has 2048 entries indexed by the next 11 bits;
// each gives the symbol and length of the code that those bits begin, so that nearly every
// symbol takes one lookup. An entry whose bits begin longer codes points to the bucket of
// those codes, searched by their whole bit strings. Long codes are the rare symbols, so the
// buckets are short and seldom visited. The tables live in a work area of the thread that is
// reused from record to record, so a record allocates nothing.
//
// Bits are read through a 64-bit buffer refilled 8 bytes at a time away from the end of the
// record; bits past the end read as 0, and the count of bits consumed tells when a read went
// past it.
//
// Damage is found, not trusted: a code table that is not a complete prefix code, a bit
// pattern without a code, a bit stream that ends early, a symbol that the writer cannot have
// produced at that point (an escape without room for its operands, an empty cache slot, a
// near pair reaching before the start, a long-match byte beyond 255), or output beyond n all
// end the record with an error. Every read is bounded by the record's bytes, every write by n.
#include "pack/compress/decode/token_decoder.h"

#include <cassert>
#include <cstring>
#include <memory>

#include "pack/compress/common/code_tables.h"
#include "pack/compress/common/token_format.h"

namespace pack::compress {

namespace {

constexpr int kTableBits = 11;
constexpr int kTableSize = 1 << kTableBits;
constexpr int kMaxCodeLength = kPrefixBits + kMaxTailBits;

// A first-level entry: the code length in the top byte (1..11 for a code that ends within
// the entry's bits, kLongCodes when the bits begin longer codes, 0 for bits that begin no
// code), and below it the symbol, or for long codes the bucket's first index (bits 0-11)
// and its size (bits 12-23).
constexpr std::uint32_t kLongCodes = 0xFF;
constexpr int kLengthShift = 24;
constexpr int kBucketSizeShift = 12;
constexpr std::uint32_t kFieldMask = 0xFFF;
static_assert(kSymbolCount <= static_cast<int>(kFieldMask));

struct LongCode {
  std::uint64_t bits;  // the whole code, right-aligned
  std::uint16_t symbol;
  std::uint8_t length;
};

struct DecodeTable {
  std::uint32_t entry[kTableSize];
  LongCode long_codes[kSymbolCount];
};

// Builds the table; false when the code is not a complete prefix code (every bit pattern
// must begin exactly one code, as every code built from weights does).
bool build_decode_table(const PrefixCode& code, DecodeTable* table) {
  std::uint32_t* entry = table->entry;
  std::memset(entry, 0, sizeof table->entry);
  std::uint64_t kraft = 0;
  int long_count = 0;
  for (int s = 0; s < kSymbolCount; ++s) {
    const int length = code.length[s];
    if (length == 0) continue;
    if (length > kMaxCodeLength) return false;
    kraft += std::uint64_t{1} << (kMaxCodeLength - length);
    const std::uint64_t bits = code_bits(code, s);
    if (length > kTableBits) {
      const auto p = static_cast<std::size_t>(bits >> (length - kTableBits));
      const std::uint32_t e = entry[p];
      if (e != 0 && (e >> kLengthShift) != kLongCodes) return false;
      const std::uint32_t size = (e & (kFieldMask << kBucketSizeShift)) + (1u << kBucketSizeShift);
      entry[p] = (kLongCodes << kLengthShift) | size;
      ++long_count;
      continue;
    }
    const auto first = static_cast<std::size_t>(bits << (kTableBits - length));
    const std::size_t span = std::size_t{1} << (kTableBits - length);
    const std::uint32_t value =
        (static_cast<std::uint32_t>(length) << kLengthShift) | static_cast<std::uint32_t>(s);
    for (std::size_t i = first; i < first + span; ++i) {
      if (entry[i] != 0) return false;
      entry[i] = value;
    }
  }
  if (code.symbols < 2 || kraft != std::uint64_t{1} << kMaxCodeLength) return false;
  if (long_count == 0) return true;
  // Buckets in entry order; each entry first holds its bucket's end, which counts down to
  // its start as the codes are placed.
  std::uint32_t next = 0;
  for (std::uint32_t& e : table->entry) {
    if ((e >> kLengthShift) != kLongCodes) continue;
    next += (e >> kBucketSizeShift) & kFieldMask;
    e = (e & ~kFieldMask) | next;
  }
  for (int s = 0; s < kSymbolCount; ++s) {
    const int length = code.length[s];
    if (length <= kTableBits) continue;
    const std::uint64_t bits = code_bits(code, s);
    std::uint32_t& e = entry[bits >> (length - kTableBits)];
    e -= 1;
    table->long_codes[e & kFieldMask] = {bits, static_cast<std::uint16_t>(s),
                                         static_cast<std::uint8_t>(length)};
  }
  return true;
}

// Bit input, most significant bit first. buffer holds count valid bits from its top; next
// is the next byte to load, which goes past the end as bits past the end are read as 0.
struct BitReader {
  const std::uint8_t* data;
  std::size_t size;  // bytes
  std::size_t next;  // bytes loaded, the ones past the end included
  std::uint64_t buffer;
  int count;
};

std::uint64_t load_big_endian(const std::uint8_t* p) {
  std::uint8_t b[8];
  std::memcpy(b, p, sizeof b);
  return std::uint64_t{b[0]} << 56 | std::uint64_t{b[1]} << 48 | std::uint64_t{b[2]} << 40 |
         std::uint64_t{b[3]} << 32 | std::uint64_t{b[4]} << 24 | std::uint64_t{b[5]} << 16 |
         std::uint64_t{b[6]} << 8 | std::uint64_t{b[7]};
}

// Brings the buffer to at least 56 bits. Away from the end it loads 8 bytes at once: the
// bits behind the whole bytes taken are the stream's next bits, which the next refill
// loads again in the same place.
inline void refill(BitReader* r) {
  if (r->next + 8 <= r->size) {
    r->buffer |= load_big_endian(r->data + r->next) >> r->count;
    r->next += static_cast<std::size_t>((63 - r->count) >> 3);
    r->count |= 56;
    return;
  }
  while (r->count <= 56) {
    const std::uint64_t b = r->next < r->size ? r->data[r->next] : 0;
    r->buffer |= b << (56 - r->count);
    ++r->next;
    r->count += 8;
  }
}

// The longest read between refills: a code, or three operand codes and nine raw bits.
constexpr int kRefillBelow = kMaxCodeLength;
static_assert(kRefillBelow <= 56);

inline void ensure_bits(BitReader* r) {
  if (r->count < kRefillBelow) refill(r);
}

inline void skip_bits(BitReader* r, int count) {
  r->buffer <<= count;
  r->count -= count;
}

// The next count bits (1 <= count <= 32); the buffer must hold them.
inline std::uint32_t take_bits(BitReader* r, int count) {
  const auto v = static_cast<std::uint32_t>(r->buffer >> (64 - count));
  skip_bits(r, count);
  return v;
}

inline bool overrun(const BitReader& r) {
  return r.next > r.size && r.next * 8 - static_cast<std::size_t>(r.count) > r.size * 8;
}

// Bits consumed so far.
inline std::size_t bit_position(const BitReader& r) {
  return r.next * 8 - static_cast<std::size_t>(r.count);
}

// Decodes one symbol; -1 for a pattern that begins no code. The buffer must hold at least
// kMaxCodeLength bits.
inline int decode_symbol(BitReader* r, const DecodeTable& t) {
  const std::uint32_t e = t.entry[r->buffer >> (64 - kTableBits)];
  const std::uint32_t length = e >> kLengthShift;
  if (length != kLongCodes) {
    if (length == 0) return -1;
    skip_bits(r, static_cast<int>(length));
    return static_cast<int>(e & 0xFFFF);
  }
  const std::uint32_t start = e & kFieldMask;
  const std::uint32_t end = start + ((e >> kBucketSizeShift) & kFieldMask);
  for (std::uint32_t i = start; i < end; ++i) {
    const LongCode& c = t.long_codes[i];
    if ((r->buffer >> (64 - c.length)) == c.bits) {
      skip_bits(r, c.length);
      return c.symbol;
    }
  }
  return -1;
}

// The tables of one record, reused by every record of the thread.
struct DecodeWork {
  DecodeTable after_literal;
  DecodeTable after_match;
};

struct Decoder {
  BitReader bits;
  const DecodeTable* operand;
  std::uint8_t* out;
  std::size_t n;    // bytes the record restores
  std::size_t pos;  // bytes restored so far
  OperandRegisters regs;
  std::uint16_t match_cache[kCacheSlots];  // positions of code bytes, 0 = empty
  std::uint16_t pair_cache[kCacheSlots];
};

// An operand symbol: a value 0..255, or the repeat symbol.
inline bool read_operand(Decoder* d, int* symbol) {
  *symbol = decode_symbol(&d->bits, *d->operand);
  return *symbol >= 0 && *symbol <= kRepeatSymbol && !overrun(d->bits);
}

inline bool read_registered(Decoder* d, std::uint16_t* reg, std::uint16_t* value) {
  int symbol = 0;
  if (!read_operand(d, &symbol)) return false;
  if (symbol != kRepeatSymbol) *reg = static_cast<std::uint16_t>(symbol);
  *value = *reg;
  return true;
}

// Long-match length and distance-low bytes: the repeat symbol is 0, symbol v is v + 1.
inline bool read_offset_byte(Decoder* d, std::uint8_t* b) {
  int symbol = 0;
  if (!read_operand(d, &symbol)) return false;
  if (symbol == kRepeatSymbol) *b = 0;
  else if (symbol < 255) *b = static_cast<std::uint8_t>(symbol + 1);
  else return false;
  return true;
}

// The operands of code byte e (which has some). The buffer is refilled first: the operand
// codes of a long match (at most 10 bits each with the built-in code) and the far match's
// raw bits and code then fit in it.
bool read_operands(Decoder* d, std::uint8_t e, std::uint8_t* op) {
  ensure_bits(&d->bits);
  if (e < 0x40) {
    std::uint16_t v = 0;
    if (!read_registered(d, &d->regs.short_distance, &v)) return false;
    op[0] = static_cast<std::uint8_t>(v);
    return true;
  }
  if (e == kLastCodeByte) {
    std::uint16_t high = 0;
    if (!read_offset_byte(d, &op[0])) return false;
    ensure_bits(&d->bits);
    if (!read_offset_byte(d, &op[1])) return false;
    ensure_bits(&d->bits);
    if (!read_registered(d, &d->regs.long_high, &high)) return false;
    op[2] = static_cast<std::uint8_t>(high);
    return true;
  }
  // Far match: selector bits pick the class, then its low bits, then the coarse value.
  int c = 0;
  if (take_bits(&d->bits, 1) != 0) c = 1 + static_cast<int>(take_bits(&d->bits, 1));
  const FarDistanceClass& fc = FAR_DISTANCE_CLASSES[c];
  const std::uint32_t low = take_bits(&d->bits, fc.low_bits);
  if (overrun(d->bits)) return false;
  ensure_bits(&d->bits);
  std::uint16_t value = 0;
  if (!read_registered(d, &d->regs.far[c], &value)) return false;
  const std::uint32_t distance = fc.base + (std::uint32_t{value} << fc.low_bits) + low;
  assert(distance <= kMaxFarDistance);
  op[0] = static_cast<std::uint8_t>(distance);
  op[1] = static_cast<std::uint8_t>(distance >> 8);
  return true;
}

// Puts value in slot 0; slots 0 .. drop - 1 move down one, slot drop is overwritten. Works
// on the whole cache at once, without a loop of variable length.
inline void push_front(std::uint16_t* cache, int drop, std::uint16_t value) {
  std::uint16_t old[kCacheSlots];
  std::memcpy(old, cache, sizeof old);
  for (int i = 1; i < kCacheSlots; ++i) cache[i] = i <= drop ? old[i - 1] : old[i];
  cache[0] = value;
}

// Restores the bytes of a symbol other than a literal byte at the output position; false
// for a symbol the writer cannot have produced there.
[[gnu::noinline]] bool restore_symbol(Decoder* d, int symbol) {
  const std::size_t left = d->n - d->pos;
  std::uint8_t* at = d->out + d->pos;
  if (symbol < kFirstNearPairSymbol || symbol >= kFirstMatchHitSymbol) {
    // An escape or a match-cache hit: the writer takes 0x9E as an escape only with at
    // least four bytes left from it and room for all its operands.
    int hit = -1;
    std::uint8_t e = 0;
    if (symbol >= kFirstMatchHitSymbol) {
      hit = symbol - kFirstMatchHitSymbol;
      const std::uint16_t p = d->match_cache[hit];
      if (p == 0) return false;
      e = d->out[p];
    } else {
      e = static_cast<std::uint8_t>(symbol - kFirstEscapeSymbol);
    }
    const int k = OPERAND_COUNT[e];
    if (left < 4 || left < 2 + static_cast<std::size_t>(k)) return false;
    if (hit >= 0 && k == 0) return false;
    at[0] = kEscapeByte;
    if (hit >= 0) {
      std::memcpy(at + 1, d->out + d->match_cache[hit], static_cast<std::size_t>(k) + 1);
    } else {
      at[1] = e;
      if (k > 0 && !read_operands(d, e, at + 2)) return false;
    }
    if (k > 0) {
      push_front(d->match_cache, hit >= 0 ? hit : kCacheSlots - 1,
                 static_cast<std::uint16_t>(d->pos + 1));
    }
    d->pos += 2 + static_cast<std::size_t>(k);
    return true;
  }
  // A near pair or a pair-cache hit: two bytes, neither of them 0x9E.
  if (left < 2) return false;
  std::uint16_t v = 0;
  if (symbol < kFirstPairHitSymbol) {
    const std::size_t distance = static_cast<std::size_t>(symbol - kNearPairBase);
    if (distance > d->pos) return false;
    v = static_cast<std::uint16_t>(at[-static_cast<std::ptrdiff_t>(distance)] |
                                   (at[1 - static_cast<std::ptrdiff_t>(distance)] << 8));
    push_front(d->pair_cache, kCacheSlots - 1, v);
  } else {
    const int slot = symbol - kFirstPairHitSymbol;
    v = d->pair_cache[slot];
    push_front(d->pair_cache, slot, v);
  }
  if ((v & 0xFF) == kEscapeByte || (v >> 8) == kEscapeByte) return false;
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
  d->pos += 2;
  return true;
}

// Reads the 433 scaled counts; a zero-run symbol stands for 16 zeros or all that are left.
bool read_count_table(BitReader* r, const DecodeTable& count_table, std::uint8_t* counts) {
  int s = 0;
  while (s < kSymbolCount) {
    ensure_bits(r);
    const int symbol = decode_symbol(r, count_table);
    if (symbol < 0 || symbol > kZeroRunSymbol || overrun(*r)) return false;
    if (symbol < kZeroRunSymbol) {
      counts[s++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    const int zeros = kSymbolCount - s < kZeroRun ? kSymbolCount - s : kZeroRun;
    std::memset(counts + s, 0, static_cast<std::size_t>(zeros));
    s += zeros;
  }
  return true;
}

// Decodes the symbols of the record until it holds n bytes. Literal bytes, by far the most
// common symbols, are restored here with the bit input and the output position held in
// locals; the rest by restore_symbol, which takes them from the decoder.
ReadError decode_symbols(Decoder* d, const DecodeTable& after_literal,
                         const DecodeTable& after_match) {
  BitReader bits = d->bits;
  std::uint8_t* const out = d->out;
  const std::size_t n = d->n;
  std::size_t pos = d->pos;
  // Every symbol restores at least one byte, so this ends after at most n symbols.
  const DecodeTable* table = &after_literal;
  while (pos < n) {
    ensure_bits(&bits);
    const int symbol = decode_symbol(&bits, *table);
    if (symbol < 0) return overrun(bits) ? ReadError::truncated : ReadError::bad_record;
    if (overrun(bits)) return ReadError::truncated;
    if (symbol < kFirstEscapeSymbol) {
      out[pos++] = static_cast<std::uint8_t>(symbol);
      table = &after_literal;
      continue;
    }
    d->bits = bits;
    d->pos = pos;
    const bool restored = restore_symbol(d, symbol);
    bits = d->bits;
    pos = d->pos;
    if (!restored) return overrun(bits) ? ReadError::truncated : ReadError::bad_record;
    table = SYMBOL_CLASS[symbol] == kLiteralClass ? &after_literal : &after_match;
  }
  d->bits = bits;
  d->pos = pos;
  return ReadError::none;
}

// The tables of the built-in codes, built once like the codes themselves.
struct BuiltInTables {
  DecodeTable count;
  DecodeTable operand;
  bool ready;
};

const BuiltInTables& builtin_tables() {
  static const BuiltInTables* tables = [] {
    static BuiltInTables t{};
    const BuiltInCodes& codes = builtin_codes();
    t.ready = codes.status == 0 && build_decode_table(codes.count_code, &t.count) &&
              build_decode_table(codes.operand_code, &t.operand);
    return &t;
  }();
  return *tables;
}

// The calling thread's tables. A record's decoding calls nothing that could decode another
// record, so one work area per thread serves every record of the thread.
DecodeWork& thread_work() {
  thread_local std::unique_ptr<DecodeWork> work;
  if (!work) work = std::make_unique<DecodeWork>();
  return *work;
}

bool same_code(const PrefixCode& a, const PrefixCode& b) {
  return std::memcmp(a.length, b.length, sizeof a.length) == 0 &&
         std::memcmp(a.prefix, b.prefix, sizeof a.prefix) == 0 &&
         std::memcmp(a.tail, b.tail, sizeof a.tail) == 0;
}

}  // namespace

ReadError decode_coded_record(const std::uint8_t* in, std::size_t available,
                              std::uint8_t* tokens, std::size_t capacity, std::size_t* n,
                              std::size_t* consumed) {
  assert((in != nullptr || available == 0) && tokens != nullptr && n != nullptr &&
         consumed != nullptr);
  *n = 0;
  *consumed = 0;
  if (available < kCodedHeaderSize) return ReadError::truncated;
  const std::size_t length = static_cast<std::size_t>(in[0] | (in[1] << 8));
  if (length == 0xFFFF || length > kMaxTokenStream || length > capacity) {
    return ReadError::bad_record;
  }
  if (prepare_token_codes() != 0) return ReadError::bad_record;
  const BuiltInTables& builtin = builtin_tables();
  if (!builtin.ready) return ReadError::bad_record;

  Decoder d{};
  d.bits = {in + kCodedHeaderSize, available - kCodedHeaderSize, 0, 0, 0};
  d.operand = &builtin.operand;
  d.out = tokens;
  d.n = length;
  const ContextWeights weights{in[2], in[3], in[4], in[5]};

  std::uint8_t counts[kSymbolCount];
  if (!read_count_table(&d.bits, builtin.count, counts)) {
    return overrun(d.bits) ? ReadError::truncated : ReadError::bad_record;
  }
  PrefixCode after_literal;
  PrefixCode after_match;
  build_context_codes(counts, weights, &after_literal, &after_match);
  DecodeWork& work = thread_work();
  if (!build_decode_table(after_literal, &work.after_literal)) return ReadError::bad_record;
  // When both codes are the same, so is their table.
  const bool shared = same_code(after_literal, after_match);
  if (!shared && !build_decode_table(after_match, &work.after_match)) {
    return ReadError::bad_record;
  }

  const ReadError error =
      decode_symbols(&d, work.after_literal, shared ? work.after_literal : work.after_match);
  if (error != ReadError::none) return error;

  // The writer pads the last byte with 0 bits, and keeps the coded form only while it is
  // shorter than n + 2 bytes.
  const std::size_t pad = (8 - bit_position(d.bits) % 8) % 8;
  if (pad > 0) {
    ensure_bits(&d.bits);
    if (take_bits(&d.bits, static_cast<int>(pad)) != 0) return ReadError::bad_record;
  }
  const std::size_t record = kCodedHeaderSize + bit_position(d.bits) / 8;
  if (record >= length + 2) return ReadError::bad_record;
  *n = length;
  *consumed = record;
  return ReadError::none;
}

}  // namespace pack::compress
