// The reader of compressed streams: restores the bytes that a compressed stream encodes.
//
// It is written from the stream's layout (common/stream_format.h), not from the writer, and
// shares with it only that layout and the preset of the primed window. A stream is the
// header 80 60 00 00 and one block per slice of 24576 bytes of output (the last slice holds
// the rest). The reader knows how many bytes the stream encodes, so it knows every slice's
// length before it reads the slice: 1 to 3 bytes are a raw block; anything longer is "qZ19"
// and a token-stream record. A record in raw form is FF FF, u16 n and the n bytes of the
// token stream; a record in coded form is decoded by the token decoder into the same n
// bytes. The token stream is the slice's chunk records, one per 12288 bytes: u16 m, a flag,
// and m - 1 bytes of payload, either the chunk's bytes (flag 0) or its match tokens (flag 1),
// expanded against a window of its own that starts primed like the writer's and slides by
// every chunk. The window's area holds many chunks behind the history, so that the history
// is moved down only once per 16 chunks.
//
// The reader is a state machine over pieces of input; every state names what it waits for.
// Small fixed items (the header, the signature, record headers) are gathered into a few
// bytes when a piece ends inside them; a raw-form record is gathered whole (or read in place
// when the piece holds it), a coded record is decoded as its bits arrive. A block's chunks
// are restored and handed to the sink only once its whole record is read, so the sink sees
// the same calls however the input is cut, and memory stays at one window, one record and
// the decoding tables. Every length and distance is checked against the input, the record,
// the chunk and the window before it is used, every slice must restore exactly its length,
// and each state consumes input or output, so damaged input ends in an error and never in a
// read out of bounds or a loop.
#include "pack/compress/decode/stream_reader.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>

#include "pack/compress/common/preset_window.h"
#include "pack/compress/common/stream_format.h"
#include "pack/compress/decode/token_decoder.h"

namespace pack::compress {

namespace {

// The window: 53212 bytes of history, then the chunk being restored. Restored chunks stay
// in the area behind the history until it is full; then the last 53212 bytes move to its
// start. Copies of matches may write up to kCopySlack bytes past a chunk's end.
constexpr std::size_t kSlideChunks = 16;
constexpr std::size_t kAreaEnd = kHistorySize + kSlideChunks * kChunkSize;
constexpr std::size_t kCopySlack = 16;
constexpr std::size_t kWindowArea = kAreaEnd + kCopySlack;

// The largest fixed item gathered across pieces: a record header with its weights.
constexpr std::size_t kGatherSize = 8;

// A decoder's memory, allocated at once. A thread keeps the areas of its last decoder for
// the next one, so that reading many small streams allocates nothing.
struct ReaderAreas {
  std::uint8_t window[kWindowArea];
  std::uint8_t tokens[kMaxTokenStream];
  CodedRecordReader record;
};

thread_local std::unique_ptr<ReaderAreas> spare_areas;

std::unique_ptr<ReaderAreas> acquire_areas() {
  if (spare_areas) return std::move(spare_areas);
  return std::unique_ptr<ReaderAreas>(new (std::nothrow) ReaderAreas());
}

void release_areas(std::unique_ptr<ReaderAreas> areas) {
  if (areas && !spare_areas) spare_areas = std::move(areas);
}

std::size_t load_u16(const std::uint8_t* p) { return p[0] | (std::size_t{p[1]} << 8); }

// What the reader waits for.
enum class StreamState : std::uint8_t {
  stream_header,  // the 4 header bytes
  slice,          // nothing: the next slice's length, or the end of the stream
  raw_block,      // the 1 to 3 bytes of a short last slice
  signature,      // "qZ19"
  record_form,    // the first u16 of a token-stream record: FF FF (raw form) or n
  raw_length,     // the u16 n of a record in raw form
  raw_tokens,     // the n bytes of a record in raw form
  coded_header,   // the four context weights of a record in coded form
  coded_bits,     // the bit stream of a record in coded form
  chunk,          // nothing: the next chunk record of the token stream, or the block's end
  done,
};

// What the code byte after an escape makes of the token, read as 8 bytes x from the escape
// on (little-endian): the token's size, and where its distance and length come from.
enum class TokenKind : std::uint8_t { match, escaped_literal, invalid };
struct TokenCode {
  TokenKind kind;
  std::uint8_t size;            // escape, code byte and operands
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
      c = {TokenKind::match, 3, 16, 0xFF, static_cast<std::uint16_t>(kMinMatch + e), false};
    } else if (e == kEscapedLiteral) {
      c = {TokenKind::escaped_literal, 2, 0, 0, 0, false};
    } else if (e < kLongMatchCode) {
      c = {TokenKind::match, 4, 16, 0xFFFF,
           static_cast<std::uint16_t>(kMinMatch + (e - kFarMatchBase)), false};
    } else if (e == kLongMatchCode) {
      c = {TokenKind::match, 5, 24, 0xFFFF, static_cast<std::uint16_t>(kMinLongMatch), true};
    } else {
      c = {TokenKind::invalid, 0, 0, 0, 0, false};
    }
  }
  return t;
}
constexpr TokenCodes TOKEN_CODE_TABLE = make_token_codes();
constexpr const TokenCode* TOKEN_CODES = TOKEN_CODE_TABLE.code;

// The first byte of an 8-byte group that is the escape, or 8 when none is.
inline std::size_t first_escape(const std::uint8_t* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  const std::uint64_t y = x ^ (kOnes * kEscapeByte);
  // A byte of y is 0 where x holds the escape; the lowest flagged byte is exact.
  const std::uint64_t zero = (y - kOnes) & ~y & (kOnes << 7);
  if (zero == 0) return 8;
  return static_cast<std::size_t>(std::countr_zero(zero)) / 8;
}

// Copies a match of match bytes from distance bytes back (1 <= distance) to w[out ..];
// may write up to kCopySlack - 1 bytes past its end. A source close behind the copy is
// taken in steps no longer than its distance.
inline void copy_match(std::uint8_t* w, std::size_t out, std::size_t distance, std::size_t match) {
  std::uint8_t* to = w + out;
  const std::uint8_t* from = to - distance;
  if (distance >= 16) {
    // Most matches are 16 bytes or fewer: one step.
    std::memcpy(to, from, 16);
    for (std::size_t k = 16; k < match; k += 16) std::memcpy(to + k, from + k, 16);
  } else if (distance >= 8) {
    for (std::size_t k = 0; k < match; k += 8) std::memcpy(to + k, from + k, 8);
  } else if (distance == 1) {
    std::memset(to, *from, match);
  } else {
    for (std::size_t k = 0; k < match; ++k) to[k] = from[k];
  }
}

}  // namespace

struct StreamDecoder::State {
  SinkCallback sink;
  std::unique_ptr<ReaderAreas> areas;
  DecodeStatus status = DecodeStatus::needs_input;
  ReadError error = ReadError::none;
  StreamState state = StreamState::stream_header;
  std::uint64_t consumed = 0;
  std::uint64_t restored = 0;
  std::uint64_t remaining = 0;   // bytes to restore after the current slice
  std::size_t slice_left = 0;    // bytes of the current slice still to restore

  std::uint8_t gathered[kGatherSize] = {};
  std::size_t gathered_length = 0;
  std::uint8_t record_header[kCodedHeaderSize] = {};
  std::size_t raw_length = 0;    // n of a raw-form record
  std::size_t raw_have = 0;      // its bytes gathered so far

  const std::uint8_t* tokens = nullptr;  // the current token stream
  std::size_t token_count = 0;
  std::size_t token_pos = 0;
  std::size_t chunk_at = 0;      // where the chunk being restored starts in the window's area
  std::size_t window_start = 0;  // lowest history position a match may copy from, counted
                                 // from the history's start (chunk_at - kHistorySize)

  DecodeStatus run(const std::uint8_t* piece, std::size_t length, bool input_ended,
                   std::size_t* used);
  const std::uint8_t* take(const std::uint8_t* piece, std::size_t length, std::size_t* at,
                           std::size_t count);
  void prime();
  ReadError expand_tokens(const std::uint8_t* t, std::size_t size, std::size_t length);
  ReadError read_chunk();
  DecodeStatus fail(ReadError e) {
    error = e;
    status = DecodeStatus::failed;
    return status;
  }
};

void StreamDecoder::State::prime() {
  std::uint8_t* const window = areas->window;
  std::memset(window, 0, kHistorySize + kChunkSize);
  for (const WindowFill& fill : PRIMED_FILLS) {
    std::memset(window + fill.start, fill.value, fill.length);
  }
  std::memcpy(window + kPresetStart, PRESET_TEXT.data(), kPresetSize);
  window_start = kPrimedWindowStart;
  chunk_at = kHistorySize;
}

// The count bytes of a fixed item: in place when the piece holds them all, otherwise
// gathered across pieces. nullptr while the item is incomplete (the piece is then used up).
const std::uint8_t* StreamDecoder::State::take(const std::uint8_t* piece, std::size_t length,
                                               std::size_t* at, std::size_t count) {
  assert(count <= kGatherSize && gathered_length < count);
  if (gathered_length == 0 && length - *at >= count) {
    const std::uint8_t* p = piece + *at;
    *at += count;
    return p;
  }
  const std::size_t k = std::min(count - gathered_length, length - *at);
  if (k > 0) std::memcpy(gathered + gathered_length, piece + *at, k);
  gathered_length += k;
  *at += k;
  if (gathered_length < count) return nullptr;
  gathered_length = 0;
  return gathered;
}

// Expands the match tokens of one chunk into the window at chunk_at, length bytes.
//
// While 8 token bytes remain, a token is read with one 8-byte load and a table entry for its
// code byte, and literal bytes are copied 8 at a time up to the next escape. The last bytes
// are read one at a time with a check before each.
ReadError StreamDecoder::State::expand_tokens(const std::uint8_t* t, std::size_t size,
                                              std::size_t length) {
  std::uint8_t* w = areas->window;
  const std::size_t start = chunk_at;
  const std::size_t end = start + length;
  // The lowest position a match may copy from.
  const std::size_t lowest = start - kHistorySize + window_start;
  std::size_t out = start;
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    while (size - i >= 8) {
      std::uint64_t x;
      std::memcpy(&x, t + i, sizeof x);
      if (static_cast<std::uint8_t>(x) != kEscapeByte) {
        if (end - out < 8) break;
        // Literal bytes up to the next escape.
        std::memcpy(w + out, &x, sizeof x);
        const std::size_t k = first_escape(t + i);
        i += k;
        out += k;
        continue;
      }
      const TokenCode& code = TOKEN_CODES[(x >> 8) & 0xFF];
      if (code.kind == TokenKind::escaped_literal) {
        if (out == end) return ReadError::size_mismatch;
        w[out++] = kEscapeByte;
        i += 2;
        continue;
      }
      if (code.kind == TokenKind::invalid) return ReadError::bad_token;
      const std::size_t d = static_cast<std::size_t>(x >> code.distance_shift) & code.distance_mask;
      const std::size_t match = code.length + (code.length_byte ? (x >> 16) & 0xFF : 0);
      i += code.size;
      const std::size_t distance = d + 1;
      if (distance > kMaxDistance || distance > out - lowest) return ReadError::bad_token;
      if (match > end - out) return ReadError::size_mismatch;
      copy_match(w, out, distance, match);
      out += match;
    }
  }
  while (i < size) {
    const std::uint8_t b = t[i];
    if (b != kEscapeByte) {
      if (out == end) return ReadError::size_mismatch;
      w[out++] = b;
      ++i;
      continue;
    }
    ++i;
    if (i == size) return ReadError::bad_token;
    const std::uint8_t code = t[i++];
    std::size_t match = 0;
    std::size_t d = 0;
    if (code == kEscapedLiteral) {
      if (out == end) return ReadError::size_mismatch;
      w[out++] = kEscapeByte;
      continue;
    }
    if (code < kFarMatchBase) {
      if (size - i < 1) return ReadError::bad_token;
      match = kMinMatch + code;
      d = t[i];
      i += 1;
    } else if (code < kLongMatchCode) {
      if (size - i < 2) return ReadError::bad_token;
      match = kMinMatch + (code - kFarMatchBase);
      d = load_u16(t + i);
      i += 2;
    } else if (code == kLongMatchCode) {
      if (size - i < 3) return ReadError::bad_token;
      match = kMinLongMatch + t[i];
      d = load_u16(t + i + 1);
      i += 3;
    } else {
      return ReadError::bad_token;
    }
    const std::size_t distance = d + 1;
    if (distance > kMaxDistance || distance > out - lowest) return ReadError::bad_token;
    if (match > end - out) return ReadError::size_mismatch;
    copy_match(w, out, distance, match);
    out += match;
  }
  return out == end ? ReadError::none : ReadError::size_mismatch;
}

// Reads the next chunk record of the token stream into the window, hands the chunk to the
// sink and slides it into the history.
ReadError StreamDecoder::State::read_chunk() {
  const std::size_t length = std::min(slice_left, kChunkSize);
  const std::size_t left = token_count - token_pos;
  if (left < kChunkRecordHeader) return ReadError::bad_chunk;
  const std::uint8_t* record = tokens + token_pos;
  const std::size_t m = load_u16(record);
  if (m == 0 || m - 1 > left - kChunkRecordHeader) return ReadError::bad_chunk;
  const std::size_t payload = m - 1;
  const std::uint8_t flag = record[2];
  std::uint8_t* const window = areas->window;
  if (chunk_at + kChunkSize > kAreaEnd) {
    std::memmove(window, window + chunk_at - kHistorySize, kHistorySize);
    chunk_at = kHistorySize;
  }
  if (flag == kChunkStored) {
    if (payload != length) return ReadError::size_mismatch;
    std::memcpy(window + chunk_at, record + kChunkRecordHeader, length);
  } else if (flag == kChunkMatched) {
    const ReadError e = expand_tokens(record + kChunkRecordHeader, payload, length);
    if (e != ReadError::none) return e;
  } else {
    return ReadError::bad_chunk;
  }
  token_pos += kChunkRecordHeader + payload;
  if (!sink(window + chunk_at, length)) return ReadError::sink_failed;
  restored += length;
  chunk_at += length;
  window_start = window_start > length ? window_start - length : 0;
  slice_left -= length;
  return ReadError::none;
}

// Runs the state machine over piece[0 .. length) until the stream is done, fails or needs
// input past the piece.
DecodeStatus StreamDecoder::State::run(const std::uint8_t* piece, std::size_t length,
                                       bool input_ended, std::size_t* used) {
  std::size_t at = 0;
  const auto finished = [&](DecodeStatus s) {
    consumed += at;
    *used = at;
    return s;
  };
  for (;;) {
    const std::uint8_t* p = nullptr;
    switch (state) {
      case StreamState::stream_header:
        if ((p = take(piece, length, &at, sizeof STREAM_HEADER)) == nullptr) break;
        if (std::memcmp(p, STREAM_HEADER, sizeof STREAM_HEADER) != 0) {
          return finished(fail(ReadError::bad_stream_header));
        }
        state = StreamState::slice;
        continue;
      case StreamState::slice:
        if (remaining == 0) {
          state = StreamState::done;
          status = DecodeStatus::done;
          return finished(status);
        }
        slice_left = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kSliceSize));
        remaining -= slice_left;
        state = slice_left < kMinCodedSlice ? StreamState::raw_block : StreamState::signature;
        continue;
      case StreamState::raw_block:
        if ((p = take(piece, length, &at, slice_left)) == nullptr) break;
        if (!sink(p, slice_left)) return finished(fail(ReadError::sink_failed));
        restored += slice_left;
        slice_left = 0;
        state = StreamState::slice;
        continue;
      case StreamState::signature:
        if ((p = take(piece, length, &at, sizeof BLOCK_SIGNATURE)) == nullptr) break;
        if (std::memcmp(p, BLOCK_SIGNATURE, sizeof BLOCK_SIGNATURE) != 0) {
          return finished(fail(ReadError::bad_block));
        }
        state = StreamState::record_form;
        continue;
      case StreamState::record_form:
        if ((p = take(piece, length, &at, 2)) == nullptr) break;
        std::memcpy(record_header, p, 2);
        state = load_u16(p) == kRawFormMark ? StreamState::raw_length : StreamState::coded_header;
        continue;
      case StreamState::raw_length:
        if ((p = take(piece, length, &at, 2)) == nullptr) break;
        raw_length = load_u16(p);
        if (raw_length > kMaxTokenStream) return finished(fail(ReadError::bad_record));
        raw_have = 0;
        state = StreamState::raw_tokens;
        continue;
      case StreamState::raw_tokens:
        if (raw_have == 0 && length - at >= raw_length) {
          tokens = piece + at;
          at += raw_length;
        } else {
          const std::size_t k = std::min(raw_length - raw_have, length - at);
          if (k > 0) std::memcpy(areas->tokens + raw_have, piece + at, k);
          raw_have += k;
          at += k;
          if (raw_have < raw_length) break;
          tokens = areas->tokens;
        }
        token_count = raw_length;
        token_pos = 0;
        state = StreamState::chunk;
        continue;
      case StreamState::coded_header: {
        if ((p = take(piece, length, &at, kCodedHeaderSize - 2)) == nullptr) break;
        std::memcpy(record_header + 2, p, kCodedHeaderSize - 2);
        const ReadError e =
            start_coded_record(&areas->record, record_header, areas->tokens, kMaxTokenStream);
        if (e != ReadError::none) return finished(fail(e));
        state = StreamState::coded_bits;
        continue;
      }
      case StreamState::coded_bits: {
        std::size_t taken = 0;
        ReadError e = ReadError::none;
        const RecordProgress progress = continue_coded_record(
            &areas->record, piece + at, length - at, input_ended, &taken, &e);
        at += taken;
        if (progress == RecordProgress::failed) return finished(fail(e));
        if (progress == RecordProgress::needs_input) break;
        tokens = areas->tokens;
        token_count = areas->record.n;
        token_pos = 0;
        state = StreamState::chunk;
        continue;
      }
      case StreamState::chunk:
        if (slice_left == 0) {
          // Chunk records left over would restore more than the slice.
          if (token_pos != token_count) return finished(fail(ReadError::size_mismatch));
          state = StreamState::slice;
          continue;
        }
        if (const ReadError e = read_chunk(); e != ReadError::none) return finished(fail(e));
        continue;
      case StreamState::done:
        return finished(status);
    }
    // The piece is used up inside an item.
    assert(at == length);
    if (input_ended) return finished(fail(ReadError::truncated));
    return finished(DecodeStatus::needs_input);
  }
}

StreamDecoder::StreamDecoder(std::uint64_t expected_size, SinkCallback sink)
    : state_(new (std::nothrow) State) {
  assert(sink);
  if (!state_) return;
  state_->sink = std::move(sink);
  state_->remaining = expected_size;
  state_->areas = acquire_areas();
  if (!state_->areas) {
    state_->fail(ReadError::no_memory);
    return;
  }
  state_->prime();
}

StreamDecoder::~StreamDecoder() {
  if (state_) release_areas(std::move(state_->areas));
}

DecodeStatus StreamDecoder::feed(const std::uint8_t* piece, std::size_t length,
                                 std::size_t* used) {
  assert(piece != nullptr || length == 0);
  std::size_t ignored = 0;
  if (used == nullptr) used = &ignored;
  *used = 0;
  if (!state_) return DecodeStatus::failed;
  if (state_->status != DecodeStatus::needs_input) return state_->status;
  static const std::uint8_t kNothing = 0;
  return state_->run(piece != nullptr ? piece : &kNothing, length, false, used);
}

DecodeStatus StreamDecoder::finish() {
  if (!state_) return DecodeStatus::failed;
  if (state_->status != DecodeStatus::needs_input) return state_->status;
  static const std::uint8_t kNothing = 0;
  std::size_t used = 0;
  return state_->run(&kNothing, 0, true, &used);
}

DecodeStatus StreamDecoder::status() const {
  return state_ ? state_->status : DecodeStatus::failed;
}

ReadError StreamDecoder::error() const { return state_ ? state_->error : ReadError::no_memory; }

std::uint64_t StreamDecoder::consumed() const { return state_ ? state_->consumed : 0; }

std::uint64_t StreamDecoder::restored() const { return state_ ? state_->restored : 0; }

std::size_t StreamDecoder::memory_size() { return sizeof(State) + sizeof(ReaderAreas); }

const char* describe(ReadError error) {
  switch (error) {
    case ReadError::none: return "no error";
    case ReadError::truncated: return "the compressed stream ends too early";
    case ReadError::bad_stream_header: return "the compressed stream has no valid header";
    case ReadError::bad_block: return "a block of the compressed stream has no valid signature";
    case ReadError::bad_record: return "a token-stream record cannot be decoded";
    case ReadError::bad_chunk: return "a chunk record has a wrong length or flag";
    case ReadError::bad_token: return "a match token is invalid or reaches outside the window";
    case ReadError::size_mismatch: return "a block restores a wrong number of bytes";
    case ReadError::sink_failed: return "the restored bytes could not be taken";
    case ReadError::no_memory: return "not enough memory to read the compressed stream";
  }
  return "unknown error";
}

ReadError read_stream(const std::uint8_t* in, std::size_t available, std::uint64_t expected_size,
                      const SinkCallback& sink, std::size_t* consumed) {
  assert(in != nullptr || available == 0);
  assert(sink);
  if (consumed != nullptr) *consumed = 0;
  StreamDecoder decoder(expected_size, sink);
  std::size_t used = 0;
  DecodeStatus status = decoder.feed(in, available, &used);
  if (status == DecodeStatus::needs_input) status = decoder.finish();
  if (status != DecodeStatus::done) return decoder.error();
  if (consumed != nullptr) *consumed = used;
  return ReadError::none;
}

}  // namespace pack::compress
