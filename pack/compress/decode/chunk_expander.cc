// Restoring a slice's chunks from its token stream.
//
// The checks are those of a chunk record and its tokens, in this order: a record needs its
// 3 header bytes within the token stream, a length m of at least 1 whose payload fits the
// stream, and flag 0 or 1; a stored payload must be the chunk's length; a token must not run
// past its payload, a code byte above 0x80 is no token, a match must start inside the window
// (at most 53501 bytes back, and not below the lowest position of the chunk) and end inside
// the chunk; the payload must restore exactly the chunk, and the records exactly the token
// stream. Where the bytes at hand end inside an item the expander stops before it and takes
// it up again from its start with more bytes, so the outcome does not depend on how the
// stream was handed over.
#include "pack/compress/decode/chunk_expander.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace pack::compress {

namespace {

std::size_t load_u16(const std::uint8_t* p) { return p[0] | (std::size_t{p[1]} << 8); }

// What the code byte after an escape makes of the token, read as 8 bytes x from the escape
// on (little-endian): the token's size, and where its distance and length come from.
enum class TokenKind : std::uint8_t { match, escaped_literal, invalid };
struct TokenCode {
  TokenKind kind;
  std::uint8_t operands;
  std::uint8_t distance_shift;  // d = (x >> shift) & mask
  std::uint16_t distance_mask;
  std::uint16_t length;         // the match length, plus the byte after the code byte for a
  bool length_byte;             // long match
};
struct TokenCodes {
  TokenCode code[256];
};
constexpr TokenCodes make_token_codes() {
  TokenCodes t{};
  for (int e = 0; e < 256; ++e) {
    TokenCode& c = t.code[e];
    if (e < kFarMatchBase) {
      c = {TokenKind::match, 1, 16, 0xFF, static_cast<std::uint16_t>(kMinMatch + e), false};
    } else if (e == kEscapedLiteral) {
      c = {TokenKind::escaped_literal, 0, 0, 0, 0, false};
    } else if (e < kLongMatchCode) {
      c = {TokenKind::match, 2, 16, 0xFFFF,
           static_cast<std::uint16_t>(kMinMatch + (e - kFarMatchBase)), false};
    } else if (e == kLongMatchCode) {
      c = {TokenKind::match, 3, 24, 0xFFFF, static_cast<std::uint16_t>(kMinLongMatch), true};
    } else {
      c = {TokenKind::invalid, 0, 0, 0, 0, false};
    }
  }
  return t;
}
constexpr TokenCodes TOKEN_CODES = make_token_codes();

// The first byte of an 8-byte group that is the escape, or 8 when none is.
inline std::size_t first_escape(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  const std::uint64_t y = x ^ (kOnes * kEscapeByte);
  // A byte of y is 0 where x holds the escape; the lowest flagged byte is exact.
  const std::uint64_t zero = (y - kOnes) & ~y & (kOnes << 7);
  if (zero == 0) return 8;
  return static_cast<std::size_t>(std::countr_zero(zero)) / 8;
}

void fail(ChunkExpander* x, ReadError error) {
  x->state = ExpandState::failed;
  x->error = error;
}

// A match of the given distance and length restored at *out: it must start inside the
// window (at most kMaxDistance back, not below lowest) and end inside the chunk (at end).
// False, with the failure recorded, when it does not.
[[gnu::always_inline]] inline bool place_match(ChunkExpander* x, std::size_t distance,
                                               std::size_t match, std::size_t lowest,
                                               std::size_t end, std::size_t* out) {
  if (distance > kMaxDistance || distance > *out - lowest) {
    fail(x, ReadError::bad_token);
    return false;
  }
  if (match > end - *out) {
    fail(x, ReadError::size_mismatch);
    return false;
  }
  copy_match(x->window, *out, distance, match);
  *out += match;
  return true;
}

// The tokens of a matched payload as far as the bytes at hand go; false once failed.
bool expand_payload(ChunkExpander* x, const std::uint8_t* t, std::size_t available) {
  std::uint8_t* const w = x->window;
  const std::size_t end = x->end[x->chunk];
  const std::size_t lowest = x->lowest[x->chunk];
  const std::size_t pe = x->payload_end;
  const std::size_t at_hand = std::min(available, pe);
  std::size_t i = x->token_at;
  std::size_t out = x->out;
  bool sound = true;
  while (i < at_hand) {
    if constexpr (std::endian::native == std::endian::little) {
      if (at_hand - i >= 8) {
        std::uint64_t v;
        std::memcpy(&v, t + i, sizeof v);
        if (static_cast<std::uint8_t>(v) != kEscapeByte) {
          if (end - out >= 8) {
            // Literal bytes up to the next escape.
            std::memcpy(w + out, &v, sizeof v);
            const std::size_t k = first_escape(v);
            i += k;
            out += k;
            continue;
          }
        } else {
          const TokenCode& code = TOKEN_CODES.code[(v >> 8) & 0xFF];
          if (code.kind == TokenKind::match) {
            const std::size_t d = static_cast<std::size_t>(v >> code.distance_shift) & code.distance_mask;
            const std::size_t match = code.length + (code.length_byte ? (v >> 16) & 0xFF : 0);
            if (!place_match(x, d + 1, match, lowest, end, &out)) {
              sound = false;
              break;
            }
            i += 2 + code.operands;
            continue;
          }
        }
      }
    }
    // One token with every check, when fewer than 8 bytes are at hand.
    const std::uint8_t b = t[i];
    if (b != kEscapeByte) {
      if (out == end) {
        fail(x, ReadError::size_mismatch);
        sound = false;
        break;
      }
      w[out++] = b;
      ++i;
      continue;
    }
    if (i + 1 == pe) {
      fail(x, ReadError::bad_token);
      sound = false;
      break;
    }
    if (i + 1 >= at_hand) break;  // the code byte is not there yet
    const TokenCode& code = TOKEN_CODES.code[t[i + 1]];
    if (code.kind == TokenKind::invalid) {
      fail(x, ReadError::bad_token);
      sound = false;
      break;
    }
    if (code.kind == TokenKind::escaped_literal) {
      if (out == end) {
        fail(x, ReadError::size_mismatch);
        sound = false;
        break;
      }
      w[out++] = kEscapeByte;
      i += 2;
      continue;
    }
    if (pe - (i + 2) < code.operands) {
      fail(x, ReadError::bad_token);
      sound = false;
      break;
    }
    if (i + 2 + code.operands > at_hand) break;  // operands not there yet
    const std::uint8_t* op = t + i + 2;
    const std::size_t d = code.operands == 1 ? op[0] : load_u16(op + code.operands - 2);
    const std::size_t match = code.length + (code.length_byte ? op[0] : 0);
    if (!place_match(x, d + 1, match, lowest, end, &out)) {
      sound = false;
      break;
    }
    i += 2 + code.operands;
  }
  x->token_at = i;
  x->out = out;
  return sound;
}

}  // namespace

void start_expansion(ChunkExpander* x, std::uint8_t* window, std::size_t chunk_at,
                     std::size_t window_start, std::size_t slice_length, std::size_t n) {
  assert(x != nullptr && window != nullptr && slice_length >= kMinCodedSlice &&
         slice_length <= kSliceSize && chunk_at >= kHistorySize);
  x->window = window;
  x->n = n;
  x->chunks = slice_length > kChunkSize ? 2 : 1;
  std::size_t at = chunk_at;
  std::size_t reach = window_start;
  for (int c = 0; c < x->chunks; ++c) {
    const std::size_t length = std::min(slice_length - static_cast<std::size_t>(c) * kChunkSize, kChunkSize);
    x->start[c] = at;
    x->end[c] = at + length;
    x->lowest[c] = at - kHistorySize + reach;
    at += length;
    reach = reach > length ? reach - length : 0;
  }
  x->state = ExpandState::header;
  x->chunk = 0;
  x->token_at = 0;
  x->payload_end = 0;
  x->out = chunk_at;
  x->error = ReadError::none;
}

void expand_at_hand(ChunkExpander* x, const std::uint8_t* tokens, std::size_t available) {
  assert(x != nullptr && available <= x->n && (tokens != nullptr || available == 0));
  for (;;) {
    switch (x->state) {
      case ExpandState::header: {
        if (x->chunk == x->chunks) {
          // Chunk records left over would restore more than the slice.
          if (x->token_at != x->n) fail(x, ReadError::size_mismatch);
          else x->state = ExpandState::done;
          return;
        }
        const std::size_t left = x->n - x->token_at;
        if (left < kChunkRecordHeader) return fail(x, ReadError::bad_chunk);
        if (available - x->token_at < kChunkRecordHeader) return;
        const std::uint8_t* record = tokens + x->token_at;
        const std::size_t m = load_u16(record);
        if (m == 0 || m - 1 > left - kChunkRecordHeader) return fail(x, ReadError::bad_chunk);
        const std::uint8_t flag = record[2];
        x->token_at += kChunkRecordHeader;
        x->payload_end = x->token_at + (m - 1);
        x->out = x->start[x->chunk];
        if (flag == kChunkStored) {
          if (m - 1 != x->end[x->chunk] - x->start[x->chunk]) {
            return fail(x, ReadError::size_mismatch);
          }
          x->state = ExpandState::stored;
        } else if (flag == kChunkMatched) {
          x->state = ExpandState::matched;
        } else {
          return fail(x, ReadError::bad_chunk);
        }
        continue;
      }
      case ExpandState::stored:
        if (available < x->payload_end) return;
        std::memcpy(x->window + x->out, tokens + x->token_at, x->payload_end - x->token_at);
        x->out = x->end[x->chunk];
        x->token_at = x->payload_end;
        ++x->chunk;
        x->state = ExpandState::header;
        continue;
      case ExpandState::matched:
        if (!expand_payload(x, tokens, available)) return;
        if (x->token_at < x->payload_end) return;  // waiting for more tokens
        if (x->out != x->end[x->chunk]) return fail(x, ReadError::size_mismatch);
        ++x->chunk;
        x->state = ExpandState::header;
        continue;
      case ExpandState::done:
      case ExpandState::failed:
        return;
    }
  }
}

}  // namespace pack::compress
