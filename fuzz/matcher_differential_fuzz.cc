// Fuzz target: the fast matcher and the reference matcher code the same chunks into the
// same chunk records.
//
// Input layout: byte 0 picks the chunk lengths (0: full chunks of 12288; otherwise each
// chunk is 1 + 48 times a byte of the input); byte 1 the history (below 128: the primed
// window; otherwise the input's bytes fill the history and the window start is
// (byte - 128) times 420); the rest is the input, repeated until it covers three chunks so
// that matches reach across chunks and far back into the window (at most 24 chunks). An
// input whose length is a multiple of 3 has the fast matcher renumber its positions before
// every chunk. Any difference aborts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pack/compress/encode/compression_engine.h"
#include "pack/compress/encode/match_finder_fast.h"

namespace {

using namespace pack::compress;

constexpr std::size_t kMostChunks = 24;

void* plain_allocate(std::size_t size, std::uint16_t*) { return std::malloc(size); }
void plain_free(void* block) { std::free(block); }

struct Engines {
  CompressionEngine reference{};
  CompressionEngine fast{};
  bool ready = false;
};

Engines& engines() {
  static Engines e;
  if (!e.ready) {
    if (allocate_engine_areas(&e.reference) != 0 || allocate_engine_areas(&e.fast) != 0 ||
        attach_fast_matcher(&e.fast, plain_allocate, plain_free) != 0) {
      std::abort();
    }
    e.ready = true;
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Engines& e = engines();
  const std::uint8_t lengths = data[0];
  const std::uint8_t history_mode = data[1];
  const std::uint8_t* body = data + 2;
  const std::size_t body_size = size - 2;

  std::vector<std::uint8_t> input(std::max<std::size_t>(body_size, 3 * kChunkSize));
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = body[i % body_size];

  // Both start from the primed window, or from a history of input bytes with any window
  // start; the bytes below the window start are spoiled differently, as they must not count.
  for (CompressionEngine* engine : {&e.reference, &e.fast}) {
    prime_window(engine);
    if (history_mode >= 128) {
      for (std::size_t i = 0; i < kHistorySize; ++i) engine->window[i] = body[i % body_size];
      engine->window_start = static_cast<std::uint16_t>(
          std::min<std::size_t>((history_mode - 128u) * 420u, kHistorySize));
    }
    std::memset(engine->window, engine == &e.fast ? 0x5A : 0xA5, engine->window_start);
  }
  reset_fast_matcher(&e.fast);
  set_fast_matcher_renumber_at(&e.fast, size % 3 == 0 ? 1u : kRenumberAt);

  std::vector<std::uint8_t> a(kMaxChunkRecord);
  std::vector<std::uint8_t> b(kMaxChunkRecord);
  std::size_t chunk = 0;
  // The reference rebuilds its tables for every chunk: a few dozen chunks keep runs quick.
  for (std::size_t at = 0; at < input.size() && chunk < kMostChunks; ++chunk) {
    std::size_t length = kChunkSize;
    if (lengths != 0) length = 1 + body[chunk % body_size] * 48u;
    length = std::min({length, kChunkSize, input.size() - at});
    const std::size_t na = code_chunk(&e.reference, input.data() + at, length, a.data());
    const std::size_t nb = code_chunk(&e.fast, input.data() + at, length, b.data());
    if (na != nb || std::memcmp(a.data(), b.data(), na) != 0) std::abort();
    at += length;
  }
  return 0;
}
