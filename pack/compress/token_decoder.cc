// The reader's half of the token-stream coder: decodes a token-stream record in coded form.
//
// The record is u16 n, four context weights and a bit stream, most significant bit first.
// The reader reads the 433 scaled counts with the built-in count code, rebuilds the
// after-literal and after-match codes with the same construction as the writer, then decodes
// symbols until it holds n token bytes, undoing the near pairs and both caches as the writer
// built them, and reading match operands with the built-in operand code.
//
// Decoding is table-driven. Codes are kept as a 9-bit prefix and a tail, and so is the
// table: 512 first-level entries indexed by the next 9 bits give the symbol and length of
// every code of up to 9 bits; an entry whose prefix starts longer codes points to the bucket
// of those codes, searched by their tails. Long codes are the rare symbols, so the buckets
// are short and seldom visited.
//
// Damage is found, not trusted: a code table that is not a complete prefix code, a bit
// pattern without a code, a bit stream that ends early, a symbol that the writer cannot have
// produced at that point (an escape without room for its operands, an empty cache slot, a
// near pair reaching before the start, a long-match byte beyond 255), or output beyond n all
// end the record with an error. Every read is bounded by the record's bytes, every write by n.
#include "pack/compress/token_decoder.h"

#include <cassert>
#include <cstring>
#include <memory>

#include "pack/compress/code_tables.h"
#include "pack/compress/token_coder.h"

namespace pack::compress {

namespace {

constexpr int kFirstLevelSize = 1 << kPrefixBits;

// First-level entry lengths: 1..9 for a short code; kLongCodes when the entry's prefix
// starts codes longer than 9 bits; 0 for a pattern no code starts with.
constexpr std::uint8_t kLongCodes = 0xFF;

struct LongCode {
  std::uint32_t tail;
  std::uint16_t symbol;
  std::uint8_t tail_length;
};

struct DecodeTable {
  std::uint16_t symbol[kFirstLevelSize];
  std::uint8_t length[kFirstLevelSize];
  std::uint16_t bucket_start[kFirstLevelSize + 1];  // long codes of prefix p: [start[p], start[p+1])
  LongCode long_codes[kSymbolCount];
};

// Builds the table; false when the code is not a complete prefix code (every bit pattern
// must begin exactly one code, as every code built from weights does).
bool build_decode_table(const PrefixCode& code, DecodeTable* table) {
  std::memset(table->length, 0, sizeof table->length);
  std::memset(table->bucket_start, 0, sizeof table->bucket_start);
  constexpr int kMaxLength = kPrefixBits + kMaxTailBits;
  std::uint64_t kraft = 0;
  for (int s = 0; s < kSymbolCount; ++s) {
    const int length = code.length[s];
    if (length == 0) continue;
    if (length > kMaxLength) return false;
    kraft += std::uint64_t{1} << (kMaxLength - length);
    if (length > kPrefixBits) {
      ++table->bucket_start[code.prefix[s] + 1];
      continue;
    }
    const int first = code.prefix[s] << (kPrefixBits - length);
    const int span = 1 << (kPrefixBits - length);
    for (int i = first; i < first + span; ++i) {
      if (table->length[i] != 0) return false;
      table->symbol[i] = static_cast<std::uint16_t>(s);
      table->length[i] = static_cast<std::uint8_t>(length);
    }
  }
  if (code.symbols < 2 || kraft != std::uint64_t{1} << kMaxLength) return false;
  for (int p = 0; p < kFirstLevelSize; ++p) table->bucket_start[p + 1] += table->bucket_start[p];
  std::uint16_t fill[kFirstLevelSize];
  std::memcpy(fill, table->bucket_start, sizeof fill);
  for (int s = 0; s < kSymbolCount; ++s) {
    const int length = code.length[s];
    if (length <= kPrefixBits) continue;
    const int p = code.prefix[s];
    if (table->length[p] != 0 && table->length[p] != kLongCodes) return false;
    table->length[p] = kLongCodes;
    table->long_codes[fill[p]++] = {code.tail[s], static_cast<std::uint16_t>(s),
                                    static_cast<std::uint8_t>(length - kPrefixBits)};
  }
  return true;
}

// Bit input, most significant bit first. Bits past the end read as 0 so that the decoding
// table may look ahead; whoever consumes them learns it from overrun().
struct BitReader {
  const std::uint8_t* data;
  std::size_t size;  // bytes
  std::size_t pos;   // bits consumed
};

// The next count bits (count <= 57), right-aligned. Away from the end, the 8 bytes that
// hold them are loaded at once.
std::uint64_t peek_bits(const BitReader& r, int count) {
  assert(count >= 0 && count <= 57);
  const std::size_t byte = r.pos / 8;
  std::uint64_t window = 0;
  if (byte + 8 <= r.size) {
    std::uint8_t b[8];
    std::memcpy(b, r.data + byte, sizeof b);
    window = std::uint64_t{b[0]} << 56 | std::uint64_t{b[1]} << 48 | std::uint64_t{b[2]} << 40 |
             std::uint64_t{b[3]} << 32 | std::uint64_t{b[4]} << 24 | std::uint64_t{b[5]} << 16 |
             std::uint64_t{b[6]} << 8 | std::uint64_t{b[7]};
  } else {
    for (std::size_t i = 0; i < 8; ++i) {
      window <<= 8;
      if (byte + i < r.size) window |= r.data[byte + i];
    }
  }
  window <<= r.pos % 8;
  return count == 0 ? 0 : window >> (64 - count);
}

bool overrun(const BitReader& r) { return r.pos > r.size * 8; }

std::uint32_t get_bits(BitReader* r, int count) {
  const auto v = static_cast<std::uint32_t>(peek_bits(*r, count));
  r->pos += static_cast<std::size_t>(count);
  return v;
}

// Decodes one symbol; -1 for a pattern that begins no code.
int decode_symbol(BitReader* r, const DecodeTable& t) {
  const auto first = static_cast<int>(peek_bits(*r, kPrefixBits));
  const int length = t.length[first];
  if (length == 0) return -1;
  if (length != kLongCodes) {
    r->pos += static_cast<std::size_t>(length);
    return t.symbol[first];
  }
  for (int i = t.bucket_start[first]; i < t.bucket_start[first + 1]; ++i) {
    const LongCode& c = t.long_codes[i];
    const std::uint64_t bits = peek_bits(*r, kPrefixBits + c.tail_length);
    const std::uint64_t tail = bits & ((std::uint64_t{1} << c.tail_length) - 1);
    if (tail == c.tail) {
      r->pos += static_cast<std::size_t>(kPrefixBits + c.tail_length);
      return c.symbol;
    }
  }
  return -1;
}

struct Output {
  std::uint8_t* bytes;
  std::size_t n;    // bytes the record restores
  std::size_t pos;  // bytes restored so far
};

struct Decoder {
  BitReader bits;
  DecodeTable after_literal;
  DecodeTable after_match;
  const DecodeTable* operand;
  Output out;
  OperandRegisters regs;
  std::uint16_t match_cache[kCacheSlots];  // positions of code bytes, 0 = empty
  std::uint16_t pair_cache[kCacheSlots];
};

// An operand symbol: a value 0..255, or the repeat symbol.
bool read_operand(Decoder* d, int* symbol) {
  *symbol = decode_symbol(&d->bits, *d->operand);
  return *symbol >= 0 && *symbol <= kRepeatSymbol && !overrun(d->bits);
}

bool read_registered(Decoder* d, std::uint16_t* reg, std::uint16_t* value) {
  int symbol = 0;
  if (!read_operand(d, &symbol)) return false;
  if (symbol != kRepeatSymbol) *reg = static_cast<std::uint16_t>(symbol);
  *value = *reg;
  return true;
}

// Long-match length and distance-low bytes: the repeat symbol is 0, symbol v is v + 1.
bool read_offset_byte(Decoder* d, std::uint8_t* b) {
  int symbol = 0;
  if (!read_operand(d, &symbol)) return false;
  if (symbol == kRepeatSymbol) *b = 0;
  else if (symbol < 255) *b = static_cast<std::uint8_t>(symbol + 1);
  else return false;
  return true;
}

bool read_operands(Decoder* d, std::uint8_t e, std::uint8_t* op) {
  if (e < 0x40) {
    std::uint16_t v = 0;
    if (!read_registered(d, &d->regs.short_distance, &v)) return false;
    op[0] = static_cast<std::uint8_t>(v);
    return true;
  }
  if (e == kLastCodeByte) {
    std::uint16_t high = 0;
    if (!read_offset_byte(d, &op[0]) || !read_offset_byte(d, &op[1]) ||
        !read_registered(d, &d->regs.long_high, &high)) {
      return false;
    }
    op[2] = static_cast<std::uint8_t>(high);
    return true;
  }
  // Far match: selector bits pick the class, then its low bits, then the coarse value.
  int c = 0;
  if (get_bits(&d->bits, 1) != 0) c = 1 + static_cast<int>(get_bits(&d->bits, 1));
  const FarDistanceClass& fc = FAR_DISTANCE_CLASSES[c];
  const std::uint32_t low = get_bits(&d->bits, fc.low_bits);
  std::uint16_t value = 0;
  if (overrun(d->bits) || !read_registered(d, &d->regs.far[c], &value)) return false;
  const std::uint32_t distance = fc.base + (std::uint32_t{value} << fc.low_bits) + low;
  assert(distance <= kMaxFarDistance);
  op[0] = static_cast<std::uint8_t>(distance);
  op[1] = static_cast<std::uint8_t>(distance >> 8);
  return true;
}

void push_front(std::uint16_t* cache, int drop, std::uint16_t value) {
  std::memmove(cache + 1, cache, sizeof(std::uint16_t) * static_cast<std::size_t>(drop));
  cache[0] = value;
}

// Restores the bytes of one symbol at the output position; false for a symbol the writer
// cannot have produced there.
bool restore_symbol(Decoder* d, int symbol) {
  Output& o = d->out;
  const std::size_t left = o.n - o.pos;
  std::uint8_t* at = o.bytes + o.pos;
  if (symbol < kFirstEscapeSymbol) {
    at[0] = static_cast<std::uint8_t>(symbol);
    o.pos += 1;
    return true;
  }
  if (symbol < kFirstNearPairSymbol || symbol >= kFirstMatchHitSymbol) {
    // An escape or a match-cache hit: the writer takes 0x9E as an escape only with at
    // least four bytes left from it and room for all its operands.
    int hit = -1;
    std::uint8_t e = 0;
    if (symbol >= kFirstMatchHitSymbol) {
      hit = symbol - kFirstMatchHitSymbol;
      const std::uint16_t p = d->match_cache[hit];
      if (p == 0) return false;
      e = o.bytes[p];
    } else {
      e = static_cast<std::uint8_t>(symbol - kFirstEscapeSymbol);
    }
    const int k = OPERAND_COUNT[e];
    if (left < 4 || left < 2 + static_cast<std::size_t>(k)) return false;
    if (hit >= 0 && k == 0) return false;
    at[0] = kEscapeByte;
    if (hit >= 0) {
      std::memcpy(at + 1, o.bytes + d->match_cache[hit], static_cast<std::size_t>(k) + 1);
    } else {
      at[1] = e;
      if (k > 0 && !read_operands(d, e, at + 2)) return false;
    }
    if (k > 0) {
      push_front(d->match_cache, hit >= 0 ? hit : kCacheSlots - 1,
                 static_cast<std::uint16_t>(o.pos + 1));
    }
    o.pos += 2 + static_cast<std::size_t>(k);
    return true;
  }
  // A near pair or a pair-cache hit: two bytes, neither of them 0x9E.
  if (left < 2) return false;
  std::uint16_t v = 0;
  if (symbol < kFirstPairHitSymbol) {
    const std::size_t distance = static_cast<std::size_t>(symbol - kNearPairBase);
    if (distance > o.pos) return false;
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
  o.pos += 2;
  return true;
}

// Reads the 433 scaled counts; a zero-run symbol stands for 16 zeros or all that are left.
bool read_count_table(BitReader* r, const DecodeTable& count_table, std::uint8_t* counts) {
  int s = 0;
  while (s < kSymbolCount) {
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

  // The decoder's tables take a few kilobytes; they live on the heap so that a reader on a
  // small worker stack is safe, and are freed on every path.
  auto d = std::make_unique<Decoder>();
  d->bits = {in + kCodedHeaderSize, available - kCodedHeaderSize, 0};
  d->operand = &builtin.operand;
  d->out = {tokens, length, 0};
  const ContextWeights weights{in[2], in[3], in[4], in[5]};

  std::uint8_t counts[kSymbolCount];
  if (!read_count_table(&d->bits, builtin.count, counts)) {
    return overrun(d->bits) ? ReadError::truncated : ReadError::bad_record;
  }
  PrefixCode after_literal;
  PrefixCode after_match;
  build_context_codes(counts, weights, &after_literal, &after_match);
  if (!build_decode_table(after_literal, &d->after_literal) ||
      !build_decode_table(after_match, &d->after_match)) {
    return ReadError::bad_record;
  }

  // Every symbol restores at least one byte, so this ends after at most n symbols.
  int previous = kLiteralClass;
  while (d->out.pos < d->out.n) {
    const DecodeTable& table = previous == kLiteralClass ? d->after_literal : d->after_match;
    const int symbol = decode_symbol(&d->bits, table);
    if (symbol < 0) return overrun(d->bits) ? ReadError::truncated : ReadError::bad_record;
    if (overrun(d->bits)) return ReadError::truncated;
    if (!restore_symbol(d.get(), symbol)) {
      return overrun(d->bits) ? ReadError::truncated : ReadError::bad_record;
    }
    previous = SYMBOL_CLASS[symbol];
  }

  // The writer pads the last byte with 0 bits, and keeps the coded form only while it is
  // shorter than n + 2 bytes.
  const std::size_t pad = (8 - d->bits.pos % 8) % 8;
  if (pad > 0 && get_bits(&d->bits, static_cast<int>(pad)) != 0) return ReadError::bad_record;
  const std::size_t record = kCodedHeaderSize + d->bits.pos / 8;
  if (record >= length + 2) return ReadError::bad_record;
  *n = length;
  *consumed = record;
  return ReadError::none;
}

}  // namespace pack::compress
