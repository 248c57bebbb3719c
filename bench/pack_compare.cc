// pack beside the usual compressors: ratio, speed, time against gzip -9 and peak memory,
// per file and in total, all measured in one run.
//
// Usage: pack_compare CORPUS_DIR [SPEEDUP_FILE]
//        pack_compare pack IN OUT           (one stream of IN into OUT; PACK_THREADS applies)
//        pack_compare unpack IN OUT SIZE    (restores OUT, SIZE bytes, from the stream IN)
//
// Every tool runs as a process of its own under /usr/bin/time, which reports its peak
// resident memory; the wall time is taken around it. pack and unpack are this program
// in its pack and unpack modes, so that they pay for starting and for reading and writing
// their files like the others. pack runs with one thread (PACK_THREADS=1) and with all
// cores; unpack is checked byte for byte against the original. With SPEEDUP_FILE the engine
// also packs that file with 1, 2, 4, 8 and all threads and prints the speed-up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pack/compress/encode/compression_stream.h"
#include "pack/compress/decode/stream_reader.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  Bytes bytes(ec ? 0 : static_cast<std::size_t>(size));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Packs like the member writer: 4096 bytes read and fed at a time, every block written
// to the file as it comes, so that the memory measured is the engine's.
int pack_mode(const fs::path& in_path, const fs::path& out_path) {
  std::ifstream in(in_path, std::ios::binary);
  std::ofstream out(out_path, std::ios::binary);
  const pack::compress::WriteCallback write = [&out](const std::uint8_t* b, std::size_t n) {
    out.write(reinterpret_cast<const char*>(b), static_cast<std::streamsize>(n));
    return static_cast<std::uint16_t>(out ? 0 : 112);
  };
  if (const char* threads = std::getenv("PACK_THREADS"); threads != nullptr) {
    pack::compress::set_compression_threads(static_cast<unsigned>(std::strtoul(threads, nullptr, 10)));
  }
  std::uint16_t result = pack::compress::compression_open(write);
  char block[4096];
  while (result == 0 && in) {
    in.read(block, sizeof block);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    result = pack::compress::compression_feed(reinterpret_cast<const std::uint8_t*>(block), got, write);
  }
  const std::uint16_t closed = pack::compress::compression_close(write);
  return result == 0 && closed == 0 && out ? 0 : 1;
}

// The reader takes the whole stream in memory and hands restored bytes to a sink that
// writes them to the file.
int unpack_mode(const fs::path& in, const fs::path& out_path, std::uint64_t size) {
  const Bytes stream = read_file(in);
  std::ofstream out(out_path, std::ios::binary);
  const pack::compress::SinkCallback sink = [&out](const std::uint8_t* b, std::size_t n) {
    out.write(reinterpret_cast<const char*>(b), static_cast<std::streamsize>(n));
    return static_cast<bool>(out);
  };
  std::size_t consumed = 0;
  const auto error = pack::compress::read_stream(stream.data(), stream.size(), size, sink, &consumed);
  if (error != pack::compress::ReadError::none) {
    std::fprintf(stderr, "unpack: %s\n", pack::compress::describe(error));
    return 1;
  }
  return out ? 0 : 1;
}

struct Run {
  double seconds;
  double peak_mb;
  bool ok;
};

// Runs command (a shell command line of paths this program made) under /usr/bin/time.
Run run_timed(const std::string& command, const fs::path& scratch) {
  const fs::path report = scratch / "time.txt";
  const std::string line = "/usr/bin/time -f %M -o '" + report.string() + "' sh -c \"" + command + "\"";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(line.c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(report);
  double kb = 0;
  in >> kb;
  return {seconds, kb / 1024.0, status == 0};
}

struct Tool {
  const char* name;
  const char* compress;    // {in} and {out} are replaced
  const char* decompress;  // nullptr: not timed
};

std::string fill(std::string pattern, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    for (std::size_t at; (at = pattern.find(key)) != std::string::npos;) pattern.replace(at, key.size(), value);
  }
  return pattern;
}

struct Totals {
  double in_bytes = 0;
  double out_bytes = 0;
  double seconds = 0;
  double peak_mb = 0;
};

void print_row(const char* file, const char* tool, double in_bytes, double out_bytes,
               double seconds, double gzip9_seconds, double peak_mb) {
  char ratio[16] = "      -";
  if (out_bytes > 0) std::snprintf(ratio, sizeof ratio, "%7.3f", out_bytes / in_bytes);
  std::printf("%-22s %-14s %s %9.1f %8.2f %9.1f\n", file, tool, ratio, in_bytes / seconds / 1e6,
              seconds / gzip9_seconds, peak_mb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "pack") return pack_mode(argv[2], argv[3]);
  if (argc == 5 && std::string(argv[1]) == "unpack") {
    return unpack_mode(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: pack_compare CORPUS_DIR [SPEEDUP_FILE]\n");
    return 2;
  }
  const std::string self = fs::absolute(argv[0]).string();
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const fs::path scratch = fs::temp_directory_path() / "pack_compare_scratch";
  fs::create_directories(scratch);

  const std::string all = std::to_string(cores);
  const std::string pack1 = "PACK_THREADS=1 " + self + " pack {in} {out}";
  const std::string packn = "PACK_THREADS=" + all + " " + self + " pack {in} {out}";
  const std::string unpack = self + " unpack {out} {back} {size}";
  const std::string pack_n_name = "pack -T" + all;
  const std::vector<Tool> tools = {
      {"gzip -9", "gzip -9 -c {in} > {out}", "gzip -d -c {out} > {back}"},
      {"gzip -6", "gzip -6 -c {in} > {out}", nullptr},
      {"pack -T1", pack1.c_str(), unpack.c_str()},
      {pack_n_name.c_str(), packn.c_str(), nullptr},
      {"pigz", "pigz -c {in} > {out}", nullptr},
      {"xz -6", "xz -6 -c {in} > {out}", nullptr},
      {"zstd -19", "zstd -q -19 -c {in} > {out}", nullptr},
  };

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(argv[1])) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());

  std::map<std::string, Totals> totals;
  std::printf("%-22s %-14s %7s %9s %8s %9s\n", "file", "tool", "ratio", "MB/s", "x gzip-9",
              "peak MB");
  for (const fs::path& file : files) {
    const double size = static_cast<double>(fs::file_size(file));
    const std::string name = file.filename().string();
    double gzip9 = 0;
    double gzip_d = 0;
    for (const Tool& tool : tools) {
      const fs::path out = scratch / "out.bin";
      const fs::path back = scratch / "back.bin";
      const std::map<std::string, std::string> values = {
          {"{in}", file.string()}, {"{out}", out.string()}, {"{back}", back.string()},
          {"{size}", std::to_string(static_cast<std::uint64_t>(size))}};
      const Run run = run_timed(fill(tool.compress, values), scratch);
      if (!run.ok) std::fprintf(stderr, "%s failed on %s\n", tool.name, name.c_str());
      const double out_size = static_cast<double>(fs::file_size(out));
      if (gzip9 == 0) gzip9 = run.seconds;
      print_row(name.c_str(), tool.name, size, out_size, run.seconds, gzip9, run.peak_mb);
      Totals& t = totals[tool.name];
      t.in_bytes += size;
      t.out_bytes += out_size;
      t.seconds += run.seconds;
      t.peak_mb = std::max(t.peak_mb, run.peak_mb);
      if (tool.decompress != nullptr) {
        const Run undo = run_timed(fill(tool.decompress, values), scratch);
        const bool same = undo.ok && read_file(back) == read_file(file);
        if (!same) std::fprintf(stderr, "%s: restored bytes differ on %s\n", tool.name, name.c_str());
        const std::string label = std::string(tool.name) == "gzip -9" ? "gzip -d" : "unpack";
        if (label == "gzip -d") gzip_d = undo.seconds;
        print_row(name.c_str(), label.c_str(), size, 0, undo.seconds, gzip9, undo.peak_mb);
        Totals& u = totals[label];
        u.in_bytes += size;
        u.seconds += undo.seconds;
        u.peak_mb = std::max(u.peak_mb, undo.peak_mb);
        if (label == "unpack") {
          std::printf("%-22s %-14s %7s %9s %8.2f\n", name.c_str(), "unpack/gzip-d", "", "",
                      undo.seconds / gzip_d);
        }
      }
    }
  }
  std::printf("\n");
  const double gzip9_total = totals["gzip -9"].seconds;
  for (const char* tool : {"gzip -9", "gzip -6", "pack -T1", pack_n_name.c_str(), "pigz", "xz -6",
                           "zstd -19", "gzip -d", "unpack"}) {
    const Totals& t = totals[tool];
    print_row("TOTAL", tool, t.in_bytes, t.out_bytes, t.seconds, gzip9_total, t.peak_mb);
  }
  std::printf("%-22s %-14s %7s %9s %8.2f\n", "TOTAL", "unpack/gzip-d", "", "",
              totals["unpack"].seconds / totals["gzip -d"].seconds);

  if (argc >= 3) {
    const fs::path big = argv[2];
    const double size = static_cast<double>(fs::file_size(big));
    std::printf("\nspeed-up of pack on %s (%.0f MB)\n%8s %9s %9s %11s\n", big.filename().c_str(),
                size / 1e6, "threads", "MB/s", "speed-up", "per thread");
    double one = 0;
    for (const unsigned threads : {1u, 2u, 4u, 8u, cores}) {
      if (threads > cores) continue;
      const std::string command = "PACK_THREADS=" + std::to_string(threads) + " " + self +
                                  " pack " + big.string() + " " + (scratch / "out.bin").string();
      const Run run = run_timed(command, scratch);
      if (one == 0) one = run.seconds;
      std::printf("%8u %9.1f %9.2f %11.2f\n", threads, size / run.seconds / 1e6,
                  one / run.seconds, one / run.seconds / threads);
    }
  }
  fs::remove_all(scratch);
  return 0;
}
