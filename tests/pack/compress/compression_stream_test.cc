// The compression stream: header, block framing, slicing at 24576 bytes, feeding in pieces,
// failed writes and failed allocations.
#include <gtest/gtest.h>

#include <cstdlib>

#include "compression_fixture.h"
#include "pack/compress/encode/compression_stream.h"

namespace pack::compress::testing {
namespace {

const Bytes kHeader = {0x80, 0x60, 0x00, 0x00};
const Bytes kSignature = {'q', 'Z', '1', '9'};

// Bytes whose pairs occur neither in the primed window nor among each other.
const Bytes kUnmatchable = {0xF0, 0x0F, 0xE1, 0x1E, 0x2D};

class CompressionStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_engine(); }
  void TearDown() override {
    set_engine_allocator(nullptr, nullptr);
    reset_engine();
  }
};

// Random bytes of n with a few 0x9E bytes in every chunk, so that every chunk is stored.
Bytes incompressible(std::size_t n, std::uint32_t seed) {
  Bytes b = random_input(n, seed);
  for (std::size_t i = 0; i < n; i += 1000) b[i] = 0x9E;
  return b;
}

TEST_F(CompressionStreamTest, EmptyInputIsTheHeaderAlone) {
  const Compressed c = compress_input({});
  EXPECT_EQ(c.stream, kHeader);
  ASSERT_EQ(c.writes.size(), 1u);
  EXPECT_EQ(c.close_result, 0);
}

TEST_F(CompressionStreamTest, ThreeBytesAreARawBlock) {
  EXPECT_EQ(compress_bytes({'a', 'b', 'c'}), (Bytes{0x80, 0x60, 0x00, 0x00, 0x61, 0x62, 0x63}));
}

TEST_F(CompressionStreamTest, FourBytesAbsentFromTheWindowTakeTheRawForm) {
  const Bytes input(kUnmatchable.begin(), kUnmatchable.begin() + 4);
  Bytes expected = kHeader;
  append(&expected, kSignature);
  append(&expected, {0xFF, 0xFF, 0x07, 0x00, 0x05, 0x00, 0x01});
  append(&expected, input);
  EXPECT_EQ(compress_bytes(input), expected);
}

TEST_F(CompressionStreamTest, RandomBytesCostThreeBytesPerChunkAndEightPerBlock) {
  // 5000 bytes: one block of one stored chunk: 4 + 8 + 3 + 5000.
  EXPECT_EQ(compress_bytes(random_input(5000, 1)).size(), 5015u);
  // 60000 bytes: three blocks (24576, 24576, 10848) of 2 + 2 + 1 chunks.
  EXPECT_EQ(compress_bytes(incompressible(60000, 2)).size(), 4u + 3 * 8 + 5 * 3 + 60000);
}

TEST_F(CompressionStreamTest, StoredChunksAreFramedByteForByte) {
  Bytes input = incompressible(24576, 3);
  append(&input, kUnmatchable);
  Bytes expected = kHeader;
  append(&expected, kSignature);
  append(&expected, {0xFF, 0xFF});
  append_u16(&expected, 2 * (3 + 12288));
  for (std::size_t chunk = 0; chunk < 2; ++chunk) {
    append_u16(&expected, 12288 + 1);
    expected.push_back(0x00);
    expected.insert(expected.end(), input.begin() + chunk * 12288,
                    input.begin() + (chunk + 1) * 12288);
  }
  // The last five bytes are five literals of a coded chunk.
  append(&expected, kSignature);
  append(&expected, {0xFF, 0xFF, 0x08, 0x00, 0x06, 0x00, 0x01});
  append(&expected, kUnmatchable);
  EXPECT_EQ(compress_bytes(input), expected);
}

TEST_F(CompressionStreamTest, AFullSliceIsWrittenByTheFeedThatCompletesIt) {
  const Bytes input = incompressible(24576, 4);
  std::size_t writes = 0;
  std::size_t block_size = 0;
  const WriteCallback write = [&](const std::uint8_t*, std::size_t length) {
    ++writes;
    block_size = length;
    return std::uint16_t{0};
  };
  ASSERT_EQ(compression_open(write), 0);
  EXPECT_EQ(writes, 1u);
  ASSERT_EQ(compression_feed(input.data(), 24575, write), 0);
  EXPECT_EQ(writes, 1u);
  ASSERT_EQ(compression_feed(input.data() + 24575, 1, write), 0);
  EXPECT_EQ(writes, 2u);
  EXPECT_EQ(block_size, 8u + 2 * (3 + 12288));
  EXPECT_EQ(compression_close(write), 0);
  EXPECT_EQ(writes, 2u);
}

TEST_F(CompressionStreamTest, TheLastSliceEndsAsItsLengthSays) {
  struct Case {
    std::size_t size;
    std::size_t blocks;      // writes after the header
    std::size_t last_block;  // length of the last write
  };
  const Case cases[] = {
      // size, blocks, last block
      {24577, 2, 1},   // one byte, raw
      {24579, 2, 3},   // three bytes, raw
      {24580, 2, 15},  // four bytes, coded: qZ19, FF FF 07 00, 05 00 01 and four literals
  };
  for (const Case& c : cases) {
    Bytes input = incompressible(24576, 5);
    input.insert(input.end(), kUnmatchable.begin(), kUnmatchable.begin() + (c.size - 24576));
    const Compressed out = compress_input(input);
    ASSERT_EQ(out.writes.size(), 1 + c.blocks) << c.size;
    const Bytes& last = out.writes.back().bytes;
    EXPECT_EQ(last.size(), c.last_block) << c.size;
    if (c.last_block < 4) {
      EXPECT_EQ(last, Bytes(input.begin() + 24576, input.end())) << c.size;
    } else {
      EXPECT_EQ(Bytes(last.begin(), last.begin() + 4), kSignature) << c.size;
    }
  }
}

TEST_F(CompressionStreamTest, ASliceThatBeginsWithTheSignatureIsCodedLikeAnyOther) {
  Bytes input = {'q', 'Z', '1', '9'};
  append(&input, text_input(30000, 6));
  const Bytes stream = compress_bytes(input);
  const Restored back = restore_stream(stream, input.size());
  ASSERT_EQ(back.error, ReadError::none);
  EXPECT_EQ(back.bytes, input);
  EXPECT_EQ(Bytes(stream.begin() + 4, stream.begin() + 8), kSignature);
}

TEST_F(CompressionStreamTest, FeedingInPiecesGivesTheSameStream) {
  Bytes input = text_input(40000, 7);
  append(&input, random_input(3000, 8));
  append(&input, run_input(20000, 9));
  const Bytes whole = compress_bytes(input);
  for (const std::size_t piece : {1, 3, 4096, 24575, 24576, 24577, 49153}) {
    EXPECT_EQ(compress_bytes(input, piece), whole) << piece;
  }
}

TEST_F(CompressionStreamTest, EveryStreamStartsFromThePrimedWindow) {
  const Bytes input = text_input(30000, 10);
  const Bytes first = compress_bytes(input);
  compress_bytes(random_input(777, 11));
  EXPECT_EQ(compress_bytes(input), first);
}

TEST_F(CompressionStreamTest, OpeningAnOpenStreamWritesNothing) {
  std::size_t writes = 0;
  const WriteCallback write = [&](const std::uint8_t*, std::size_t) {
    ++writes;
    return std::uint16_t{0};
  };
  ASSERT_EQ(compression_open(write), 0);
  EXPECT_EQ(compression_open(write), 0);
  EXPECT_EQ(writes, 1u);
  EXPECT_EQ(compression_close(write), 0);
}

TEST_F(CompressionStreamTest, AFailedWriteEndsTheFeedAndTheCloseWritesNothing) {
  const Bytes input = incompressible(3 * 24576 + 100, 12);
  std::size_t writes = 0;
  const WriteCallback write = [&](const std::uint8_t*, std::size_t) {
    ++writes;
    return static_cast<std::uint16_t>(writes == 2 ? 112 : 0);  // the first block
  };
  ASSERT_EQ(compression_open(write), 0);
  EXPECT_EQ(compression_feed(input.data(), input.size(), write), 112);
  EXPECT_EQ(writes, 2u);
  EXPECT_EQ(compression_close(write), 0);
  EXPECT_EQ(writes, 2u);
  // The stream is closed; the next one starts afresh.
  EXPECT_EQ(compress_bytes({'a', 'b', 'c'}), (Bytes{0x80, 0x60, 0x00, 0x00, 0x61, 0x62, 0x63}));
}

TEST_F(CompressionStreamTest, AFailedWriteOfALaterSliceStopsThere) {
  const Bytes input = incompressible(3 * 24576 + 100, 13);
  std::size_t writes = 0;
  const WriteCallback write = [&](const std::uint8_t*, std::size_t) {
    ++writes;
    return static_cast<std::uint16_t>(writes == 3 ? 5 : 0);  // the second block
  };
  ASSERT_EQ(compression_open(write), 0);
  EXPECT_EQ(compression_feed(input.data(), input.size(), write), 5);
  EXPECT_EQ(writes, 3u);
  // The rest was dropped: only the new bytes are in the last block.
  const Bytes more = {0x01, 0x02};
  EXPECT_EQ(compression_feed(more.data(), more.size(), write), 0);
  std::size_t last = 0;
  const WriteCallback measure = [&](const std::uint8_t*, std::size_t length) {
    last = length;
    return std::uint16_t{0};
  };
  EXPECT_EQ(compression_close(measure), 0);
  EXPECT_EQ(last, 2u);
}

TEST_F(CompressionStreamTest, AFailedHeaderWriteIsReported) {
  const WriteCallback failing = [](const std::uint8_t*, std::size_t) { return std::uint16_t{29}; };
  EXPECT_EQ(compression_open(failing), 29);
  EXPECT_EQ(compression_close(failing), 0);
}

TEST_F(CompressionStreamTest, NoMatchAcrossAPeriodBeyondTheReach) {
  // Random bytes repeated after 53502 bytes: the repeat lies one byte beyond the reach,
  // so every chunk is stored. After 53501 bytes it is within reach and matched.
  const Bytes period = random_input(53502, 14);
  Bytes input = period;
  append(&input, period);
  const std::size_t chunks = 2 * (input.size() / 24576) + 1;  // the last slice is 8700 bytes
  EXPECT_EQ(compress_bytes(input).size(), 4 + 5 * 8 + chunks * 3 + input.size());

  Bytes near(period.begin(), period.end() - 1);
  append(&near, Bytes(period.begin(), period.end() - 1));
  const Bytes stream = compress_bytes(near);
  EXPECT_LT(stream.size(), near.size() * 6 / 10);
  const Restored back = restore_stream(stream, near.size());
  ASSERT_EQ(back.error, ReadError::none);
  EXPECT_EQ(back.bytes, near);
}

// An allocator that fails its nth call and counts what is still allocated.
int allocations = 0;
int fail_at = 0;
int live = 0;

void* counting_allocate(std::size_t size, std::uint16_t* code) {
  if (++allocations == fail_at) {
    *code = 8;
    return nullptr;
  }
  ++live;
  return std::malloc(size);
}

void counting_free(void* block) {
  --live;
  std::free(block);
}

TEST_F(CompressionStreamTest, AFailedAllocationIsReportedAndTheNextOpenRetries) {
  const Bytes input = text_input(30000, 15);
  const Bytes reference = compress_bytes(input);
  int n = 1;
  for (;; ++n) {
    reset_engine();
    allocations = 0;
    live = 0;
    fail_at = n;
    set_engine_allocator(counting_allocate, counting_free);
    std::size_t writes = 0;
    const WriteCallback write = [&](const std::uint8_t*, std::size_t) {
      ++writes;
      return std::uint16_t{0};
    };
    const std::uint16_t result = compression_open(write);
    if (allocations < n) {  // every area was had
      EXPECT_EQ(result, 0);
      EXPECT_EQ(compression_close(write), 0);
      break;
    }
    // An engine area gives 2; a stream buffer gives the allocator's own code, 8 here.
    EXPECT_TRUE(result == 2 || result == 8) << n << ": " << result;
    EXPECT_EQ(writes, 0u);
    EXPECT_NE(compression_feed(input.data(), input.size(), write), 0);
    EXPECT_EQ(compression_close(write), 0);
    EXPECT_EQ(writes, 0u);
    // Nothing half-made is used: the next open retries and the stream is whole.
    fail_at = 0;
    EXPECT_EQ(compress_bytes(input), reference) << n;
    reset_engine();
    EXPECT_EQ(live, 0) << n;
  }
  EXPECT_GT(n, 2);
}

}  // namespace
}  // namespace pack::compress::testing
