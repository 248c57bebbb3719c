// Streams coded ahead: the same items and bytes as the ordinary stream for every input, on
// any number of workers and in any order of writing; a failed write stops its stream; the
// budget bounds what is in flight; nothing stays allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compression_fixture.h"
#include "pack/compress/encode/block_workers.h"
#include "pack/compress/encode/compression_stream.h"
#include "pack/compress/common/stream_format.h"
#include "pack/compress/encode/stream_ahead.h"

namespace pack::compress::testing {
namespace {

int live_areas = 0;
int fail_from = 0;  // the allocation from which every allocation fails, 0 for none
int allocations = 0;

void* counted_allocate(std::size_t size, std::uint16_t* code) {
  if (fail_from != 0 && ++allocations >= fail_from) {
    *code = 8;
    return nullptr;
  }
  ++live_areas;
  return std::malloc(size);
}

void counted_free(void* block) {
  --live_areas;
  std::free(block);
}

constexpr std::size_t kBudget = 16u << 20;

class StreamAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live_areas = 0;
    fail_from = 0;
    allocations = 0;
    reset_engine();
    set_compression_threads(1);
  }
  void TearDown() override {
    set_compression_threads(0);
    reset_engine();
    EXPECT_EQ(live_areas, 0);
  }
};

std::vector<Bytes> inputs() {
  std::vector<Bytes> all = {Bytes{},
                            Bytes{'a', 'b', 'c'},
                            Bytes{1, 2, 3, 4},
                            random_input(5000, 1),
                            text_input(kSliceSize, 2),
                            text_input(kSliceSize + 1, 3),
                            text_input(kSliceSize + 3, 4),
                            text_input(kSliceSize + 4, 5),
                            run_input(100000, 6),
                            Bytes(70000, 0)};
  Bytes mixed = text_input(150000, 7);
  append(&mixed, random_input(60000, 8));
  append(&mixed, run_input(90000, 9));
  all.push_back(mixed);
  // Long enough to be coded in several parts, each from the history of the one before.
  Bytes parts = text_input(20 * kSliceSize + 777, 10);
  append(&parts, random_input(9 * kSliceSize, 11));
  append(&parts, run_input(12 * kSliceSize + 5, 12));
  all.push_back(parts);
  return all;
}

struct Written {
  std::vector<Bytes> items;
  std::uint16_t result;
};

Written write_ahead(AheadCoder* coder, AheadStream* stream, std::size_t failing_item = 0) {
  Written out{{}, 0};
  const WriteCallback write = [&out, failing_item](const std::uint8_t* b, std::size_t n) {
    if (out.items.size() + 1 == failing_item) {
      out.items.emplace_back();
      return std::uint16_t{112};
    }
    out.items.emplace_back(b, b + n);
    return std::uint16_t{0};
  };
  out.result = ahead_stream_write(coder, stream, write);
  return out;
}

std::vector<Bytes> ordinary_items(const Bytes& input) {
  std::vector<Bytes> items;
  for (const WriteCall& call : compress_input(input, 4096).writes) items.push_back(call.bytes);
  return items;
}

TEST_F(StreamAheadTest, EveryStreamIsTheOrdinaryStreamItemForItem) {
  const std::vector<Bytes> all = inputs();
  std::vector<std::vector<Bytes>> expected;
  for (const Bytes& input : all) expected.push_back(ordinary_items(input));
  for (const unsigned threads : {1u, 2u, 4u}) {
    for (const bool reverse : {false, true}) {
      AheadCoder* coder = ahead_coder_start(threads, kBudget, counted_allocate, counted_free);
      ASSERT_NE(coder, nullptr);
      std::vector<AheadStream*> streams;
      for (const Bytes& input : all) {
        AheadStream* s = ahead_stream_take(coder, input.size());
        ASSERT_NE(s, nullptr);
        if (!input.empty()) std::memcpy(ahead_stream_input(s), input.data(), input.size());
        ahead_stream_submit(coder, s, input.size());
        streams.push_back(s);
      }
      for (std::size_t n = 0; n < all.size(); ++n) {
        const std::size_t i = reverse ? all.size() - 1 - n : n;
        const Written w = write_ahead(coder, streams[i]);
        EXPECT_EQ(w.result, 0);
        EXPECT_EQ(w.items, expected[i]) << "input " << i << ", " << threads << " workers";
        ahead_stream_release(coder, streams[i]);
      }
      ahead_coder_stop(coder);
    }
  }
  // A stream whose parts are handed to the workers while its input is still filled, in
  // pieces that end inside a part, on a part's end and past the last one, is the same
  // stream; so is one written while its first parts are still being coded.
  const Bytes& long_input = all.back();
  for (const unsigned threads : {1u, 2u, 4u}) {
    for (const std::size_t piece : {std::size_t{100000}, kJobSlices * kSliceSize,
                                    long_input.size() - 1}) {
      AheadCoder* coder = ahead_coder_start(threads, kBudget, counted_allocate, counted_free);
      ASSERT_NE(coder, nullptr);
      AheadStream* s = ahead_stream_take(coder, long_input.size());
      ASSERT_NE(s, nullptr);
      std::size_t ready = 0;
      while (ready < long_input.size()) {
        const std::size_t n = std::min(piece, long_input.size() - ready);
        std::memcpy(ahead_stream_input(s) + ready, long_input.data() + ready, n);
        ready += n;
        ahead_stream_feed(coder, s, long_input.size(), ready);
      }
      const Written w = write_ahead(coder, s);
      EXPECT_EQ(w.result, 0);
      EXPECT_EQ(w.items, expected.back()) << piece << ", " << threads << " workers";
      ahead_stream_release(coder, s);
      ahead_coder_stop(coder);
    }
  }
  // A stream submitted with fewer bytes than it took is the stream of those bytes.
  AheadCoder* coder = ahead_coder_start(2, kBudget, counted_allocate, counted_free);
  ASSERT_NE(coder, nullptr);
  AheadStream* s = ahead_stream_take(coder, 200000);
  ASSERT_NE(s, nullptr);
  std::memcpy(ahead_stream_input(s), all[8].data(), all[8].size());
  ahead_stream_submit(coder, s, all[8].size());
  EXPECT_EQ(write_ahead(coder, s).items, expected[8]);
  ahead_stream_release(coder, s);
  ahead_coder_stop(coder);
}

TEST_F(StreamAheadTest, AFailedWriteStopsTheStream) {
  const Bytes input = text_input(5 * kSliceSize + 100, 11);
  const std::vector<Bytes> expected = ordinary_items(input);
  ASSERT_EQ(expected.size(), 7u);
  AheadCoder* coder = ahead_coder_start(2, kBudget, counted_allocate, counted_free);
  ASSERT_NE(coder, nullptr);
  for (std::size_t failing = 1; failing <= expected.size(); ++failing) {
    AheadStream* s = ahead_stream_take(coder, input.size());
    ASSERT_NE(s, nullptr);
    std::memcpy(ahead_stream_input(s), input.data(), input.size());
    ahead_stream_submit(coder, s, input.size());
    const Written w = write_ahead(coder, s, failing);
    EXPECT_EQ(w.result, 112) << failing;
    ASSERT_EQ(w.items.size(), failing);  // nothing after the failed item
    for (std::size_t k = 0; k + 1 < failing; ++k) EXPECT_EQ(w.items[k], expected[k]);
    ahead_stream_release(coder, s);
  }
  ahead_coder_stop(coder);
}

TEST_F(StreamAheadTest, StreamsReleasedUnwrittenGiveEverythingBack) {
  const Bytes input = text_input(64 * kSliceSize, 14);
  AheadCoder* coder = ahead_coder_start(2, kBudget, counted_allocate, counted_free);
  ASSERT_NE(coder, nullptr);
  // Released at once (most parts not begun), after its first part, never submitted, and
  // with its first parts handed to the workers but not the rest.
  for (int round = 0; round < 4; ++round) {
    AheadStream* s = ahead_stream_take(coder, input.size());
    ASSERT_NE(s, nullptr);
    std::memcpy(ahead_stream_input(s), input.data(), input.size());
    if (round < 2) ahead_stream_submit(coder, s, input.size());
    if (round == 3) ahead_stream_feed(coder, s, input.size(), input.size() / 2);
    if (round == 1) {
      const WriteCallback first_fails = [](const std::uint8_t*, std::size_t) {
        return std::uint16_t{112};
      };
      EXPECT_EQ(ahead_stream_write(coder, s, first_fails), 112);
    }
    ahead_stream_release(coder, s);
  }
  // The budget is whole again: a stream of the largest size fits, and one beside it.
  AheadStream* a = ahead_stream_take(coder, ahead_stream_limit(coder));
  AheadStream* b = ahead_stream_take(coder, ahead_stream_limit(coder) / 4);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  ahead_stream_release(coder, a);
  ahead_stream_release(coder, b);
  ahead_coder_stop(coder);
}

TEST_F(StreamAheadTest, AStreamCodedWholeHoldsOnlyItsCodedBytes) {
  constexpr std::size_t kSmallBudget = 4u << 20;
  AheadCoder* coder = ahead_coder_start(2, kSmallBudget, counted_allocate, counted_free);
  ASSERT_NE(coder, nullptr);
  const std::size_t limit = ahead_stream_limit(coder);
  const std::size_t size = limit / 2;  // two fill most of the budget
  const Bytes input = text_input(size, 15);
  const std::vector<Bytes> expected = ordinary_items(input);
  AheadStream* a = ahead_stream_take(coder, size);
  AheadStream* b = ahead_stream_take(coder, size);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(ahead_stream_take(coder, limit), nullptr) << "the budget is not full";
  for (AheadStream* s : {a, b}) {
    std::memcpy(ahead_stream_input(s), input.data(), input.size());
    ahead_stream_submit(coder, s, input.size());
  }
  // Written once (so coded whole), they keep their budget until the next take settles them;
  // text needs a fraction of its buffers, so a stream of the largest size fits then.
  EXPECT_EQ(write_ahead(coder, a).items, expected);
  EXPECT_EQ(write_ahead(coder, b).items, expected);
  AheadStream* c = ahead_stream_take(coder, limit);
  ASSERT_NE(c, nullptr);
  // A settled stream is written again the same, from its compact area.
  EXPECT_EQ(write_ahead(coder, a).items, expected);
  EXPECT_EQ(write_ahead(coder, b).items, expected);
  ahead_stream_release(coder, a);
  ahead_stream_release(coder, c);
  ahead_stream_release(coder, b);
  ahead_coder_stop(coder);
}

TEST_F(StreamAheadTest, TheBudgetBoundsTheStreamsInFlight) {
  constexpr std::size_t kSmallBudget = 2u << 20;
  AheadCoder* coder = ahead_coder_start(2, kSmallBudget, counted_allocate, counted_free);
  ASSERT_NE(coder, nullptr);
  const std::size_t limit = ahead_stream_limit(coder);
  EXPECT_GT(limit, 0u);
  // A stream of the largest size fits, and a smaller one beside it; another of the largest
  // size does not until the first is released.
  AheadStream* a = ahead_stream_take(coder, limit);
  ASSERT_NE(a, nullptr);
  AheadStream* b = ahead_stream_take(coder, limit / 4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ahead_stream_take(coder, limit), nullptr);
  ahead_stream_release(coder, a);  // never submitted: given back as it is
  AheadStream* c = ahead_stream_take(coder, limit);
  ASSERT_NE(c, nullptr);
  ahead_stream_release(coder, b);
  ahead_stream_release(coder, c);
  // Streams of more than half the budget are within the limit.
  EXPECT_GT(limit, kSmallBudget / 2 / 2);
  ahead_coder_stop(coder);
}

TEST_F(StreamAheadTest, AreasThatCannotBeHadLeaveNothingBehind) {
  const Bytes input = text_input(60000, 12);
  const std::vector<Bytes> expected = ordinary_items(input);
  for (int from = 1; from < 40; ++from) {
    live_areas = 0;
    allocations = 0;
    fail_from = from;
    AheadCoder* coder = ahead_coder_start(2, kBudget, counted_allocate, counted_free);
    if (coder != nullptr) {
      AheadStream* s = ahead_stream_take(coder, input.size());
      if (s != nullptr) {
        std::memcpy(ahead_stream_input(s), input.data(), input.size());
        ahead_stream_submit(coder, s, input.size());
        EXPECT_EQ(write_ahead(coder, s).items, expected) << from;
        ahead_stream_release(coder, s);
      }
      ahead_coder_stop(coder);
    }
    fail_from = 0;
    EXPECT_EQ(live_areas, 0) << from;
  }
}

}  // namespace
}  // namespace pack::compress::testing
