// Compression ratio of the engine on a corpus of real files, beside gzip -9.
//
// Usage: compression_ratio [file ...]. Without arguments the corpus is taken from the machine:
// licence texts, C headers, programs and already compressed documentation. Every file is
// packed as one stream, read back and compared, and also compressed with gzip -9 (run on a
// private copy, so that no file name ever reaches the shell). Prints one row per corpus group
// and a total.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pack/compress/encode/compression_stream.h"
#include "pack/compress/decode/stream_reader.h"

namespace {

namespace fs = std::filesystem;
using pack::compress::ReadError;

// Returns at most the first cap bytes. The buffer is sized to cap up front and then cut to gcount,
// so a 3000-byte file gives 3000 bytes and a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_file(const fs::path& path, std::size_t cap) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(cap);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(cap));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Walks the folder, sorts what it found and takes files in that order until the budget is used up.
// A missing folder sets ec, which ends the walk at once and yields an empty list.
std::vector<fs::path> pick(const fs::path& folder, std::size_t budget,
                           bool (*keep)(const fs::path&)) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                           ec),
       end;
       !ec && it != end; it.increment(ec)) {
    // is_regular_file follows links, so links need their own test; without it a linked file could
    // be counted under several names.
    if (it->is_symlink(ec) || !it->is_regular_file(ec) || !keep(it->path())) continue;
    paths.push_back(it->path());
    // Tested after the push, so the walk ends with at most 5001 candidates.
    if (paths.size() > 5000) break;
  }
  // Directory order is unspecified; sorting makes the budget fall on the same files when the same
  // candidates are found again.
  std::sort(paths.begin(), paths.end());
  std::vector<fs::path> chosen;
  std::size_t total = 0;
  for (const fs::path& p : paths) {
    // Checked before a file is added, so the last one may overshoot: at 1,000,000 of 1,048,576 one
    // more file is still taken whole.
    if (total >= budget) break;
    const std::uintmax_t size = fs::file_size(p, ec);
    if (ec || size < 512) continue;
    // Counts no more than the cap main passes to read_file, so a 5 MB program costs 1,048,576.
    // Change the two limits together.
    total += static_cast<std::size_t>(std::min<std::uintmax_t>(size, 1 << 20));
    chosen.push_back(p);
  }
  return chosen;
}

// Only paths made of these characters are handed to the shell.
bool shell_safe(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '/' || c == '.' || c == '_' || c == '-';
  });
}

// Size of gzip -9 output for bytes, or 0 when gzip cannot be run.
std::size_t gzip_size(const std::vector<std::uint8_t>& bytes, const fs::path& scratch) {
  const fs::path in = scratch / "input";
  const fs::path out = scratch / "input.gz";
  {
    // The inner scope closes the file, and so flushes it, before gzip reads it.
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string command = "gzip -9 -c " + in.string() + " > " + out.string();
  // The path checks come first in the condition, so a command with a refused path, such as one
  // with a blank in it, is built but never run.
  if (!shell_safe(in.string()) || !shell_safe(out.string()) || std::system(command.c_str()) != 0) {
    return 0;
  }
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(out, ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

struct Totals {
  std::size_t files = 0;
  std::size_t input = 0;
  std::size_t packed = 0;
  std::size_t gzip = 0;
  double seconds = 0;
  std::size_t failures = 0;
};

// Takes one file through packing, reading back and gzip, and adds the results to t. A failed file
// still adds its bytes and its time.
void measure(const std::vector<std::uint8_t>& bytes, const fs::path& scratch, Totals* t) {
  std::vector<std::uint8_t> stream;
  const pack::compress::WriteCallback write = [&](const std::uint8_t* b, std::size_t n) {
    stream.insert(stream.end(), b, b + n);
    return std::uint16_t{0};
  };
  const auto start = std::chrono::steady_clock::now();
  bool ok = pack::compress::compression_open(write) == 0;
  // Pieces of 4096 with a shorter last one: 10,000 bytes go in as 4096, 4096 and 1808.
  for (std::size_t at = 0; ok && at < bytes.size(); at += 4096) {
    ok = pack::compress::compression_feed(bytes.data() + at,
                                          std::min<std::size_t>(4096, bytes.size() - at),
                                          write) == 0;
  }
  // The close stands left of && so that it runs even after a failed feed; with the operands
  // swapped, a failure would skip it.
  ok = pack::compress::compression_close(write) == 0 && ok;
  // The clock stops before the read back and gzip, so the MB/s column is packing speed alone.
  t->seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::vector<std::uint8_t> back;
  std::size_t consumed = 0;
  const pack::compress::SinkCallback sink = [&](const std::uint8_t* b, std::size_t n) {
    back.insert(back.end(), b, b + n);
    return true;
  };
  ok = ok && pack::compress::read_stream(stream.data(), stream.size(), bytes.size(), sink,
                                         &consumed) == ReadError::none;
  if (!ok || back != bytes) ++t->failures;
  ++t->files;
  t->input += bytes.size();
  t->packed += stream.size();
  t->gzip += gzip_size(bytes, scratch);
}

void print_row(const char* label, const Totals& t) {
  // Percent of the input size, so smaller is better: 250 of 1000 bytes prints 25.00%. An empty
  // group gives 0 instead of a division by zero.
  auto ratio = [&](std::size_t n) { return t.input ? 100.0 * static_cast<double>(n) / static_cast<double>(t.input) : 0.0; };
  std::printf("%-12s %6zu %12zu %12zu %7.2f%% %12zu %7.2f%% %8.2f %s\n", label, t.files, t.input,
              t.packed, ratio(t.packed), t.gzip, ratio(t.gzip),
              t.seconds > 0 ? static_cast<double>(t.input) / t.seconds / 1e6 : 0.0,
              t.failures ? "ROUND TRIP FAILED" : "");
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  // A folder of our own for gzip's input and output, under a name no one else uses.
  std::random_device entropy;
  const fs::path scratch = fs::temp_directory_path(ec) /
                           ("kurv_compression_ratio_" + std::to_string(entropy()));
  // create_directory also returns false for a folder that already exists, so the remove_all at the
  // end deletes only a folder made by this run.
  if (!fs::create_directory(scratch, ec)) {
    std::fprintf(stderr, "cannot create %s\n", scratch.string().c_str());
    return 2;
  }

  struct Group {
    const char* label;
    std::vector<fs::path> files;
  };
  std::vector<Group> groups;
  if (argc > 1) {
    groups.push_back({"arguments", {}});
    for (int i = 1; i < argc; ++i) groups.back().files.emplace_back(argv[i]);
  } else {
    groups.push_back({"text", pick("/usr/share/common-licenses", 1 << 20,
                                   [](const fs::path&) { return true; })});
    groups.push_back({"source", pick("/usr/include", 3 << 20,
                                     [](const fs::path& p) { return p.extension() == ".h"; })});
    groups.push_back({"binaries", pick("/usr/bin", 4 << 20, [](const fs::path&) { return true; })});
    groups.push_back({"compressed", pick("/usr/share/doc", 1 << 20,
                                         [](const fs::path& p) { return p.extension() == ".gz"; })});
  }

  std::printf("%-12s %6s %12s %12s %8s %12s %8s %8s\n", "corpus", "files", "bytes", "packed",
              "ratio", "gzip -9", "ratio", "MB/s");
  Totals all;
  for (const Group& g : groups) {
    Totals t;
    for (const fs::path& p : g.files) measure(read_file(p, 1 << 20), scratch, &t);
    print_row(g.label, t);
    // Sums bytes, not ratios, so large groups weigh more: 100 packed to 50 and 900 packed to 90
    // give 14%, not the 30% mean.
    all.files += t.files;
    all.input += t.input;
    all.packed += t.packed;
    all.gzip += t.gzip;
    all.seconds += t.seconds;
    all.failures += t.failures;
  }
  print_row("total", all);
  fs::remove_all(scratch, ec);
  // Exit status 1 means at least one file failed to pack or came back different; 2 is kept for a
  // missing scratch folder.
  return all.failures == 0 ? 0 : 1;
}
