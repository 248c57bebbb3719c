/*
 * Runs the compression stream and its reader entirely in memory for the tests, and makes their
 * input data. Compression goes through open, feeds and close with one callback that collects the
 * output, and a checked variant on top reports any error to googletest. Restoring passes such a
 * stream to the reader and gathers what it delivers. Each input generator seeds its own random
 * engine, so its result does not depend on earlier calls.
 */
#include "compression_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pack/compress/encode/compression_stream.h"

namespace pack::compress::testing {

// A failed feed does not end the loop, and close runs even after a failed open, so the results
// must be checked by the caller. A later nonzero feed result replaces an earlier one.
Compressed compress_input(const Bytes& input, std::size_t feed_size) {
  Compressed out{};
  const WriteCallback write = [&out](const std::uint8_t* buffer, std::size_t length) {
    out.writes.push_back({Bytes(buffer, buffer + length), out.writes.size() + 1});
    out.stream.insert(out.stream.end(), buffer, buffer + length);
    return std::uint16_t{0};
  };
  out.open_result = compression_open(write);
  // With 10 bytes and a feed size of 4 the feeds are 4, 4 and 2. Empty input makes the step 0,
  // which is harmless because the loop is then never entered.
  const std::size_t step = feed_size == 0 ? input.size() : feed_size;
  for (std::size_t at = 0; at < input.size(); at += step) {
    const std::size_t length = std::min(step, input.size() - at);
    const std::uint16_t result = compression_feed(input.data() + at, length, write);
    if (result != 0) out.feed_result = result;
  }
  out.close_result = compression_close(write);
  return out;
}

// EXPECT lets the function go on after an error, so the stream returned may then be incomplete.
Bytes compress_bytes(const Bytes& input, std::size_t feed_size) {
  Compressed c = compress_input(input, feed_size);
  EXPECT_EQ(c.open_result, 0);
  EXPECT_EQ(c.feed_result, 0);
  EXPECT_EQ(c.close_result, 0);
  return c.stream;
}

Restored restore_stream(const Bytes& stream, std::uint64_t expected_size) {
  Restored out{};
  const SinkCallback sink = [&out](const std::uint8_t* bytes, std::size_t length) {
    out.bytes.insert(out.bytes.end(), bytes, bytes + length);
    return true;
  };
  out.error = read_stream(stream.data(), stream.size(), expected_size, sink, &out.consumed);
  return out;
}

Bytes random_input(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

Bytes text_input(std::size_t size, std::uint32_t seed) {
  static const char* const WORDS[] = {
      "the",    "engine", "packs",  "files",  "into",    "members", "of",     "a",
      "window", "match",  "token",  "stream", "block",   "chunk",   "record", "reader",
      "Kurv",   "Quenlo", "Memory", "File",   "Invalid", "return",  "int",    "(void)",
  };
  std::mt19937 rng(seed);
  Bytes out;
  // The loop can overshoot by at most 8 bytes: a word of 7 and two separators added at size - 1.
  // The resize below cuts that off, perhaps inside a word.
  out.reserve(size + 16);
  while (out.size() < size) {
    const std::string word = WORDS[rng() % std::size(WORDS)];
    out.insert(out.end(), word.begin(), word.end());
    const unsigned r = rng() % 16;
    if (r == 0) {
      out.push_back('\r');
      out.push_back('\n');
    } else if (r == 1) {
      out.push_back(',');
      out.push_back(' ');
    } else {
      out.push_back(' ');
    }
  }
  out.resize(size);
  return out;
}

Bytes run_input(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const auto value = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0x9E : rng());
    // The limit is drawn too: about half the runs have 1 to 8 bytes, the others 1 to 1000.
    const std::size_t run = 1 + rng() % (rng() % 2 == 0 ? 8 : 1000);
    for (std::size_t i = 0; i < run && out.size() < size; ++i) out.push_back(value);
    // Up to 19 random bytes separate the runs; both loops also stop at size, so no trimming is
    // needed.
    for (unsigned i = rng() % 20; i > 0 && out.size() < size; --i) {
      out.push_back(static_cast<std::uint8_t>(rng()));
    }
  }
  return out;
}

}  // namespace pack::compress::testing
