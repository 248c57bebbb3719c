// Block workers with a stream's length told in advance: the jobs near the end get smaller,
// a short stream keeps to fewer workers and a long one starts all of them at once, and the
// stream stays the one a single thread writes, whatever the length told.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "pack/compress/encode/block_workers.h"
#include "pack/compress/encode/compression_engine.h"
#include "pack/compress/encode/compression_stream.h"
#include "tests/pack/compress/compression_fixture.h"

namespace pack::compress {
namespace {

using testing::Bytes;

class ExpectedLengthTest : public testing::FreshEngineTest {};

Bytes varied_input(std::size_t size) {
  Bytes input = testing::text_input(size / 2, 91);
  testing::append(&input, testing::run_input(size / 4, 92));
  testing::append(&input, testing::random_input(size / 8, 93));
  testing::append(&input, testing::text_input(size - input.size(), 94));
  return input;
}

struct Told {
  Bytes stream;
  std::size_t writes;
};

// The stream of input fed feed bytes at a time, with told as the length announced after
// the open (none when told is 0); after_first, when given, sees what was written by the end
// of the first feed.
Told compress_told(const Bytes& input, std::uint64_t told, std::size_t feed,
                   const std::function<void(const Told&)>& after_first = nullptr) {
  Told out{{}, 0};
  const WriteCallback write = [&out](const std::uint8_t* buffer, std::size_t length) {
    ++out.writes;
    out.stream.insert(out.stream.end(), buffer, buffer + length);
    return std::uint16_t{0};
  };
  EXPECT_EQ(compression_open(write), 0);
  if (told != 0) compression_expect(told);
  for (std::size_t at = 0; at < input.size(); at += feed) {
    EXPECT_EQ(compression_feed(input.data() + at, std::min(feed, input.size() - at), write), 0);
    if (at == 0 && after_first) after_first(out);
  }
  EXPECT_EQ(compression_close(write), 0);
  return out;
}

TEST_F(ExpectedLengthTest, AnyLengthToldGivesTheStreamOfOneThread) {
  // Long enough for full jobs, then (on two and three threads) the smaller ones of the end,
  // and a last short slice.
  const std::size_t size = (kSerialSlices + 13 * kJobSlices + 3) * kSliceSize + 1234;
  const Bytes input = varied_input(size);
  set_compression_threads(1);
  const Told alone = compress_told(input, 0, 4096);
  const testing::Restored back = testing::restore_stream(alone.stream, input.size());
  ASSERT_EQ(back.error, ReadError::none);
  ASSERT_EQ(back.bytes, input);
  // The true length, none, too little (workers cut short, then full jobs past the mark),
  // too much (small jobs never reached), and far too little (no workers at all).
  for (const std::uint64_t told : {std::uint64_t{size}, std::uint64_t{0}, std::uint64_t{size / 3},
                                   std::uint64_t{size} * 4, std::uint64_t{kSliceSize}}) {
    for (const unsigned threads : {2u, 3u, 8u}) {
      set_compression_threads(threads);
      for (const std::size_t feed : {std::size_t{4096}, std::size_t{300000}}) {
        const Told c = compress_told(input, told, feed);
        EXPECT_EQ(c.stream, alone.stream) << told << " told, " << threads << " threads";
        EXPECT_EQ(c.writes, alone.writes) << told << " told, " << threads << " threads";
      }
    }
  }
}

TEST_F(ExpectedLengthTest, WorkersFollowTheLengthLeft) {
  constexpr std::uint64_t kJob = kJobSlices * kSliceSize;
  struct Case {
    unsigned workers;
    std::uint64_t rest;
    unsigned expected;
  };
  for (const Case& c : {Case{8, 0, 8}, Case{8, 1, 1}, Case{8, kJob, 1}, Case{8, kJob + 1, 2},
                        Case{8, 3 * kJob, 3}, Case{8, 3 * kJob + kJob / 2, 4},
                        Case{8, 100 * kJob, 8},
                        Case{2, 100 * kJob, 2}, Case{1, 100 * kJob, 1}}) {
    EXPECT_EQ(workers_for_length(c.workers, c.rest), c.expected)
        << c.workers << " workers, " << c.rest << " bytes left";
  }
}

// Counts the areas the engine holds, to see how many workers a stream made.
int live_areas = 0;

void* counted_allocate(std::size_t size, std::uint16_t* code) {
  void* block = std::malloc(size);
  if (block == nullptr) {
    *code = 8;
    return nullptr;
  }
  ++live_areas;
  return block;
}

void counted_free(void* block) {
  --live_areas;
  std::free(block);
}

TEST_F(ExpectedLengthTest, AStreamToldItIsShortMakesNoWorkers) {
  // Less than one job's worth after the caller's slices: coded by the caller, however many
  // threads may run; told nothing, the same stream goes to a worker.
  const Bytes input = varied_input((kSerialSlices + kJobSlices - 4) * kSliceSize + 99);
  set_engine_allocator(counted_allocate, counted_free);
  set_compression_threads(1);
  const Bytes alone = compress_told(input, 0, 4096).stream;
  const int without_workers = live_areas;
  set_compression_threads(8);
  EXPECT_EQ(compress_told(input, input.size(), 4096).stream, alone);
  EXPECT_EQ(live_areas, without_workers);
  EXPECT_EQ(compress_told(input, 0, 4096).stream, alone);
  EXPECT_GT(live_areas, without_workers);
  reset_engine();
  EXPECT_EQ(live_areas, 0);
}

TEST_F(ExpectedLengthTest, ALongStreamToldItsLengthStartsAllItsWorkersAtOnce) {
  // Long enough to keep three workers busy for four full jobs each: its first feed, of
  // less than a slice, already makes every worker (their areas counted), and writes no
  // block; the stream is the one a single thread writes.
  const std::size_t size = 4 * 3 * kJobSlices * kSliceSize + 5000;
  const Bytes input = varied_input(size);
  set_engine_allocator(counted_allocate, counted_free);
  set_compression_threads(1);
  const Told alone = compress_told(input, 0, 4096);
  reset_engine();
  std::array<int, 4> areas{};
  for (const unsigned threads : {1u, 2u, 3u}) {
    set_compression_threads(threads);
    const Told c = compress_told(input, size, 4096, [threads, &areas](const Told& so_far) {
      areas[threads] = live_areas;
      if (threads > 1) {
        EXPECT_EQ(so_far.writes, 1u) << threads << " threads";  // the stream header alone
      }
    });
    EXPECT_EQ(c.stream, alone.stream) << threads << " threads";
    EXPECT_EQ(c.writes, alone.writes) << threads << " threads";
    reset_engine();
  }
  const int per_worker = areas[3] - areas[2];
  EXPECT_GT(per_worker, 0);
  EXPECT_EQ(areas[2] - areas[1], 2 * per_worker);
  EXPECT_EQ(live_areas, 0);
}

}  // namespace
}  // namespace pack::compress
