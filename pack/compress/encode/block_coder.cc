// The block coder: one slice of input becomes one block of the compressed stream.
//
// A slice (at most 24576 bytes) is cut into chunks of 12288 bytes, the last one shorter.
// Every chunk is copied behind the 53212 bytes of history in the window and coded by the
// string matcher; its chunk record carries the token bytes (flag 1) or, when those would be
// longer than the chunk, the chunk's own bytes (flag 0). Then the window slides by the chunk's
// length, so the chunk becomes the newest history, and the window start follows it down.
// The block's chunk records form its token stream, which the token coder writes as a
// token-stream record behind the signature "qZ19". A slice of 1 to 3 bytes (only ever the
// last) is stored as it is: there is nothing to gain, and the reader recognises it by the
// number of bytes that remain.
//
// The token coder keeps its per-symbol records on its own stack and writes straight into the
// output buffer, so a block needs no memory beyond the engine's areas and that stack.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "pack/compress/encode/compression_engine.h"
#include "pack/compress/encode/match_finder.h"
#include "pack/compress/common/preset_window.h"
#include "pack/compress/encode/token_coder.h"

namespace pack::compress {

namespace {

void put_u16(std::uint8_t* at, std::size_t value) {
  assert(value <= 0xFFFF);
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

void prime_window(CompressionEngine* engine) {
  assert(engine != nullptr && engine->window != nullptr);
  for (const WindowFill& fill : PRIMED_FILLS) {
    std::memset(engine->window + fill.start, fill.value, fill.length);
  }
  std::memcpy(engine->window + kPresetStart, PRESET_TEXT.data(), kPresetSize);
  engine->window_start = kPrimedWindowStart;
}

std::size_t code_chunk(CompressionEngine* engine, const std::uint8_t* chunk, std::size_t length,
                       std::uint8_t* record) {
  assert(engine != nullptr && chunk != nullptr && record != nullptr);
  assert(length >= 1 && length <= kChunkSize);

  std::memcpy(engine->window + kHistorySize, chunk, length);
  const std::size_t tokens = match_chunk(engine, length, record + kChunkRecordHeader);
  std::size_t payload = 0;
  if (tokens == kMatchFailed) {
    record[2] = kChunkStored;
    std::memcpy(record + kChunkRecordHeader, engine->window + kHistorySize, length);
    payload = length;
    engine->any_raw_chunk = true;
  } else {
    assert(tokens <= length + kMaxTokenGrowth);
    record[2] = kChunkMatched;
    payload = tokens;
  }
  put_u16(record, payload + 1);

  std::memmove(engine->window, engine->window + length, kHistorySize);
  engine->window_start = engine->window_start > length
                             ? static_cast<std::uint16_t>(engine->window_start - length)
                             : std::uint16_t{0};
  return kChunkRecordHeader + payload;
}

std::size_t code_block(CompressionEngine* engine, const std::uint8_t* slice, std::size_t length,
                       std::uint8_t* out) {
  assert(engine != nullptr && slice != nullptr && out != nullptr);
  assert(length >= 1 && length <= kSliceSize);

  if (length < kMinCodedSlice) {
    std::memcpy(out, slice, length);
    return length;
  }

  engine->any_raw_chunk = false;
  std::size_t n = 0;
  for (std::size_t offset = 0; offset < length; offset += kChunkSize) {
    const std::size_t chunk = std::min(kChunkSize, length - offset);
    n += code_chunk(engine, slice + offset, chunk, engine->tokens + n);
  }
  assert(n <= kMaxSliceTokens);

  std::memcpy(out, BLOCK_SIGNATURE, sizeof BLOCK_SIGNATURE);
  const std::size_t record =
      code_token_stream(engine->tokens, n, engine->any_raw_chunk, out + sizeof BLOCK_SIGNATURE);
  assert(record <= n + 4);
  return sizeof BLOCK_SIGNATURE + record;
}

}  // namespace pack::compress
