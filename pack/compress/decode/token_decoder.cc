// The reader's half of the token-stream coder: decodes a token-stream record in coded form.
//
// The record is u16 n, four context weights and a bit stream, most significant bit first.
// The reader reads the 433 scaled counts with the built-in count code, rebuilds the
// after-literal and after-match codes with the writer's construction, then decodes symbols
// until it holds n token bytes, undoing the near pairs and both caches as the writer built
// them, and reading match operands with the built-in operand code.
//
// Input comes in pieces of any size. Bits are read through a 64-bit buffer. Far from the end
// of a piece and of the record, a fast loop decodes symbol after symbol with the state in
// registers: a refill of 8 bytes without a branch after each symbol (and one inside a long
// match) holds every bit the next symbol and its operands can take, the next symbol's table
// entry is looked up before that refill, and n is far enough that no symbol can run past
// it. When the stream reader asks for it, the loop also restores each token into the window
// from the values it has just decoded (the chunk expander, chunk_expander.h, takes over
// wherever that is not plain). Near either end, symbols are decoded one at a time with
// every check of the format; a symbol whose bits run past the end of the piece is undone
// and the record waits for the next piece, keeping the bytes behind its loaded bits (the
// carry). The next piece's first bytes are joined to the carry in a small seam area until
// the carried bytes are loaded, after which the record reads from the piece itself.
//
// Results do not depend on how the input is cut. A symbol's meaning depends only on its
// own bits, so a symbol that fits in the bits at hand decodes the same whatever follows; one
// that does not is decoded again once more bits are there. When the input has ended, bits
// past its end read as 0 and the first symbol that needs them makes the record truncated.
//
// Damage is found, not trusted: an empty code, a bit stream that ends early, a symbol the
// writer cannot have produced at that point (an escape without room for its operands, an
// empty cache slot, a near pair reaching before the start, a long-match byte beyond 255),
// padding that is not 0, or a record not shorter than n + 2 bytes all end the record with
// an error. Every read is bounded by the piece, every write by n.
#include "pack/compress/decode/token_decoder.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>

#include "pack/compress/common/code_tables.h"

namespace pack::compress {

namespace {

// The fast loop runs while the piece holds at least kFastInput more bytes (two refills of
// at most 7 bytes each, and an 8-byte load) and the record kFastRoom more token bytes (the
// longest symbol restores 5; stores of up to 8 bytes stay inside n).
constexpr std::ptrdiff_t kFastInput = 16;
constexpr std::size_t kFastRoom = 8;
constexpr std::size_t kMaxTokenSize = 5;  // escape, code byte, three operands

// The longest code the fast loop takes: a code, the 9 raw bits and the operand code of a far
// match fit in the 56 bits of one refill. Codes of weights up to 255, as the context codes
// have, stay below 26 bits.
constexpr int kFastCodeLength = 26;
constexpr int kMaxOperandCodeLength = 10;
static_assert(kFastCodeLength + 9 + kMaxOperandCodeLength <= 56);
static_assert(3 * kMaxOperandCodeLength <= 56);

// Bytes of the piece joined to a carry.
constexpr std::size_t kSeamSize = 64;
static_assert(kSeamSize >= kCarryLimit + 48);

struct BitInput {
  std::uint64_t buffer;
  int bits;     // bits in buffer that are the stream's or zeros past the input's end
  int phantom;  // zero bytes loaded past the end of the piece
  const std::uint8_t* next;
  const std::uint8_t* end;
};

inline std::uint64_t load_big_endian(const std::uint8_t* p) {
  std::uint8_t b[8];
  std::memcpy(b, p, sizeof b);
  return std::uint64_t{b[0]} << 56 | std::uint64_t{b[1]} << 48 | std::uint64_t{b[2]} << 40 |
         std::uint64_t{b[3]} << 32 | std::uint64_t{b[4]} << 24 | std::uint64_t{b[5]} << 16 |
         std::uint64_t{b[6]} << 8 | std::uint64_t{b[7]};
}

// Brings the buffer to at least 56 bits from 8 bytes of the piece at once. The bits behind
// the whole bytes taken are the stream's next bits, which the next refill loads again in
// the same place.
inline void refill_fast(BitInput* in) {
  in->buffer |= load_big_endian(in->next) >> in->bits;
  in->next += 7 - (in->bits >> 3);
  in->bits |= 56;
}

// The same near the end of the piece, byte by byte, loading zeros past its end.
inline void refill(BitInput* in) {
  if (in->phantom == 0 && in->end - in->next >= 8) {
    refill_fast(in);
    return;
  }
  while (in->bits <= 56) {
    std::uint64_t b = 0;
    if (in->next < in->end) {
      b = *in->next++;
    } else {
      ++in->phantom;
    }
    in->buffer |= b << (56 - in->bits);
    in->bits += 8;
  }
}

// True when bits past the end of the piece were consumed.
inline bool overrun(const BitInput& in) { return in.bits < 8 * in.phantom; }

inline void skip_bits(BitInput* in, int count) {
  in->buffer <<= count;
  in->bits -= count;
}

// The next count bits (1 <= count <= 32).
inline std::uint32_t take_bits(BitInput* in, int count) {
  const auto v = static_cast<std::uint32_t>(in->buffer >> (64 - count));
  skip_bits(in, count);
  return v;
}

// The tables of the built-in codes, built once like the codes themselves. The count code's
// codes are at most 13 bits long (its weights are fixed; fill_full_table checks it), so its
// table decodes every one with one lookup.
constexpr int kCountTableBits = 13;

struct BuiltInTables {
  TableEntry count[(1 << kCountTableBits) + kFillWidth];
  DecodeTable operand;
  bool ready;
};

bool operands_are_values(const DecodeTable& table) {
  for (int i = 0; i < kTableSize; ++i) {
    const TableEntry e = table.entry[i];
    if (entry_kind(e) == kLongCodesKind || entry_symbol(e) > kRepeatSymbol) return false;
  }
  return true;
}

bool counts_are_values(const TableEntry* count) {
  for (int i = 0; i < (1 << kCountTableBits); ++i) {
    if (entry_symbol(count[i]) > kZeroRunSymbol) return false;
  }
  return true;
}

const BuiltInTables& builtin_tables() {
  static const BuiltInTables* tables = [] {
    static BuiltInTables t{};
    const BuiltInCodes& codes = builtin_codes();
    static CodeTree tree;
    bool ready = codes.status == 0;
    build_code_tree(COUNT_CODE_WEIGHTS.data(), &tree);
    ready = ready && fill_full_table(tree, kCountTableBits, t.count) && counts_are_values(t.count);
    build_code_tree(OPERAND_CODE_WEIGHTS.data(), &tree);
    // The fast loop reads operands with one lookup and without a check of the symbol.
    ready = ready && fill_decode_table(tree, &t.operand) &&
            t.operand.max_length <= kMaxOperandCodeLength && operands_are_values(t.operand);
    t.ready = ready;
    return &t;
  }();
  return *tables;
}

// The outcome of one symbol decoded with every check.
enum class Step : std::uint8_t { ok, bad, overrun };

inline Step read_operand(BitInput* in, int* symbol) {
  refill(in);
  const TableEntry e = lookup_entry(builtin_tables().operand, in->buffer);
  skip_bits(in, entry_length(e));
  if (overrun(*in)) return Step::overrun;
  *symbol = entry_symbol(e);
  return *symbol <= kRepeatSymbol ? Step::ok : Step::bad;
}

// Long-match length and distance-low bytes: the repeat symbol is 0, symbol v is v + 1.
inline Step read_offset_byte(BitInput* in, std::uint8_t* b) {
  int symbol = 0;
  if (const Step s = read_operand(in, &symbol); s != Step::ok) return s;
  if (symbol == kRepeatSymbol) *b = 0;
  else if (symbol < 255) *b = static_cast<std::uint8_t>(symbol + 1);
  else return Step::bad;
  return Step::ok;
}

// The operands of code byte e (which has some) into op; the registers change only when all
// of them were read.
Step read_operands(CodedRecordReader* r, BitInput* in, std::uint8_t e, std::uint8_t* op) {
  int symbol = 0;
  if (e < kFarMatchBase) {
    if (const Step s = read_operand(in, &symbol); s != Step::ok) return s;
    if (symbol != kRepeatSymbol) r->registers.short_distance = static_cast<std::uint16_t>(symbol);
    op[0] = static_cast<std::uint8_t>(r->registers.short_distance);
    return Step::ok;
  }
  if (e == kLastCodeByte) {
    if (const Step s = read_offset_byte(in, &op[0]); s != Step::ok) return s;
    if (const Step s = read_offset_byte(in, &op[1]); s != Step::ok) return s;
    if (const Step s = read_operand(in, &symbol); s != Step::ok) return s;
    if (symbol != kRepeatSymbol) r->registers.long_high = static_cast<std::uint16_t>(symbol);
    op[2] = static_cast<std::uint8_t>(r->registers.long_high);
    return Step::ok;
  }
  // Far match: selector bits pick the class, then its low bits, then the coarse value.
  refill(in);
  int c = 0;
  if (take_bits(in, 1) != 0) c = 1 + static_cast<int>(take_bits(in, 1));
  const FarDistanceClass& fc = FAR_DISTANCE_CLASSES[c];
  const std::uint32_t low = take_bits(in, fc.low_bits);
  if (overrun(*in)) return Step::overrun;
  if (const Step s = read_operand(in, &symbol); s != Step::ok) return s;
  if (symbol != kRepeatSymbol) r->registers.far[c] = static_cast<std::uint16_t>(symbol);
  const std::uint32_t distance =
      fc.base + (std::uint32_t{r->registers.far[c]} << fc.low_bits) + low;
  assert(distance <= kMaxFarDistance);
  op[0] = static_cast<std::uint8_t>(distance);
  op[1] = static_cast<std::uint8_t>(distance >> 8);
  return Step::ok;
}

// One symbol with every check of the format.
Step careful_symbol(CodedRecordReader* r, BitInput* in) {
  refill(in);
  const TableEntry e = lookup_entry(*r->table[r->previous_class], in->buffer);
  if (entry_length(e) == 0) return overrun(*in) ? Step::overrun : Step::bad;
  skip_bits(in, entry_length(e));
  if (overrun(*in)) return Step::overrun;
  const int symbol = entry_symbol(e);
  const SymbolKind kind = entry_kind(e);
  const std::size_t left = r->n - r->pos;
  std::uint8_t* const out = r->tokens;
  std::uint8_t* const at = out + r->pos;
  switch (kind) {
    case kLiteralKind:
    case kEscapeByteKind:
      at[0] = static_cast<std::uint8_t>(symbol);
      r->pos += 1;
      break;
    case kNearPairKind:
    case kPairHitKind: {
      // Two bytes, neither of them 0x9E.
      if (left < 2) return Step::bad;
      std::uint16_t v = 0;
      if (kind == kNearPairKind) {
        const auto distance = static_cast<std::size_t>(symbol - kNearPairBase);
        if (distance > r->pos) return Step::bad;
        v = static_cast<std::uint16_t>(at[-static_cast<std::ptrdiff_t>(distance)] |
                                       (at[1 - static_cast<std::ptrdiff_t>(distance)] << 8));
        r->pair_cache.push(v);
      } else {
        const auto slot = static_cast<unsigned>(symbol - kFirstPairHitSymbol);
        v = r->pair_cache.get(slot);
        r->pair_cache.replace_to_front(slot, v);
      }
      if ((v & 0xFF) == kEscapeByte || (v >> 8) == kEscapeByte) return Step::bad;
      at[0] = static_cast<std::uint8_t>(v);
      at[1] = static_cast<std::uint8_t>(v >> 8);
      r->pos += 2;
      break;
    }
    default: {
      // An escape or a match-cache hit: the writer takes 0x9E as an escape only with at
      // least four bytes left from it and room for all its operands.
      const bool hit = kind == kMatchHitKind;
      std::uint16_t p = 0;
      std::uint8_t code = 0;
      if (hit) {
        p = r->match_cache.get(static_cast<unsigned>(symbol - kFirstMatchHitSymbol));
        if (p == 0) return Step::bad;
        code = out[p];
      } else {
        code = static_cast<std::uint8_t>(symbol - kFirstEscapeSymbol);
      }
      const int k = OPERAND_COUNT[code];
      if (left < 4 || left < 2 + static_cast<std::size_t>(k)) return Step::bad;
      if (hit && k == 0) return Step::bad;
      at[0] = kEscapeByte;
      if (hit) {
        std::memmove(at + 1, out + p, static_cast<std::size_t>(k) + 1);
      } else {
        at[1] = code;
        if (k > 0) {
          if (const Step s = read_operands(r, in, code, at + 2); s != Step::ok) return s;
        }
      }
      if (k > 0) {
        const auto position = static_cast<std::uint16_t>(r->pos + 1);
        if (hit) {
          r->match_cache.replace_to_front(static_cast<unsigned>(symbol - kFirstMatchHitSymbol),
                                          position);
        } else {
          r->match_cache.push(position);
        }
      }
      r->pos += 2 + static_cast<std::size_t>(k);
      break;
    }
  }
  r->previous_class = kind >= kFirstMatchKind ? 1 : 0;
  if (r->expander != nullptr) expand_at_hand(r->expander, r->tokens, r->pos);
  return Step::ok;
}

// Builds the after-literal and after-match tables from the counts and context weights.
bool build_context_tables(CodedRecordReader* r) {
  bool same = false;
  build_context_trees(r->counts, r->weights, &r->literal_tree, &r->match_tree, &same);
  if (!fill_decode_table(r->literal_tree, &r->after_literal)) return false;
  r->table[0] = &r->after_literal;
  r->table[1] = &r->after_literal;
  int longest = r->after_literal.max_length;
  if (!same) {
    if (!fill_decode_table(r->match_tree, &r->after_match)) return false;
    r->table[1] = &r->after_match;
    longest = std::max(longest, r->after_match.max_length);
  }
  r->fast_tables = longest <= kFastCodeLength;
  return true;
}

// Takes one count-code symbol: a count, or a run of zero counts (16, or all that are left).
// Once all 433 are there, builds the context tables.
inline bool take_count(CodedRecordReader* r, int symbol) {
  if (symbol < kZeroRunSymbol) {
    r->counts[r->counts_read++] = static_cast<std::uint8_t>(symbol);
  } else {
    const int zeros = std::min(kSymbolCount - r->counts_read, kZeroRun);
    std::memset(r->counts + r->counts_read, 0, static_cast<std::size_t>(zeros));
    r->counts_read += zeros;
  }
  if (r->counts_read < kSymbolCount) return true;
  r->state = RecordState::symbols;
  return build_context_tables(r);
}

// One count-code symbol with every check.
Step careful_count(CodedRecordReader* r, BitInput* in) {
  refill(in);
  const TableEntry e = builtin_tables().count[in->buffer >> (64 - kCountTableBits)];
  skip_bits(in, entry_length(e));
  if (overrun(*in)) return Step::overrun;
  const int symbol = entry_symbol(e);
  if (symbol > kZeroRunSymbol) return Step::bad;
  return take_count(r, symbol) ? Step::ok : Step::bad;
}

// Count-code symbols while the piece holds 8 more bytes: one refill holds four codes of at
// most 13 bits, and every symbol of the count code is a count or the zero run.
bool fast_counts(CodedRecordReader* r, BitInput* in) {
  assert(in->phantom == 0);
  const TableEntry* const count = builtin_tables().count;
  while (r->state == RecordState::counts && in->end - in->next >= 8) {
    refill_fast(in);
    for (int i = 0; i < 4 && r->state == RecordState::counts; ++i) {
      const TableEntry e = count[in->buffer >> (64 - kCountTableBits)];
      skip_bits(in, entry_length(e));
      if (!take_count(r, entry_symbol(e))) return false;
    }
  }
  return true;
}

inline void store_u32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 24)};
    std::memcpy(p, b, sizeof b);
  }
}

// The raw bits of a far match (selector and low bits) decoded at once from the next 9 bits:
// how many bits they take, the class, the class's low bits and its base plus the low bits.
// Bits 0-3 the raw bits, 4-5 the class, 8-11 the low bits, 16-31 the partial distance.
constexpr int kFarLeadBits = 9;
struct FarLeads {
  std::uint32_t lead[1 << kFarLeadBits];
};
constexpr FarLeads make_far_leads() {
  FarLeads t{};
  for (std::uint32_t v = 0; v < (1u << kFarLeadBits); ++v) {
    std::uint32_t c = 0;
    if ((v >> 8) != 0) c = 1 + ((v >> 7) & 1);
    const FarDistanceClass& fc = FAR_DISTANCE_CLASSES[c];
    const std::uint32_t raw = std::uint32_t{fc.selector_bits} + fc.low_bits;
    const std::uint32_t low = (v >> (kFarLeadBits - raw)) & ((1u << fc.low_bits) - 1);
    t.lead[v] = raw | c << 4 | std::uint32_t{fc.low_bits} << 8 | (fc.base + low) << 16;
  }
  return t;
}
constexpr FarLeads FAR_LEADS = make_far_leads();
static_assert(FAR_DISTANCE_CLASSES[2].selector_bits + FAR_DISTANCE_CLASSES[2].low_bits == kFarLeadBits);

// Symbols while the piece and the record have room (kFastInput, kFastRoom) and pos is at
// most limit: no symbol can run past the bits at hand or past n, so only the checks that
// damage can fail are made. False for a symbol the writer cannot have produced.
//
// With kRestore the chunk expander stands at pos in a matched payload, and every symbol's
// token is restored here from the values just decoded, with the checks damage can fail;
// limit keeps the longest token inside the payload, and the chunk must have room for the
// longest match. The first token that cannot be restored so is left to the expander, and the
// loop stops.
template <bool kRestore>
bool fast_symbols(CodedRecordReader* r, BitInput* in, std::size_t limit) {
  assert(in->phantom == 0 && r->fast_tables);
  if (r->n - r->pos < kFastRoom || in->end - in->next < kFastInput) return true;
  // Everything the loop changes is held in locals: the token bytes it writes could
  // otherwise be taken to overwrite any of it.
  std::uint64_t buffer = in->buffer;
  auto bits = static_cast<std::uint32_t>(in->bits);
  const std::uint8_t* next = in->next;
  const std::uint8_t* const next_limit = in->end - kFastInput;
  std::uint8_t* const out = r->tokens;
  std::size_t pos = r->pos;
  limit = std::min(limit, r->n - kFastRoom);
  const DecodeTable* const tables[2] = {r->table[0], r->table[1]};  // by class
  const DecodeTable* table = tables[r->previous_class];
  const TableEntry* const operand = builtin_tables().operand.entry;
  OperandRegisters regs = r->registers;
  RecentList match_cache = r->match_cache;
  RecentList pair_cache = r->pair_cache;
  bool sound = true;

  ChunkExpander* const x = r->expander;
  std::uint8_t* window = nullptr;
  std::size_t x_out = 0;   // the expander's window position
  std::size_t x_lowest = 0;
  std::size_t x_room = 0;  // the longest match fits while x_out is at most this
  if constexpr (kRestore) {
    window = x->window;
    x_out = x->out;
    x_lowest = x->lowest[x->chunk];
    x_room = x->end[x->chunk] - kMaxMatch;
  }
  // Restore the token just decoded; false (and the loop stops) when it is left to the
  // expander.
  const auto restore_bytes = [&](std::uint32_t bytes, int count) {
    if constexpr (kRestore) {
      if (x_out > x_room) return false;
      const std::uint8_t b[2] = {static_cast<std::uint8_t>(bytes), static_cast<std::uint8_t>(bytes >> 8)};
      std::memcpy(window + x_out, b, sizeof b);
      x_out += static_cast<std::size_t>(count);
    }
    return true;
  };
  const auto restore_match = [&](std::size_t d, std::size_t match) {
    if constexpr (kRestore) {
      const std::size_t distance = d + 1;
      if (x_out > x_room || distance > kMaxDistance || distance > x_out - x_lowest) return false;
      copy_match(window, x_out, distance, match);
      x_out += match;
    }
    return true;
  };
  std::size_t left_at = 0;  // the token left to the expander (kRestore)
  bool left = false;

  const auto refill_here = [&] {
    buffer |= load_big_endian(next) >> bits;
    next += 7 - (bits >> 3);
    bits |= 56;
  };
  const auto skip = [&](int count) {
    buffer <<= count;
    bits -= static_cast<std::uint32_t>(count);
  };
  // An operand value, or the register's for the repeat symbol; the register keeps it.
  const auto registered = [&](std::uint16_t* reg) {
    const TableEntry o = operand[buffer >> (64 - kTableBits)];
    skip(entry_length(o));
    const auto symbol = static_cast<std::uint16_t>(entry_symbol(o));
    const std::uint16_t value = symbol == kRepeatSymbol ? *reg : symbol;
    *reg = value;
    return value;
  };
  // A long-match length or distance-low byte; 256 for the operand 255, which cannot be.
  const auto offset_byte = [&] {
    const TableEntry o = operand[buffer >> (64 - kTableBits)];
    skip(entry_length(o));
    const int symbol = entry_symbol(o);
    return symbol == kRepeatSymbol ? 0 : symbol + 1;
  };

  // The next symbol's entry is looked up before the refill that follows each symbol: at
  // least 11 bits are left (a far match takes at most 26 + 9 + 10 of 56), and the refill
  // only adds bits below them, so the lookup need not wait for it.
  refill_here();
  TableEntry e = table->entry[buffer >> (64 - kTableBits)];
  for (; next <= next_limit && pos <= limit;
       e = table->entry[buffer >> (64 - kTableBits)], refill_here()) {
    if (entry_kind(e) == kLongCodesKind) e = lookup_entry(*table, buffer);
    skip(entry_length(e));
    const auto symbol = static_cast<std::uint32_t>(entry_symbol(e));
    const SymbolKind kind = entry_kind(e);
    const std::size_t at = pos;
    bool restored = true;
    if (kind == kLiteralKind) {
      out[pos++] = static_cast<std::uint8_t>(symbol);
      table = tables[0];
      restored = restore_bytes(symbol, 1);
    } else if (kind == kFarMatchKind) {
      const std::uint32_t lead = FAR_LEADS.lead[buffer >> (64 - kFarLeadBits)];
      skip(static_cast<int>(lead & 0xF));
      const std::uint16_t value = registered(&regs.far[(lead >> 4) & 3]);
      const std::uint32_t distance = (lead >> 16) + (std::uint32_t{value} << ((lead >> 8) & 0xF));
      store_u32(out + pos, kEscapeByte | (symbol & 0xFF) << 8 | distance << 16);
      match_cache.push(static_cast<std::uint16_t>(pos + 1));
      pos += 4;
      table = tables[1];
      restored = restore_match(distance, kMinMatch + ((symbol & 0xFF) - kFarMatchBase));
    } else {
      switch (kind) {
        case kShortMatchKind: {
          const std::uint16_t d = registered(&regs.short_distance);
          store_u32(out + pos, kEscapeByte | (symbol & 0xFF) << 8 | std::uint32_t{d} << 16);
          match_cache.push(static_cast<std::uint16_t>(pos + 1));
          pos += 3;
          table = tables[1];
          restored = restore_match(d, kMinMatch + (symbol & 0xFF));
          break;
        }
        case kLongMatchKind: {
          refill_here();
          const int length = offset_byte();
          const int low = offset_byte();
          const std::uint16_t high = registered(&regs.long_high);
          if ((length | low) > 255) {
            sound = false;
            break;
          }
          store_u32(out + pos, kEscapeByte | std::uint32_t{kLongMatchCode} << 8 |
                                   static_cast<std::uint32_t>(length) << 16 |
                                   static_cast<std::uint32_t>(low) << 24);
          out[pos + 4] = static_cast<std::uint8_t>(high);
          match_cache.push(static_cast<std::uint16_t>(pos + 1));
          pos += 5;
          table = tables[1];
          restored = restore_match(static_cast<std::size_t>(low) | std::size_t{high} << 8,
                                   kMinLongMatch + static_cast<std::size_t>(length));
          break;
        }
        case kEscapeByteKind:
          // A chunk's tokens read this byte as an escape: the expander takes it.
          out[pos++] = kEscapeByte;
          table = tables[0];
          restored = false;
          break;
        case kEscapedLiteralKind:
          out[pos] = kEscapeByte;
          out[pos + 1] = kEscapedLiteral;
          pos += 2;
          table = tables[0];
          restored = restore_bytes(kEscapeByte, 1);
          break;
        case kNearPairKind: {
          const std::size_t distance = symbol - kNearPairBase;
          if (distance > pos) {
            sound = false;
            break;
          }
          const auto v = static_cast<std::uint16_t>(out[pos - distance] |
                                                    (out[pos - distance + 1] << 8));
          if ((v & 0xFF) == kEscapeByte || (v >> 8) == kEscapeByte) {
            sound = false;
            break;
          }
          pair_cache.push(v);
          out[pos] = static_cast<std::uint8_t>(v);
          out[pos + 1] = static_cast<std::uint8_t>(v >> 8);
          pos += 2;
          table = tables[0];
          restored = restore_bytes(v, 2);
          break;
        }
        case kPairHitKind: {
          const unsigned slot = symbol - kFirstPairHitSymbol;
          const std::uint16_t v = pair_cache.get(slot);
          if ((v & 0xFF) == kEscapeByte || (v >> 8) == kEscapeByte) {
            sound = false;
            break;
          }
          pair_cache.replace_to_front(slot, v);
          out[pos] = static_cast<std::uint8_t>(v);
          out[pos + 1] = static_cast<std::uint8_t>(v >> 8);
          pos += 2;
          table = tables[0];
          restored = restore_bytes(v, 2);
          break;
        }
        case kMatchHitKind: {
          const unsigned slot = symbol - kFirstMatchHitSymbol;
          const std::uint16_t p = match_cache.get(slot);
          const std::uint8_t code = out[p];
          const int k = OPERAND_COUNT[code];
          if (p == 0 || k == 0) {
            sound = false;
            break;
          }
          // The code byte and operands are behind pos; the 4-byte copy may carry bytes past
          // them, which later symbols overwrite.
          std::uint8_t copy[4];
          std::memcpy(copy, out + p, sizeof copy);
          out[pos] = kEscapeByte;
          std::memcpy(out + pos + 1, copy, sizeof copy);
          match_cache.replace_to_front(slot, static_cast<std::uint16_t>(pos + 1));
          pos += 2 + static_cast<std::size_t>(k);
          table = tables[1];
          // The match the code byte and operands describe.
          if (code < kFarMatchBase) {
            restored = restore_match(copy[1], kMinMatch + code);
          } else if (code < kLongMatchCode) {
            restored = restore_match(copy[1] | std::size_t{copy[2]} << 8, kMinMatch + (code - kFarMatchBase));
          } else {
            restored = restore_match(copy[2] | std::size_t{copy[3]} << 8, kMinLongMatch + copy[1]);
          }
          break;
        }
        default:
          sound = false;
          break;
      }
    }
    if (!sound) break;
    if (!restored) {
      // The token at `at` is left to the expander.
      left_at = at;
      left = true;
      break;
    }
  }
  in->buffer = buffer;
  in->bits = static_cast<int>(bits);
  in->next = next;
  r->pos = pos;
  r->previous_class = table == tables[0] ? 0 : 1;
  r->registers = regs;
  r->match_cache = match_cache;
  r->pair_cache = pair_cache;
  if constexpr (kRestore) {
    x->token_at = left ? left_at : pos;
    x->out = x_out;
  }
  return sound;
}

// The fast loop, restoring the chunks as it goes while it can. An expander that is not at
// pos in a matched payload with room (at a record header, behind a token that is not
// complete yet, near a chunk's end) catches up every few symbols.
bool decode_fast(CodedRecordReader* r, BitInput* in) {
  ChunkExpander* const x = r->expander;
  if (x == nullptr || x->state == ExpandState::done || x->state == ExpandState::failed) {
    return fast_symbols<false>(r, in, r->n);
  }
  const std::size_t end = x->end[x->chunk];
  bool sound = true;
  if (x->state == ExpandState::matched && x->token_at == r->pos &&
      x->payload_end >= r->pos + kMaxTokenSize && end - x->start[x->chunk] >= kMaxMatch) {
    sound = fast_symbols<true>(r, in, x->payload_end - kMaxTokenSize);
  } else {
    constexpr std::size_t kCatchUp = 16;
    sound = fast_symbols<false>(r, in, r->pos + kCatchUp);
  }
  if (sound) expand_at_hand(x, r->tokens, r->pos);
  return sound;
}

// The end of the record: the padding must be 0 bits and the record shorter than n + 2 bytes.
// Gives the whole bytes loaded behind the record back to the piece.
bool finish_record(CodedRecordReader* r, BitInput* in, const std::uint8_t* start) {
  const int pad = in->bits & 7;
  if (pad > 0 && take_bits(in, pad) != 0) return false;
  assert(in->bits % 8 == 0 && in->bits >= 8 * in->phantom);
  const auto behind = static_cast<std::size_t>(in->bits / 8 - in->phantom);
  const std::size_t taken = r->bytes_taken + static_cast<std::size_t>(in->next - start);
  assert(behind <= static_cast<std::size_t>(in->next - start));
  in->next -= behind;
  r->record_length = kCodedHeaderSize + taken - behind;
  r->state = RecordState::done;
  return r->record_length < r->n + 2;
}

enum class Run : std::uint8_t { complete, needs_input, failed, boundary };

// Runs the record over in until it completes, fails, needs bytes past in's end or (with a
// boundary) has loaded every byte before boundary.
Run run_record(CodedRecordReader* r, BitInput* in, const std::uint8_t* start, bool input_ended,
               const std::uint8_t* boundary, ReadError* error) {
  for (;;) {
    if (r->state == RecordState::symbols && r->pos == r->n) {
      if (!finish_record(r, in, start)) {
        *error = ReadError::bad_record;
        return Run::failed;
      }
      return Run::complete;
    }
    if (boundary != nullptr && in->next >= boundary) return Run::boundary;
    if (r->state == RecordState::counts && in->phantom == 0 && boundary == nullptr) {
      if (!fast_counts(r, in)) {
        *error = ReadError::bad_record;
        return Run::failed;
      }
      if (r->state != RecordState::counts) continue;
    }
    if (r->state == RecordState::symbols && r->fast_tables && in->phantom == 0 &&
        boundary == nullptr) {
      const std::size_t before = r->pos;
      if (!decode_fast(r, in)) {
        *error = ReadError::bad_record;
        return Run::failed;
      }
      if (r->pos == r->n || r->pos != before) continue;
    }
    const BitInput before = *in;
    const Step step = r->state == RecordState::counts ? careful_count(r, in) : careful_symbol(r, in);
    if (step == Step::ok) continue;
    if (step == Step::bad) {
      *error = ReadError::bad_record;
      return Run::failed;
    }
    if (input_ended) {
      *error = ReadError::truncated;
      return Run::failed;
    }
    *in = before;
    return Run::needs_input;
  }
}

// Keeps a suspended record's bit input: the loaded bits without the zeros past the piece,
// and the piece's bytes not yet loaded.
void suspend(CodedRecordReader* r, const BitInput& in, const std::uint8_t* start) {
  const int real = in.bits - 8 * in.phantom;
  assert(real >= 0);
  r->bits = real;
  r->buffer = real == 0 ? 0 : in.buffer & (~std::uint64_t{0} << (64 - real));
  r->bytes_taken += static_cast<std::size_t>(in.next - start);
  r->carry_length = static_cast<std::size_t>(in.end - in.next);
  assert(r->carry_length <= kCarryLimit);
  std::memcpy(r->carry, in.next, r->carry_length);
}

}  // namespace

ReadError start_coded_record(CodedRecordReader* r, const std::uint8_t* header,
                             std::uint8_t* tokens, std::size_t capacity) {
  assert(r != nullptr && header != nullptr && tokens != nullptr);
  const std::size_t n = static_cast<std::size_t>(header[0] | (header[1] << 8));
  if (n == kRawFormMark || n > kMaxTokenStream || n > capacity) return ReadError::bad_record;
  if (prepare_token_codes() != 0 || !builtin_tables().ready) return ReadError::bad_record;
  r->state = RecordState::counts;
  r->tokens = tokens;
  r->n = n;
  r->pos = 0;
  r->weights = {header[2], header[3], header[4], header[5]};
  r->counts_read = 0;
  r->buffer = 0;
  r->bits = 0;
  r->carry_length = 0;
  r->bytes_taken = 0;
  r->previous_class = 0;
  r->fast_tables = false;
  r->registers = {};
  r->match_cache = {};
  r->pair_cache = {};
  r->record_length = 0;
  r->expander = nullptr;
  r->table[0] = r->table[1] = nullptr;
  return ReadError::none;
}

RecordProgress continue_coded_record(CodedRecordReader* r, const std::uint8_t* in,
                                     std::size_t length, bool input_ended, std::size_t* used,
                                     ReadError* error) {
  assert(r != nullptr && (in != nullptr || length == 0) && used != nullptr && error != nullptr);
  *used = 0;
  *error = ReadError::none;
  if (r->state == RecordState::done) return RecordProgress::complete;
  std::size_t offset = 0;
  if (r->carry_length > 0) {
    // The carried bytes and the piece's first bytes, side by side.
    std::uint8_t seam[kSeamSize];
    const std::size_t carried = r->carry_length;
    const std::size_t joined = std::min(length, kSeamSize - carried);
    std::memcpy(seam, r->carry, carried);
    if (joined > 0) std::memcpy(seam + carried, in, joined);
    const bool whole = joined == length;
    BitInput bits{r->buffer, r->bits, 0, seam, seam + carried + joined};
    r->carry_length = 0;
    const Run run = run_record(r, &bits, seam, input_ended && whole,
                               whole ? nullptr : seam + carried, error);
    switch (run) {
      case Run::failed:
        return RecordProgress::failed;
      case Run::complete:
        assert(bits.next >= seam + carried);
        *used = static_cast<std::size_t>(bits.next - seam) - carried;
        return RecordProgress::complete;
      case Run::needs_input:
        suspend(r, bits, seam);
        *used = length;
        return RecordProgress::needs_input;
      case Run::boundary:
        // Every carried byte is loaded; the piece goes on where the seam's copy of it is.
        assert(bits.phantom == 0);
        offset = static_cast<std::size_t>(bits.next - seam) - carried;
        r->bytes_taken += static_cast<std::size_t>(bits.next - seam);
        r->buffer = bits.buffer;
        r->bits = bits.bits;
        break;
    }
  }
  BitInput bits{r->buffer, r->bits, 0, in + offset, in + length};
  const Run run = run_record(r, &bits, in + offset, input_ended, nullptr, error);
  switch (run) {
    case Run::failed:
      return RecordProgress::failed;
    case Run::complete:
      *used = static_cast<std::size_t>(bits.next - in);
      return RecordProgress::complete;
    case Run::needs_input:
    case Run::boundary:
      break;
  }
  suspend(r, bits, in + offset);
  *used = length;
  return RecordProgress::needs_input;
}

ReadError decode_coded_record(const std::uint8_t* in, std::size_t available,
                              std::uint8_t* tokens, std::size_t capacity, std::size_t* n,
                              std::size_t* consumed) {
  assert((in != nullptr || available == 0) && tokens != nullptr && n != nullptr &&
         consumed != nullptr);
  *n = 0;
  *consumed = 0;
  if (available < kCodedHeaderSize) return ReadError::truncated;
  // The reader holds two decoding tables, too large for the stack; one per thread.
  thread_local const std::unique_ptr<CodedRecordReader> own = std::make_unique<CodedRecordReader>();
  CodedRecordReader* const reader = own.get();
  if (const ReadError e = start_coded_record(reader, in, tokens, capacity); e != ReadError::none) {
    return e;
  }
  std::size_t used = 0;
  ReadError error = ReadError::none;
  const RecordProgress progress =
      continue_coded_record(reader, in + kCodedHeaderSize, available - kCodedHeaderSize, true,
                            &used, &error);
  if (progress != RecordProgress::complete) return error;
  *n = reader->n;
  *consumed = reader->record_length;
  return ReadError::none;
}

}  // namespace pack::compress
