// Whole streams through the writer and back through the reader: the 24576-zero block whose
// coded size is known, synthetic edge cases, and a corpus of real files found on the machine
// (text, source code, binaries, already compressed data).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pack/compress/encode/compression_stream.h"
#include "pack/compress/decode/stream_reader.h"

namespace pack::compress {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> pack_bytes(const std::vector<std::uint8_t>& input) {
  std::vector<std::uint8_t> stream;
  const WriteCallback write = [&](const std::uint8_t* buffer, std::size_t length) {
    stream.insert(stream.end(), buffer, buffer + length);
    return std::uint16_t{0};
  };
  EXPECT_EQ(compression_open(write), 0);
  // Fed in the packer's 4096-byte reads.
  for (std::size_t at = 0; at < input.size(); at += 4096) {
    const std::size_t length = std::min<std::size_t>(4096, input.size() - at);
    EXPECT_EQ(compression_feed(input.data() + at, length, write), 0);
  }
  EXPECT_EQ(compression_close(write), 0);
  return stream;
}

ReadError unpack_bytes(const std::vector<std::uint8_t>& stream, std::size_t size,
                       std::vector<std::uint8_t>* output, std::size_t* consumed) {
  output->clear();
  const SinkCallback sink = [&](const std::uint8_t* bytes, std::size_t length) {
    output->insert(output->end(), bytes, bytes + length);
    return true;
  };
  return read_stream(stream.data(), stream.size(), size, sink, consumed);
}

// Packs input, reads it back and compares; returns the stream's length.
std::size_t expect_round_trip(const std::vector<std::uint8_t>& input, const std::string& label) {
  SCOPED_TRACE(label);
  const std::vector<std::uint8_t> stream = pack_bytes(input);
  std::vector<std::uint8_t> output;
  std::size_t consumed = 0;
  EXPECT_EQ(unpack_bytes(stream, input.size(), &output, &consumed), ReadError::none);
  EXPECT_EQ(consumed, stream.size());
  EXPECT_TRUE(output == input) << "restored bytes differ";
  return stream.size();
}

TEST(StreamRoundTrip, ZeroBlockCodesTo69Bytes) {
  const std::vector<std::uint8_t> zeros(24576, 0);
  const std::vector<std::uint8_t> stream = pack_bytes(zeros);
  // Stream header, "qZ19", then the coded record of the 392-byte token stream.
  ASSERT_EQ(stream.size(), 4u + 4u + 69u);
  EXPECT_EQ(std::vector<std::uint8_t>(stream.begin(), stream.begin() + 8),
            (std::vector<std::uint8_t>{0x80, 0x60, 0x00, 0x00, 'q', 'Z', '1', '9'}));
  EXPECT_EQ(stream[8] | (stream[9] << 8), 392);
  expect_round_trip(zeros, "24576 zero bytes");
}

TEST(StreamRoundTrip, SyntheticEdgeCases) {
  std::mt19937 rng(2024);
  auto random_bytes = [&](std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
  };
  struct Case {
    std::string label;
    std::vector<std::uint8_t> input;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"four bytes", {'q', 'Z', '1', '9'}});
  cases.push_back({"one run of 0x9E", std::vector<std::uint8_t>(30000, 0x9E)});
  cases.push_back({"random", random_bytes(30000)});
  {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < 60000; ++i) v.push_back(static_cast<std::uint8_t>("\x9E\x9E" "ab\x9E"[i % 5]));
    cases.push_back({"escape-rich text", v});
  }
  {
    // A repeat every 300 bytes, with a changed byte now and then: short, far and cached matches.
    std::vector<std::uint8_t> unit = random_bytes(300);
    std::vector<std::uint8_t> v;
    for (int i = 0; i < 200; ++i) {
      unit[static_cast<std::size_t>(rng() % 300)] = static_cast<std::uint8_t>(rng());
      v.insert(v.end(), unit.begin(), unit.end());
    }
    cases.push_back({"slowly changing records", v});
  }
  {
    // Far repeats of whole pieces: distances in all three far classes.
    std::vector<std::uint8_t> v = random_bytes(60000);
    for (std::size_t d : {300u, 5000u, 25000u, 53000u}) {
      const std::vector<std::uint8_t> copy(v.end() - static_cast<long>(d),
                                           v.end() - static_cast<long>(d) + 200);
      v.insert(v.end(), copy.begin(), copy.end());
      const std::vector<std::uint8_t> more = random_bytes(100);
      v.insert(v.end(), more.begin(), more.end());
    }
    cases.push_back({"far repeats", v});
  }
  {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < 50000; ++i) v.push_back(static_cast<std::uint8_t>((i / 7) % 3 ? 0 : i));
    cases.push_back({"sparse", v});
  }
  for (std::size_t n : {24575u, 24576u, 24577u, 24579u, 24580u, 49152u + 4u}) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>("slice edge "[i % 11]);
    cases.push_back({"slice edge " + std::to_string(n), v});
  }
  for (const Case& c : cases) expect_round_trip(c.input, c.label);
}

// Up to budget bytes from the regular files of folder (sorted by name, recursing) that match
// keep, each file cut to at most cap bytes.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> gather(
    const fs::path& folder, std::size_t budget, std::size_t cap,
    bool (*keep)(const fs::path&)) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                           ec),
       end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    if (keep(it->path())) paths.push_back(it->path());
    if (paths.size() > 2000) break;
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  std::size_t total = 0;
  for (const fs::path& p : paths) {
    if (total >= budget) break;
    std::ifstream in(p, std::ios::binary);
    std::vector<std::uint8_t> bytes(cap);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(cap));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() < 512) continue;
    total += bytes.size();
    files.emplace_back(p.string(), std::move(bytes));
  }
  return files;
}

TEST(StreamRoundTrip, RealFiles) {
  struct Source {
    const char* folder;
    std::size_t budget;
    std::size_t cap;
    bool (*keep)(const fs::path&);
    std::size_t percent_at_most;  // packed size as a share of the input
  };
  // Text and source must shrink well; programs somewhat; compressed data must not grow by
  // more than the framing (8 bytes per block, 3 per raw chunk).
  const Source sources[] = {
      {"/usr/share/common-licenses", 200000, 65536, [](const fs::path&) { return true; }, 50},
      {"/usr/include", 600000, 100000,
       [](const fs::path& p) { return p.extension() == ".h"; }, 50},
      {"/usr/bin", 700000, 300000, [](const fs::path&) { return true; }, 80},
      {"/usr/share/doc", 300000, 100000,
       [](const fs::path& p) { return p.extension() == ".gz"; }, 101},
  };
  std::size_t total = 0;
  for (const Source& source : sources) {
    SCOPED_TRACE(source.folder);
    std::size_t input = 0;
    std::size_t packed = 0;
    for (const auto& [name, bytes] : gather(source.folder, source.budget, source.cap, source.keep)) {
      packed += expect_round_trip(bytes, name);
      input += bytes.size();
    }
    if (input > 0) {
      EXPECT_LE(packed * 100, input * source.percent_at_most);
    }
    total += input;
  }
  if (total == 0) GTEST_SKIP() << "no corpus files on this machine";
}

}  // namespace
}  // namespace pack::compress
