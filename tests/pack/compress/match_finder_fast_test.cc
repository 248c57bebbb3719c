// The fast matcher against the reference matcher: the same chunk records, chunk by chunk,
// on every kind of input, with chunks of every length, after renumbering and from windows
// loaded with any history; and whole streams, coded by the stream and block by block on an
// engine with the reference matcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "compression_fixture.h"
#include "pack/compress/encode/block_workers.h"
#include "pack/compress/encode/compression_engine.h"
#include "pack/compress/encode/compression_stream.h"
#include "pack/compress/encode/match_finder.h"
#include "pack/compress/encode/match_finder_fast.h"

namespace pack::compress::testing {
namespace {

void* plain_allocate(std::size_t size, std::uint16_t*) { return std::malloc(size); }
void plain_free(void* block) { std::free(block); }

// Random letters of an alphabet of the given size.
Bytes alphabet_input(std::size_t size, unsigned letters, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>('A' + rng() % letters);
  return out;
}

// A random pattern of the given period, repeated.
Bytes periodic_input(std::size_t size, std::size_t period, std::uint32_t seed) {
  const Bytes pattern = random_input(period, seed);
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = pattern[i % period];
  return out;
}

// Long runs of one byte broken by a few other bytes: run lengths between shortest and
// longest, run bytes from values (cycled at random), breaks of 1 to breaks bytes from
// break_values (0 for any byte).
Bytes broken_runs(std::size_t size, std::size_t shortest, std::size_t longest,
                  const std::vector<std::uint8_t>& values, std::size_t breaks,
                  std::uint8_t break_values, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const std::size_t run = shortest + rng() % (longest - shortest + 1);
    out.insert(out.end(), run, values[rng() % values.size()]);
    for (std::size_t k = 1 + rng() % breaks; k > 0; --k) {
      out.push_back(static_cast<std::uint8_t>(break_values == 0 ? rng() : rng() % break_values));
    }
  }
  out.resize(size);
  return out;
}

// A sparse file: zeros with a rare other byte, every gap to gap + spread bytes.
Bytes sparse_input(std::size_t size, std::size_t gap, std::size_t spread, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size, 0);
  for (std::size_t at = gap; at < size; at += gap + rng() % spread) {
    out[at] = static_cast<std::uint8_t>(1 + rng() % 255);
  }
  return out;
}

// A few stems that recur all the time, each followed by a copy of some earlier stretch cut
// at a random length, by a run of filler bytes (when filler is not negative) or by fresh
// bytes: every search meets long chains of candidates that agree with it for many different
// lengths, equal lengths at several distances, and longer matches further back, and the
// bytes that end a match are often as common as the stem.
Bytes recurring_stems(std::size_t size, std::size_t stems, std::size_t stem_length, int filler,
                      std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> stem(stems);
  for (Bytes& s : stem) s = random_input(stem_length, rng());
  Bytes out;
  while (out.size() < size) {
    append(&out, stem[rng() % stems]);
    switch (rng() % 3) {
      case 0: {
        const std::size_t from = rng() % out.size();
        const std::size_t n = std::min<std::size_t>(rng() % 120, out.size() - from);
        for (std::size_t k = 0; k < n; ++k) out.push_back(out[from + k]);
        break;
      }
      case 1:
        if (filler >= 0) {
          out.insert(out.end(), rng() % 40, static_cast<std::uint8_t>(filler));
          break;
        }
        [[fallthrough]];
      default:
        append(&out, random_input(rng() % 12, rng()));
    }
  }
  out.resize(size);
  return out;
}

// Random bytes in which, every 30 to 300 bytes, 4 to 40 bytes are copied from up to 60000
// bytes back, some of them twice: few positions share their first 4 bytes, yet those that
// do often match, by 4 to 7 bytes or by 8 and more, and not always the nearest best.
Bytes sparse_copies(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out = random_input(300, rng());
  while (out.size() < size) {
    append(&out, random_input(30 + rng() % 270, rng()));
    const std::size_t length = 4 + rng() % 37;
    const std::size_t from = out.size() - 1 - rng() % std::min<std::size_t>(out.size() - 1, 60000);
    const int times = rng() % 4 == 0 ? 2 : 1;
    for (int t = 0; t < times; ++t) {
      for (std::size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
    }
  }
  out.resize(size);
  return out;
}

// Stretches of random bytes and of text by turns, so that a search that depends on how
// long the chains were lately changes its way many times.
Bytes random_and_text(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const std::size_t stretch = 2000 + rng() % 30000;
    append(&out, rng() % 2 == 0 ? random_input(stretch, rng()) : text_input(stretch, rng()));
  }
  out.resize(size);
  return out;
}

// The tree's own sources: real text with real repeats.
Bytes source_text(std::size_t cap) {
  namespace fs = std::filesystem;
  std::vector<fs::path> paths;
  for (const char* dir : {"pack", "tests/pack", "platform"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(fs::path(KURV_SOURCE_DIR) / dir, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) paths.push_back(it->path());
    }
  }
  std::sort(paths.begin(), paths.end());
  Bytes out;
  for (const fs::path& p : paths) {
    std::ifstream in(p, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out.size() >= cap) break;
  }
  out.resize(std::min(out.size(), cap));
  return out;
}

// Random small changes: flipped bytes, copies of earlier stretches, runs.
Bytes mutated(Bytes b, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (std::size_t edits = b.size() / 500 + 1; edits > 0 && !b.empty(); --edits) {
    const std::size_t at = rng() % b.size();
    switch (rng() % 3) {
      case 0:
        b[at] = static_cast<std::uint8_t>(rng());
        break;
      case 1: {
        const std::size_t from = rng() % b.size();
        const std::size_t n = std::min<std::size_t>({rng() % 400, b.size() - at, b.size() - from});
        std::memmove(b.data() + at, b.data() + from, n);
        break;
      }
      default:
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(at),
                  b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + rng() % 700)),
                  static_cast<std::uint8_t>(rng() % 2 == 0 ? 0x9E : rng()));
    }
  }
  return b;
}

class FastMatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(allocate_engine_areas(&reference_), 0);
    ASSERT_EQ(allocate_engine_areas(&fast_), 0);
    ASSERT_EQ(attach_fast_matcher(&fast_, plain_allocate, plain_free), 0);
    prime_both();
  }
  void TearDown() override {
    release_engine_areas(&reference_);
    release_engine_areas(&fast_);
    reset_engine();
  }

  void prime_both() {
    prime_window(&reference_);
    prime_window(&fast_);
    reset_fast_matcher(&fast_);
  }

  // Codes input chunk by chunk on both engines, each chunk as long as the next of lengths
  // (cycled; 0 stands for a random length), and reports the first chunk that differs.
  ::testing::AssertionResult same_records(const Bytes& input, const std::vector<std::size_t>& lengths,
                                          std::uint32_t seed = 1) {
    std::mt19937 rng(seed);
    Bytes a(kMaxChunkRecord);
    Bytes b(kMaxChunkRecord);
    std::size_t chunk = 0;
    for (std::size_t at = 0; at < input.size(); ++chunk) {
      std::size_t length = lengths[chunk % lengths.size()];
      if (length == 0) length = 1 + rng() % (rng() % 4 == 0 ? 20 : kChunkSize);
      length = std::min({length, kChunkSize, input.size() - at});
      const std::size_t na = code_chunk(&reference_, input.data() + at, length, a.data());
      const std::size_t nb = code_chunk(&fast_, input.data() + at, length, b.data());
      if (na != nb || std::memcmp(a.data(), b.data(), na) != 0) {
        std::size_t first = 0;
        while (first < std::min(na, nb) && a[first] == b[first]) ++first;
        return ::testing::AssertionFailure()
               << "chunk " << chunk << " at input offset " << at << " (length " << length
               << "): records of " << na << " and " << nb << " bytes differ from byte " << first;
      }
      if (reference_.window_start != fast_.window_start) {
        return ::testing::AssertionFailure() << "window start after chunk " << chunk;
      }
      at += length;
    }
    return ::testing::AssertionSuccess();
  }

  CompressionEngine reference_{};
  CompressionEngine fast_{};
};

const std::vector<std::size_t> kFullChunks = {kChunkSize};
const std::vector<std::size_t> kRandomChunks = {0};

TEST_F(FastMatcherTest, SameRecordsOnEveryKindOfInput) {
  struct Case {
    const char* label;
    Bytes input;
  };
  const Case cases[] = {
      {"source text", source_text(700000)},
      {"word text", text_input(150000, 31)},
      {"random bytes", random_input(120000, 32)},
      {"runs and 0x9E", run_input(150000, 33)},
      {"all zero", Bytes(80000, 0)},
      {"two letters", alphabet_input(40000, 2, 34)},
      {"four letters", alphabet_input(60000, 4, 35)},
      {"sixteen letters", alphabet_input(90000, 16, 36)},
      {"period 2", periodic_input(30000, 2, 37)},
      {"period 3", periodic_input(30000, 3, 38)},
      {"period 7", periodic_input(30000, 7, 39)},
      {"period 61", periodic_input(40000, 61, 40)},
      {"period 257", periodic_input(40000, 257, 41)},
      {"period 4099", periodic_input(60000, 4099, 42)},
      {"random with short copies", sparse_copies(400000, 43)},
      {"random and text by turns", random_and_text(500000, 44)},
  };
  for (const Case& c : cases) {
    prime_both();
    EXPECT_TRUE(same_records(c.input, kFullChunks)) << c.label;
  }
}

// Runs of one byte value: the matcher compares one position per run, which must be the
// reference's choice whatever the lengths of the runs, of p's run, and of the chunk left.
TEST_F(FastMatcherTest, SameRecordsOnRunsBrokenByOtherBytes) {
  struct Case {
    const char* label;
    Bytes input;
  };
  const std::vector<std::uint8_t> zero = {0};
  const Case cases[] = {
      {"runs of 200-400, one break byte", broken_runs(300000, 200, 400, {'a'}, 1, 0, 91)},
      {"runs of 300, the same break", broken_runs(200000, 300, 300, {'a'}, 1, 3, 92)},
      {"runs of 290-330, breaks of 1-3 from 2 values", broken_runs(250000, 290, 330, {0xFF}, 3, 2, 93)},
      {"runs of 4-12 of two values", broken_runs(150000, 4, 12, {' ', 0}, 2, 4, 94)},
      {"runs of 7-9", broken_runs(150000, 7, 9, {'x'}, 1, 2, 95)},
      {"runs of 1-40 of three values", broken_runs(150000, 1, 40, {1, 2, 0x9E}, 2, 0, 96)},
      {"runs of 60-700", broken_runs(300000, 60, 700, {0}, 2, 0, 97)},
      {"sparse, every 1000-5000", sparse_input(400000, 1000, 4000, 98)},
      {"sparse, every 100-400", sparse_input(200000, 100, 300, 99)},
      {"sparse, every 20000", sparse_input(200000, 20000, 1, 100)},
  };
  for (const Case& c : cases) {
    prime_both();
    EXPECT_TRUE(same_records(c.input, kFullChunks)) << c.label;
    prime_both();
    EXPECT_TRUE(same_records(c.input, kRandomChunks, 7)) << c.label << ", chunks of any length";
  }
  // From a loaded history with a window start inside a run.
  const Bytes runs = broken_runs(200000, 250, 350, {'a'}, 1, 2, 101);
  for (const std::size_t start : {1, 333, 20001, 53000}) {
    for (CompressionEngine* e : {&reference_, &fast_}) {
      std::memcpy(e->window, runs.data(), kHistorySize);
      e->window_start = static_cast<std::uint16_t>(start);
    }
    reset_fast_matcher(&fast_);
    EXPECT_TRUE(same_records(Bytes(runs.begin() + kHistorySize, runs.end()), kRandomChunks, 8))
        << "window start " << start;
  }
}

// The reach is 53501 bytes, but at a chunk's first byte only 53211 (window position 0 is
// never a candidate), growing by one with every byte until 290 bytes into the chunk.
TEST_F(FastMatcherTest, SameRecordsAtTheEdgesOfTheReach) {
  for (const std::size_t period : {53210, 53211, 53212, 53213, 53400, 53500, 53501, 53502, 53503}) {
    prime_both();
    EXPECT_TRUE(same_records(periodic_input(2 * period + 30000, period, 43), kFullChunks))
        << "period " << period;
    // Chunks that start at every offset of the reach's growth.
    prime_both();
    EXPECT_TRUE(same_records(periodic_input(2 * period + 5000, period, 44), {12288, 12288, 12288, 12288, 1, 7, 100, 289, 290, 291, 1000}))
        << "period " << period << ", short chunks";
  }
}

// A walk that has a match and finds no longer one in a while goes on in the chain of the
// bytes that end its match, below the candidate it stands on, when few positions of that
// chain lie above it: the same candidates in the same order must come out, whether the
// match is short or long, overlapping or far back, and whether those bytes are rare or as
// common as runs of one filler byte.
TEST_F(FastMatcherTest, SameRecordsWhereLongerMatchesLieFurtherBack) {
  struct Case {
    const char* label;
    Bytes input;
  };
  const Case cases[] = {
      {"8 stems of 24, fresh tails", recurring_stems(300000, 8, 24, -1, 111)},
      {"40 stems of 9, fresh tails", recurring_stems(300000, 40, 9, -1, 112)},
      {"3 stems of 5, zero tails", recurring_stems(250000, 3, 5, 0, 113)},
      {"12 stems of 40, blank tails", recurring_stems(300000, 12, 40, ' ', 114)},
      {"200 stems of 16, 0x9E tails", recurring_stems(300000, 200, 16, 0x9E, 115)},
      {"2 stems of 300, fresh tails", recurring_stems(300000, 2, 300, -1, 116)},
  };
  for (const Case& c : cases) {
    prime_both();
    EXPECT_TRUE(same_records(c.input, kFullChunks)) << c.label;
    prime_both();
    EXPECT_TRUE(same_records(c.input, kRandomChunks, 9)) << c.label << ", chunks of any length";
  }
}

// A 3-byte match within 256 bytes is found from the newest position with the same 3-byte
// hash, and by a search of the bytes below it when that one has other bytes: alphabets where
// 3-byte matches are common, 4-byte ones rare and 3-byte hashes often shared.
TEST_F(FastMatcherTest, SameRecordsWhereOnlyThreeBytesRepeat) {
  for (const unsigned letters : {20u, 28u, 40u, 64u, 200u}) {
    prime_both();
    EXPECT_TRUE(same_records(alphabet_input(100000, letters, 120 + letters), kFullChunks))
        << letters << " letters";
    prime_both();
    EXPECT_TRUE(same_records(alphabet_input(60000, letters, 121 + letters), kRandomChunks, 10))
        << letters << " letters, chunks of any length";
  }
}

TEST_F(FastMatcherTest, SameRecordsWithChunksOfAnyLength) {
  const Bytes text = source_text(300000);
  EXPECT_TRUE(same_records(text, kRandomChunks, 51));
  prime_both();
  EXPECT_TRUE(same_records(text, {1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 300, 12287}, 52));
  prime_both();
  EXPECT_TRUE(same_records(alphabet_input(30000, 2, 53), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 700}, 53));
  prime_both();
  EXPECT_TRUE(same_records(Bytes(20000, 'x'), {4, 5, 6, 7, 8, 9, 321, 322, 323, 324}, 54));
}

TEST_F(FastMatcherTest, SameRecordsOnFuzzedInputs) {
  const Bytes text = source_text(200000);
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    Bytes input;
    while (input.size() < 90000) {
      const std::size_t n = 1 + rng() % 20000;
      switch (rng() % 6) {
        case 0: append(&input, random_input(n, rng())); break;
        case 1: append(&input, run_input(n, rng())); break;
        case 2: append(&input, alphabet_input(n / 4, 2 + rng() % 5, rng())); break;
        case 3: append(&input, periodic_input(n, 1 + rng() % 300, rng())); break;
        default: {
          const std::size_t from = rng() % (text.size() - n);
          append(&input, Bytes(text.begin() + static_cast<std::ptrdiff_t>(from),
                               text.begin() + static_cast<std::ptrdiff_t>(from + n)));
        }
      }
    }
    prime_both();
    EXPECT_TRUE(same_records(mutated(input, seed), seed % 2 == 0 ? kFullChunks : kRandomChunks, seed))
        << "seed " << seed;
  }
}

TEST_F(FastMatcherTest, SameRecordsAfterPositionsAreRenumbered) {
  // Renumbering after every chunk, and after every few.
  for (const std::uint32_t mark : {1u, 30000u, 100000u}) {
    prime_both();
    set_fast_matcher_renumber_at(&fast_, mark);
    EXPECT_TRUE(same_records(source_text(250000), kRandomChunks, mark)) << mark;
  }
}

// A worker codes from history it was given: any window contents and window start, with the
// matcher reset, give the reference's records.
TEST_F(FastMatcherTest, SameRecordsFromAWindowLoadedWithOtherHistory) {
  const Bytes text = source_text(120000);
  for (const std::size_t start : {0, 1, 100, 20000, 48226, 53000, 53212}) {
    for (CompressionEngine* e : {&reference_, &fast_}) {
      std::memcpy(e->window, text.data(), kHistorySize);
      e->window_start = static_cast<std::uint16_t>(start);
    }
    reset_fast_matcher(&fast_);
    EXPECT_TRUE(same_records(Bytes(text.begin() + kHistorySize, text.end()), kFullChunks))
        << "window start " << start;
  }
  // Without a reset, a window start the matcher did not expect also starts it over.
  for (CompressionEngine* e : {&reference_, &fast_}) {
    std::memcpy(e->window, text.data() + 1000, kHistorySize);
    e->window_start = 7;
  }
  EXPECT_TRUE(same_records(Bytes(text.begin(), text.begin() + 40000), kFullChunks));
}

TEST_F(FastMatcherTest, AnEngineWithoutAFastMatcherUsesTheReference) {
  EXPECT_EQ(fast_matcher_of(&reference_), nullptr);
  EXPECT_NE(fast_matcher_of(&fast_), nullptr);
  detach_fast_matcher(&fast_);
  EXPECT_EQ(fast_matcher_of(&fast_), nullptr);
  prime_both();
  EXPECT_TRUE(same_records(text_input(30000, 61), kFullChunks));
}

TEST_F(FastMatcherTest, AnEngineMadeForTheFastMatcherCodesWithoutTheReferenceAreas) {
  // The stream's engine and the workers' are made this way: the fast matcher must never
  // reach for the reference's heads and links, which such an engine does not have.
  release_engine_areas(&fast_);
  ASSERT_EQ(make_fast_engine(&fast_, plain_allocate, plain_free), 0);
  EXPECT_EQ(fast_.hash_heads, nullptr);
  EXPECT_EQ(fast_.link_low, nullptr);
  EXPECT_EQ(fast_.link_high, nullptr);
  prime_both();
  Bytes input = source_text(120000);
  append(&input, run_input(60000, 62));
  append(&input, random_input(30000, 63));
  EXPECT_TRUE(same_records(input, kRandomChunks));
}

// Whole streams: the stream (fast matcher) against blocks coded on an engine that has only
// the reference.
TEST_F(FastMatcherTest, StreamsMatchBlocksCodedWithTheReference) {
  Bytes input = source_text(200000);
  append(&input, alphabet_input(20000, 4, 71));
  append(&input, run_input(30000, 72));
  append(&input, {1, 2, 3});
  const Bytes stream = compress_bytes(input, 4096);

  Bytes expected = {0x80, 0x60, 0x00, 0x00};
  prime_window(&reference_);
  Bytes block(kOutputBufferSize);
  for (std::size_t at = 0; at < input.size(); at += kSliceSize) {
    const std::size_t length = std::min(kSliceSize, input.size() - at);
    const std::size_t n = code_block(&reference_, input.data() + at, length, block.data());
    expected.insert(expected.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
  }
  EXPECT_EQ(stream, expected);
  const Restored back = restore_stream(stream, input.size());
  ASSERT_EQ(back.error, ReadError::none);
  EXPECT_EQ(back.bytes, input);
}


// ---- Blocks coded on workers ----

class BlockWorkersTest : public testing::FreshEngineTest {};

Bytes mixed_input(std::size_t size) {
  Bytes input = source_text(size / 2);
  append(&input, alphabet_input(size / 8, 4, 81));
  append(&input, random_input(size / 8, 82));
  append(&input, run_input(size / 8, 83));
  append(&input, text_input(size - input.size(), 84));
  return input;
}

// Packs like the member writer: feeds of feed_size while the result is 0, then the close,
// whose nonzero result wins.
struct PackedLikeAMember {
  Bytes written;
  std::size_t writes;
  std::uint16_t result;
  std::vector<std::size_t> feed_of_write;  // the feed during which each write happened
};

// With placed set, each piece is put straight into the stream's place when it fits there,
// as the member writer reads a source, and fed from the caller's buffer otherwise.
PackedLikeAMember pack_like_a_member(const Bytes& input, std::size_t feed_size,
                                     std::size_t failing_write, bool placed = false) {
  PackedLikeAMember out{{}, 0, 0, {}};
  std::size_t feeds = 0;
  const WriteCallback write = [&](const std::uint8_t* buffer, std::size_t length) {
    ++out.writes;
    out.feed_of_write.push_back(feeds);
    if (out.writes == failing_write) return std::uint16_t{112};
    out.written.insert(out.written.end(), buffer, buffer + length);
    return std::uint16_t{0};
  };
  std::uint16_t result = compression_open(write);
  for (std::size_t at = 0; result == 0 && at < input.size(); at += feed_size) {
    ++feeds;
    const std::size_t length = std::min(feed_size, input.size() - at);
    std::size_t room = 0;
    std::uint8_t* place = placed ? compression_feed_place(&room) : nullptr;
    if (place != nullptr && room >= length) {
      std::memcpy(place, input.data() + at, length);
      result = compression_feed_placed(length, write);
    } else {
      result = compression_feed(input.data() + at, length, write);
    }
  }
  ++feeds;
  const std::uint16_t closed = compression_close(write);
  out.result = closed != 0 ? closed : result;
  return out;
}

TEST_F(BlockWorkersTest, TheStreamIsTheSameOnAnyNumberOfWorkers) {
  const Bytes input = mixed_input(800000);
  set_compression_threads(1);
  const Compressed alone = compress_input(input, 4096);
  ASSERT_EQ(alone.feed_result, 0);
  const Restored back = restore_stream(alone.stream, input.size());
  ASSERT_EQ(back.error, ReadError::none);
  EXPECT_EQ(back.bytes, input);
  for (const unsigned workers : {2u, 3u, 8u}) {
    set_compression_threads(workers);
    for (const std::size_t feed : {std::size_t{4096}, std::size_t{0}, std::size_t{24577}}) {
      const Compressed c = compress_input(input, feed);
      EXPECT_EQ(c.open_result, 0);
      EXPECT_EQ(c.feed_result, 0);
      EXPECT_EQ(c.close_result, 0);
      EXPECT_EQ(c.stream, alone.stream) << workers << " workers, feeds of " << feed;
      // One write per block, as on one thread.
      ASSERT_EQ(c.writes.size(), alone.writes.size()) << workers << " workers, feeds of " << feed;
    }
  }
  // Streams that end inside their first job, right after it, and one job later (the last
  // job short, or all jobs written before the close).
  for (const std::size_t slices : {kSerialSlices + 1, kSerialSlices + 9, kSerialSlices + kJobSlices,
                                   kSerialSlices + kJobSlices + 3, kSerialSlices + 2 * kJobSlices + 5}) {
    const Bytes part(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min(input.size(), slices * kSliceSize - 7)));
    set_compression_threads(1);
    const Bytes expected = compress_bytes(part, 4096);
    set_compression_threads(3);
    for (int again = 0; again < 3; ++again) {
      EXPECT_EQ(compress_bytes(part, 4096), expected) << slices << " slices";
    }
  }
  // Streams after a long one start afresh, and short ones never leave the caller.
  const Bytes short_input = text_input(50000, 85);
  set_compression_threads(1);
  const Bytes short_alone = compress_bytes(short_input, 4096);
  set_compression_threads(8);
  EXPECT_EQ(compress_bytes(short_input, 4096), short_alone);
}

TEST_F(BlockWorkersTest, TheFirstSlicesAreWrittenByTheFeedThatCompletesThem) {
  const Bytes input = mixed_input(600000);
  set_compression_threads(1);
  const PackedLikeAMember alone = pack_like_a_member(input, 4096, 0);
  set_compression_threads(8);
  const PackedLikeAMember workers = pack_like_a_member(input, 4096, 0);
  EXPECT_EQ(workers.written, alone.written);
  ASSERT_GT(alone.feed_of_write.size(), 1 + kSerialSlices);
  for (std::size_t w = 0; w <= kSerialSlices; ++w) {
    EXPECT_EQ(workers.feed_of_write[w], alone.feed_of_write[w]) << "write " << w;
  }
}

// A failed write stops the stream as on one thread: the same bytes before it, nothing after
// it, and the same result for the member.
TEST_F(BlockWorkersTest, AFailedWriteStopsTheStreamOnWorkers) {
  const Bytes input = mixed_input(1000000);
  const std::size_t blocks = (input.size() + kSliceSize - 1) / kSliceSize;
  for (const std::size_t failing : {std::size_t{1}, std::size_t{2}, kSerialSlices + 1,
                                    kSerialSlices + 2, kSerialSlices + 3, std::size_t{17},
                                    blocks, blocks + 1}) {
    set_compression_threads(1);
    const PackedLikeAMember alone = pack_like_a_member(input, 4096, failing);
    set_compression_threads(4);
    const PackedLikeAMember workers = pack_like_a_member(input, 4096, failing);
    EXPECT_EQ(alone.result, 112) << failing;
    EXPECT_EQ(workers.result, 112) << failing;
    EXPECT_EQ(workers.written, alone.written) << failing;
    EXPECT_EQ(workers.writes, failing) << failing;
    // The next stream is whole.
    const Bytes again = text_input(30000, 86);
    const Restored back = restore_stream(compress_bytes(again), again.size());
    EXPECT_EQ(back.bytes, again) << failing;
  }
}

// Reading straight into the stream's place gives what feeding the same pieces gives: the
// same bytes, writes in the same feeds on one thread, and the same stop and result at a
// failed write.
TEST_F(BlockWorkersTest, PiecesPutInThePlaceGiveTheFedStream) {
  const Bytes input = mixed_input(1000000);
  const std::size_t blocks = (input.size() + kSliceSize - 1) / kSliceSize;
  for (const std::size_t failing : {std::size_t{0}, std::size_t{2}, kSerialSlices + 2,
                                    std::size_t{17}, blocks}) {
    // 4096 always fits whole; 3000 does not, at the end of every slice and job.
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{3000}}) {
      set_compression_threads(1);
      const PackedLikeAMember fed = pack_like_a_member(input, piece, failing);
      EXPECT_EQ(fed.result, failing == 0 ? 0 : 112);
      for (const unsigned workers : {1u, 2u, 8u}) {
        set_compression_threads(workers);
        const PackedLikeAMember put = pack_like_a_member(input, piece, failing, true);
        const std::string where = std::to_string(workers) + " workers, pieces of " +
                                  std::to_string(piece) + ", failing write " +
                                  std::to_string(failing);
        EXPECT_EQ(put.result, fed.result) << where;
        EXPECT_EQ(put.writes, fed.writes) << where;
        EXPECT_EQ(put.written, fed.written) << where;
        if (workers == 1) {
          EXPECT_EQ(put.feed_of_write, fed.feed_of_write) << where;
        }
      }
    }
  }
  set_compression_threads(1);
  const PackedLikeAMember whole = pack_like_a_member(input, 4096, 0, true);
  const Restored back = restore_stream(whole.written, input.size());
  ASSERT_EQ(back.error, ReadError::none);
  EXPECT_EQ(back.bytes, input);
  // A closed stream has no place.
  std::size_t room = 1;
  EXPECT_EQ(compression_feed_place(&room), nullptr);
  EXPECT_EQ(room, 0u);
}

// Worker areas come from the engine allocator; when they cannot be had, the stream goes on
// by itself, and nothing stays allocated after reset_engine.
int worker_allocations = 0;
int worker_fail_from = 0;
int worker_live = 0;

void* limited_allocate(std::size_t size, std::uint16_t* code) {
  if (worker_fail_from != 0 && ++worker_allocations >= worker_fail_from) {
    *code = 8;
    return nullptr;
  }
  ++worker_live;
  return std::malloc(size);
}

void limited_free(void* block) {
  --worker_live;
  std::free(block);
}

TEST_F(BlockWorkersTest, WorkerAreasThatCannotBeHadLeaveTheStreamToTheCaller) {
  const Bytes input = mixed_input(700000);
  set_compression_threads(1);
  const Bytes alone = compress_bytes(input, 4096);
  set_compression_threads(3);
  // Counted from the first long stream on: every worker takes its engine's areas, its
  // matcher's and its job buffers; failing at any of them leaves the workers already
  // made, or none, and then the caller codes every block.
  for (const int fail_from : {1, 5, 12, 25, 40, 0}) {
    reset_engine();
    worker_allocations = 0;
    worker_live = 0;
    worker_fail_from = 0;
    set_engine_allocator(limited_allocate, limited_free);
    const Compressed first = compress_input(Bytes(100, 'a'));  // prepares the engine
    ASSERT_EQ(first.open_result, 0);
    worker_fail_from = fail_from == 0 ? 0 : fail_from;
    EXPECT_EQ(compress_bytes(input, 4096), alone) << fail_from;
    worker_fail_from = 0;
    reset_engine();
    EXPECT_EQ(worker_live, 0) << fail_from;
  }
}

// Workers are made as a stream's jobs need them: a stream of one job and a bit needs one,
// however many threads it may use.
TEST_F(BlockWorkersTest, AShortStreamMakesOnlyTheWorkersItNeeds) {
  const Bytes input = mixed_input((kSerialSlices + kJobSlices + 3) * kSliceSize);
  int live_with[2] = {};
  const unsigned threads[2] = {2, 8};
  for (int i = 0; i < 2; ++i) {
    reset_engine();
    worker_allocations = 0;
    worker_live = 0;
    worker_fail_from = 0;
    set_engine_allocator(limited_allocate, limited_free);
    set_compression_threads(threads[i]);
    const Compressed c = compress_input(input, 4096);
    EXPECT_EQ(c.close_result, 0);
    const Restored back = restore_stream(c.stream, input.size());
    EXPECT_EQ(back.bytes, input);
    live_with[i] = worker_live;
    reset_engine();
    EXPECT_EQ(worker_live, 0);
  }
  EXPECT_EQ(live_with[1], live_with[0]);
}

}  // namespace
}  // namespace pack::compress::testing
