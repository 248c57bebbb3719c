// The reader of compressed streams: restores the bytes that a compressed stream encodes.
//
// It is written from the stream's layout (common/stream_format.h), not from the writer, and
// shares with it only that layout and the preset of the primed window. A stream is the header 80 60 00 00 and one block per slice of
// 24576 bytes of output (the last slice holds the rest). The reader knows how many bytes the
// stream encodes, so it knows every slice's length before it reads the slice: 1 to 3 bytes
// are a raw block; anything longer is "qZ19" and a token-stream record. A record in raw form
// is FF FF, u16 n and the n bytes of the token stream; a record in coded form is decoded by
// the token decoder into the same n bytes. The token stream is the slice's chunk records,
// one per 12288 bytes: u16 m, a flag, and m - 1 bytes of payload, either the chunk's bytes
// (flag 0) or its match tokens (flag 1), expanded against a window of its own that starts
// primed like the writer's and slides by every chunk. The window's area holds many chunks
// behind the history, so that the history is moved down only once per 16 chunks, and a
// thread reuses its areas from stream to stream.
//
// The reader is a state machine over the input; every state names what it waits for. Every
// length and distance is checked against the input, the record, the chunk and the window
// before it is used, every slice must restore exactly its length, and each state consumes
// input or output, so damaged input ends in an error and never in a read out of bounds or a
// loop.
#include "pack/compress/decode/stream_reader.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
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

enum class ReaderState : std::uint8_t {
  stream_header,  // the 4 header bytes
  slice,          // the start of the next slice's block, or the end
  raw_block,      // the 1 to 3 bytes of a last short slice
  signature,      // "qZ19"
  record,         // a token-stream record
  chunk,          // the next chunk record of the token stream, or the block's end
  done,
};

struct StreamReader {
  const std::uint8_t* in;
  std::size_t available;
  std::size_t pos;            // next input byte
  std::uint64_t remaining;    // bytes still to restore after the current slice
  std::size_t slice_left;     // bytes of the current slice still to restore
  const std::uint8_t* tokens; // the current token stream
  std::size_t token_count;
  std::size_t token_pos;
  std::uint8_t* window;       // kWindowArea bytes
  std::size_t chunk_at;       // where the chunk being restored starts in the window's area
  std::size_t window_start;   // lowest history position a match may copy from, counted
                              // from the history's start (chunk_at - kHistorySize)
  std::uint8_t* decoded;      // kMaxTokenStream bytes for coded records
  const SinkCallback* sink;
};

std::size_t load_u16(const std::uint8_t* p) { return p[0] | (std::size_t{p[1]} << 8); }

bool have(const StreamReader& r, std::size_t count) { return r.available - r.pos >= count; }

void prime(StreamReader* r) {
  std::memset(r->window, 0, kHistorySize + kChunkSize);
  for (const WindowFill& fill : PRIMED_FILLS) {
    std::memset(r->window + fill.start, fill.value, fill.length);
  }
  std::memcpy(r->window + kPresetStart, PRESET_TEXT.data(), kPresetSize);
  r->window_start = kPrimedWindowStart;
  r->chunk_at = kHistorySize;
}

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
    for (std::size_t k = 0; k < match; k += 16) std::memcpy(to + k, from + k, 16);
  } else if (distance >= 8) {
    for (std::size_t k = 0; k < match; k += 8) std::memcpy(to + k, from + k, 8);
  } else if (distance == 1) {
    std::memset(to, *from, match);
  } else {
    for (std::size_t k = 0; k < match; ++k) to[k] = from[k];
  }
}

// Expands the match tokens of one chunk into the window at chunk_at, length bytes.
ReadError expand_tokens(StreamReader* r, const std::uint8_t* t, std::size_t size,
                        std::size_t length) {
  std::uint8_t* w = r->window;
  const std::size_t start = r->chunk_at;
  const std::size_t end = start + length;
  // The lowest position a match may copy from.
  const std::size_t lowest = start - kHistorySize + r->window_start;
  std::size_t out = start;
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t b = t[i];
    if (b != kEscapeByte) {
      // Literal bytes up to the next escape, 8 at a time while they fit.
      if constexpr (std::endian::native == std::endian::little) {
        if (size - i >= 8 && end - out >= 8) {
          std::memcpy(w + out, t + i, 8);
          const std::size_t k = first_escape(t + i);
          i += k;
          out += k;
          continue;
        }
      }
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
ReadError read_chunk(StreamReader* r) {
  const std::size_t length = r->slice_left < kChunkSize ? r->slice_left : kChunkSize;
  const std::size_t left = r->token_count - r->token_pos;
  if (left < kChunkRecordHeader) return ReadError::bad_chunk;
  const std::uint8_t* record = r->tokens + r->token_pos;
  const std::size_t m = load_u16(record);
  if (m == 0 || m - 1 > left - kChunkRecordHeader) return ReadError::bad_chunk;
  const std::size_t payload = m - 1;
  const std::uint8_t flag = record[2];
  if (r->chunk_at + kChunkSize > kAreaEnd) {
    std::memmove(r->window, r->window + r->chunk_at - kHistorySize, kHistorySize);
    r->chunk_at = kHistorySize;
  }
  if (flag == kChunkStored) {
    if (payload != length) return ReadError::size_mismatch;
    std::memcpy(r->window + r->chunk_at, record + kChunkRecordHeader, length);
  } else if (flag == kChunkMatched) {
    const ReadError error = expand_tokens(r, record + kChunkRecordHeader, payload, length);
    if (error != ReadError::none) return error;
  } else {
    return ReadError::bad_chunk;
  }
  r->token_pos += kChunkRecordHeader + payload;
  if (!(*r->sink)(r->window + r->chunk_at, length)) return ReadError::sink_failed;
  r->chunk_at += length;
  r->window_start = r->window_start > length ? r->window_start - length : 0;
  r->slice_left -= length;
  return ReadError::none;
}

ReadError read_record(StreamReader* r) {
  if (!have(*r, 2)) return ReadError::truncated;
  const std::uint8_t* at = r->in + r->pos;
  if (load_u16(at) == kRawFormMark) {
    if (!have(*r, 4)) return ReadError::truncated;
    const std::size_t n = load_u16(at + 2);
    if (n > kMaxTokenStream) return ReadError::bad_record;
    if (!have(*r, 4 + n)) return ReadError::truncated;
    r->tokens = at + 4;
    r->token_count = n;
    r->pos += 4 + n;
  } else {
    std::size_t n = 0;
    std::size_t consumed = 0;
    const ReadError error = decode_coded_record(at, r->available - r->pos, r->decoded,
                                                kMaxTokenStream, &n, &consumed);
    if (error != ReadError::none) return error;
    if (n > kMaxTokenStream || consumed == 0 || !have(*r, consumed)) {
      return ReadError::bad_record;
    }
    r->tokens = r->decoded;
    r->token_count = n;
    r->pos += consumed;
  }
  r->token_pos = 0;
  return ReadError::none;
}

// The window's area and the buffer of decoded records. A thread keeps one pair for all
// its streams; busy while a stream is read with them.
struct ReaderAreas {
  std::unique_ptr<std::uint8_t[]> window;   // kWindowArea bytes
  std::unique_ptr<std::uint8_t[]> decoded;  // kMaxTokenStream bytes
  bool busy = false;
};

class BusyMark {
 public:
  explicit BusyMark(ReaderAreas* areas) : areas_(areas) { areas_->busy = true; }
  ~BusyMark() { areas_->busy = false; }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;

 private:
  ReaderAreas* areas_;
};

// Runs the state machine to the end of the stream or the first error.
ReadError run(StreamReader* r) {
  ReaderState state = ReaderState::stream_header;
  while (state != ReaderState::done) {
    switch (state) {
      case ReaderState::stream_header:
        if (!have(*r, sizeof STREAM_HEADER)) return ReadError::truncated;
        if (std::memcmp(r->in, STREAM_HEADER, sizeof STREAM_HEADER) != 0) {
          return ReadError::bad_stream_header;
        }
        r->pos = sizeof STREAM_HEADER;
        state = ReaderState::slice;
        break;
      case ReaderState::slice:
        if (r->remaining == 0) {
          state = ReaderState::done;
          break;
        }
        r->slice_left = r->remaining < kSliceSize ? static_cast<std::size_t>(r->remaining) : kSliceSize;
        r->remaining -= r->slice_left;
        state = r->slice_left < kMinCodedSlice ? ReaderState::raw_block
                                                    : ReaderState::signature;
        break;
      case ReaderState::raw_block:
        if (!have(*r, r->slice_left)) return ReadError::truncated;
        if (!(*r->sink)(r->in + r->pos, r->slice_left)) return ReadError::sink_failed;
        r->pos += r->slice_left;
        r->slice_left = 0;
        state = ReaderState::slice;
        break;
      case ReaderState::signature:
        if (!have(*r, sizeof BLOCK_SIGNATURE)) return ReadError::truncated;
        if (std::memcmp(r->in + r->pos, BLOCK_SIGNATURE, sizeof BLOCK_SIGNATURE) != 0) {
          return ReadError::bad_block;
        }
        r->pos += sizeof BLOCK_SIGNATURE;
        state = ReaderState::record;
        break;
      case ReaderState::record: {
        const ReadError error = read_record(r);
        if (error != ReadError::none) return error;
        state = ReaderState::chunk;
        break;
      }
      case ReaderState::chunk:
        if (r->slice_left == 0) {
          // Chunk records left over would restore more than the slice.
          if (r->token_pos != r->token_count) return ReadError::size_mismatch;
          state = ReaderState::slice;
          break;
        }
        if (const ReadError error = read_chunk(r); error != ReadError::none) return error;
        break;
      case ReaderState::done:
        break;
    }
  }
  return ReadError::none;
}

}  // namespace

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
  static const std::uint8_t kNothing = 0;
  // The thread's areas, unless a sink of this thread is reading a stream of its own.
  thread_local ReaderAreas reused;
  ReaderAreas own;
  ReaderAreas* areas = reused.busy ? &own : &reused;
  if (!areas->window) {
    areas->window.reset(new (std::nothrow) std::uint8_t[kWindowArea]);
    areas->decoded.reset(new (std::nothrow) std::uint8_t[kMaxTokenStream]);
  }
  if (!areas->window || !areas->decoded) {
    areas->window.reset();
    areas->decoded.reset();
    return ReadError::no_memory;
  }
  const BusyMark mark(areas);
  std::uint8_t* const window = areas->window.get();
  std::uint8_t* const decoded = areas->decoded.get();

  StreamReader reader{};
  reader.in = in != nullptr ? in : &kNothing;
  reader.available = available;
  reader.remaining = expected_size;
  reader.window = window;
  reader.decoded = decoded;
  reader.sink = &sink;
  prime(&reader);

  const ReadError error = run(&reader);
  if (error == ReadError::none && consumed != nullptr) *consumed = reader.pos;
  return error;
}

}  // namespace pack::compress
