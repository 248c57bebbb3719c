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
// when the piece holds it), a coded record is decoded as its bits arrive, and its chunks are
// restored into the window while it is decoded (chunk_expander.h). A block's chunks are
// handed to the sink only once its whole record is read, so the sink sees the same calls
// however the input is cut, and memory stays at one window, one record and the decoding
// tables. Every length and distance is checked against the input, the record,
// the chunk and the window before it is used, every slice must restore exactly its length,
// and each state consumes input or output, so damaged input ends in an error and never in a
// read out of bounds or a loop.
#include "pack/compress/decode/stream_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "pack/compress/common/preset_window.h"
#include "pack/compress/common/stream_format.h"
#include "pack/compress/decode/chunk_expander.h"
#include "pack/compress/decode/token_decoder.h"

namespace pack::compress {

namespace {

// The window: 53212 bytes of history, then the slice being restored. Restored slices stay
// in the area behind the history until the next one would not fit; then the last 53212
// bytes move to its start. Copies of matches may write up to kCopySlack bytes past a
// chunk's end.
constexpr std::size_t kSlideChunks = 16;
constexpr std::size_t kAreaEnd = kHistorySize + kSlideChunks * kChunkSize;
constexpr std::size_t kWindowArea = kAreaEnd + kCopySlack;

// The largest fixed item gathered across pieces: a record header with its weights.
constexpr std::size_t kGatherSize = 8;

// A decoder's memory, allocated at once. The areas of a decoder that ends are kept for the
// next one, on any thread, so that reading many small streams allocates nothing and a
// thread that ends frees nothing while others run (unmapping memory interrupts every core
// the process runs on).
struct ReaderAreas {
  std::uint8_t window[kWindowArea];
  std::uint8_t tokens[kMaxTokenStream];
  CodedRecordReader record;
};

// The spare areas: at most as many as decoders were at work at once, up to kMaxSpareAreas.
constexpr std::size_t kMaxSpareAreas = 64;

struct SpareAreas {
  std::mutex lock;
  std::vector<std::unique_ptr<ReaderAreas>> areas;
};

SpareAreas& spare_areas() {
  static SpareAreas* const spares = new SpareAreas;  // never ended: threads may outlive exit
  return *spares;
}

std::unique_ptr<ReaderAreas> acquire_areas() {
  SpareAreas& spares = spare_areas();
  {
    const std::lock_guard<std::mutex> hold(spares.lock);
    if (!spares.areas.empty()) {
      std::unique_ptr<ReaderAreas> areas = std::move(spares.areas.back());
      spares.areas.pop_back();
      return areas;
    }
  }
  return std::unique_ptr<ReaderAreas>(new (std::nothrow) ReaderAreas);
}

void release_areas(std::unique_ptr<ReaderAreas> areas) {
  if (!areas) return;
  SpareAreas& spares = spare_areas();
  const std::lock_guard<std::mutex> hold(spares.lock);
  if (spares.areas.size() >= kMaxSpareAreas) return;
  try {
    if (spares.areas.capacity() == 0) spares.areas.reserve(kMaxSpareAreas);
    spares.areas.push_back(std::move(areas));
  } catch (const std::bad_alloc&) {
  }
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
  chunks,         // nothing: the slice's chunks restored, to go to the sink in order
  done,
};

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

  ChunkExpander expander{};     // the slice's chunks from its token stream
  int delivered = 0;             // chunks of the slice handed to the sink
  std::size_t chunk_at = 0;      // where the next chunk starts in the window's area
  std::size_t window_start = 0;  // lowest history position a match may copy from, counted
                                 // from the history's start (chunk_at - kHistorySize)

  DecodeStatus run(const std::uint8_t* piece, std::size_t length, bool input_ended,
                   std::size_t* used);
  const std::uint8_t* take(const std::uint8_t* piece, std::size_t length, std::size_t* at,
                           std::size_t count);
  void prime();
  void start_slice_tokens(std::size_t n);
  ReadError deliver_chunks();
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

// Makes room for the slice behind the history and starts restoring its chunks from a
// token stream of n bytes.
void StreamDecoder::State::start_slice_tokens(std::size_t n) {
  std::uint8_t* const window = areas->window;
  if (chunk_at + slice_left > kAreaEnd) {
    std::memmove(window, window + chunk_at - kHistorySize, kHistorySize);
    chunk_at = kHistorySize;
  }
  start_expansion(&expander, window, chunk_at, window_start, slice_left, n);
  delivered = 0;
}

// Hands the restored chunks to the sink, in order, and slides each into the history; then
// the expander's error, if it stopped at one.
ReadError StreamDecoder::State::deliver_chunks() {
  const ChunkExpander& x = expander;
  const int restored_chunks = x.state == ExpandState::done ? x.chunks : x.chunk;
  for (; delivered < restored_chunks; ++delivered) {
    const std::size_t length = x.end[delivered] - x.start[delivered];
    assert(x.start[delivered] == chunk_at);
    if (!sink(areas->window + chunk_at, length)) return ReadError::sink_failed;
    restored += length;
    chunk_at += length;
    window_start = window_start > length ? window_start - length : 0;
    slice_left -= length;
  }
  if (x.state == ExpandState::failed) return x.error;
  assert(x.state == ExpandState::done && slice_left == 0);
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
      case StreamState::raw_tokens: {
        const std::uint8_t* tokens = areas->tokens;
        if (raw_have == 0 && length - at >= raw_length) {
          tokens = piece + at;  // read in place
          at += raw_length;
        } else {
          const std::size_t k = std::min(raw_length - raw_have, length - at);
          if (k > 0) std::memcpy(areas->tokens + raw_have, piece + at, k);
          raw_have += k;
          at += k;
          if (raw_have < raw_length) break;
        }
        start_slice_tokens(raw_length);
        expand_at_hand(&expander, tokens, raw_length);
        state = StreamState::chunks;
        continue;
      }
      case StreamState::coded_header: {
        if ((p = take(piece, length, &at, kCodedHeaderSize - 2)) == nullptr) break;
        std::memcpy(record_header + 2, p, kCodedHeaderSize - 2);
        const ReadError e =
            start_coded_record(&areas->record, record_header, areas->tokens, kMaxTokenStream);
        if (e != ReadError::none) return finished(fail(e));
        // The record's tokens are restored while they are decoded.
        start_slice_tokens(areas->record.n);
        areas->record.expander = &expander;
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
        expand_at_hand(&expander, areas->tokens, areas->record.n);
        state = StreamState::chunks;
        continue;
      }
      case StreamState::chunks:
        if (const ReadError e = deliver_chunks(); e != ReadError::none) return finished(fail(e));
        state = StreamState::slice;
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
  // The caller's sink by reference: a wrapper of a reference allocates nothing.
  StreamDecoder decoder(expected_size, std::cref(sink));
  std::size_t used = 0;
  DecodeStatus status = decoder.feed(in, available, &used);
  if (status == DecodeStatus::needs_input) status = decoder.finish();
  if (status != DecodeStatus::done) return decoder.error();
  if (consumed != nullptr) *consumed = used;
  return ReadError::none;
}

}  // namespace pack::compress
