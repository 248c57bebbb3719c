// Micro-benchmarks of the engine's stages: the fast and the reference string matcher over
// the chunks of a text and of a four-letter alphabet, the token coder on a block's token
// stream, and the reader on a whole stream. Bytes per second are input bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "pack/compress/encode/compression_engine.h"
#include "pack/compress/encode/compression_stream.h"
#include "pack/compress/encode/match_finder.h"
#include "pack/compress/encode/match_finder_fast.h"
#include "pack/compress/decode/stream_reader.h"
#include "pack/compress/encode/token_coder.h"

namespace {

using namespace pack::compress;
using Bytes = std::vector<std::uint8_t>;

// Words of a small vocabulary with blanks and line ends: text with real repeats.
Bytes text(std::size_t size) {
  static const char* const WORDS[] = {"stream", "block", "chunk", "window", "match", "token",
                                      "the", "of", "a", "reader", "engine", "Memory", "File",
                                      "return", "int", "(void)", "packs", "into", "members"};
  std::mt19937 rng(1);
  Bytes out;
  while (out.size() < size) {
    const char* w = WORDS[rng() % std::size(WORDS)];
    out.insert(out.end(), w, w + std::strlen(w));
    out.push_back(rng() % 12 == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

Bytes letters(std::size_t size, unsigned count) {
  std::mt19937 rng(2);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>('A' + rng() % count);
  return out;
}

void* plain_allocate(std::size_t size, std::uint16_t*) { return std::malloc(size); }
void plain_free(void* block) { std::free(block); }

// Codes input chunk by chunk from the primed window, fast or reference.
void matcher(benchmark::State& state, const Bytes& input, bool fast) {
  CompressionEngine engine{};
  if (allocate_engine_areas(&engine) != 0) return state.SkipWithError("no engine");
  if (fast && attach_fast_matcher(&engine, plain_allocate, plain_free) != 0) {
    return state.SkipWithError("no matcher");
  }
  Bytes record(kMaxChunkRecord);
  for (auto _ : state) {
    prime_window(&engine);
    reset_fast_matcher(&engine);
    for (std::size_t at = 0; at < input.size(); at += kChunkSize) {
      benchmark::DoNotOptimize(code_chunk(&engine, input.data() + at, kChunkSize, record.data()));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  release_engine_areas(&engine);
}

const Bytes& text_input() {
  static const Bytes b = text(8 * kChunkSize);
  return b;
}
const Bytes& four_letters() {
  static const Bytes b = letters(8 * kChunkSize, 4);
  return b;
}

void BM_MatcherFastText(benchmark::State& s) { matcher(s, text_input(), true); }
void BM_MatcherReferenceText(benchmark::State& s) { matcher(s, text_input(), false); }
void BM_MatcherFastFourLetters(benchmark::State& s) { matcher(s, four_letters(), true); }
void BM_MatcherReferenceFourLetters(benchmark::State& s) { matcher(s, four_letters(), false); }
BENCHMARK(BM_MatcherFastText);
BENCHMARK(BM_MatcherReferenceText);
BENCHMARK(BM_MatcherFastFourLetters);
BENCHMARK(BM_MatcherReferenceFourLetters);

// The token coder on the token stream of one text slice.
void BM_TokenCoder(benchmark::State& state) {
  CompressionEngine engine{};
  if (allocate_engine_areas(&engine) != 0) return state.SkipWithError("no engine");
  prime_window(&engine);
  const Bytes& input = text_input();
  Bytes tokens(kTokenBufferSize);
  std::size_t n = 0;
  for (std::size_t at = 0; at < kSliceSize; at += kChunkSize) {
    n += code_chunk(&engine, input.data() + at, kChunkSize, tokens.data() + n);
  }
  Bytes out(kOutputBufferSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(code_token_stream(tokens.data(), n, false, out.data()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSliceSize));
  release_engine_areas(&engine);
}
BENCHMARK(BM_TokenCoder);

// The reader on a stream of 2 MB of text.
void BM_Reader(benchmark::State& state) {
  const Bytes input = text(2 << 20);
  Bytes stream;
  const WriteCallback write = [&stream](const std::uint8_t* b, std::size_t n) {
    stream.insert(stream.end(), b, b + n);
    return std::uint16_t{0};
  };
  compression_open(write);
  compression_feed(input.data(), input.size(), write);
  compression_close(write);
  std::size_t restored = 0;
  const SinkCallback sink = [&restored](const std::uint8_t*, std::size_t n) {
    restored += n;
    return true;
  };
  for (auto _ : state) {
    std::size_t consumed = 0;
    restored = 0;
    if (read_stream(stream.data(), stream.size(), input.size(), sink, &consumed) !=
        ReadError::none) {
      return state.SkipWithError("stream not read");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Reader);

}  // namespace
