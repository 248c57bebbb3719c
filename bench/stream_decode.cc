// The streaming reader: its memory on a long stream, and its speed beside gzip -d.
//
// Usage: stream_decode memory [SIZE_MB [SOURCE...]]
//          makes a stream of SIZE_MB (default 300) megabytes of input (the SOURCE files over
//          and over, or generated text), writes it to a scratch file and decodes it in a
//          process of its own, which reads the file 64 KB at a time through the streaming
//          reader; prints that process's peak resident memory, the decoder's own memory and
//          the speed, and checks the restored bytes.
//        stream_decode speed CORPUS_DIR [ROUNDS]
//          for each real file of the corpus (the adversarial adv_* files are left out) packs
//          one stream and gzips a copy, then runs gzip -dc and this program's decode mode,
//          both as processes started without a shell and writing to /dev/null, ROUNDS times
//          (default 9) in turn; prints the best wall times, MB/s and the ratios of the best
//          wall and CPU (user and system) times, per file and in total.
//        stream_decode make OUT SIZE_MB [SOURCE...]    (the memory test's stream)
//        stream_decode decode STREAM SIZE [PIECE]      (one stream through the reader)
//
// Only file names this program made reach the shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pack/compress/decode/stream_reader.h"
#include "pack/compress/encode/compression_stream.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using pack::compress::DecodeStatus;
using pack::compress::StreamDecoder;

constexpr std::size_t kMB = 1000000;

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.insert(bytes.end(), block, block + in.gcount());
  }
  return bytes;
}

bool write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// A running hash of the restored bytes, to check them without keeping them: 8 bytes a step
// (with the bytes that do not fill a step held back), so that it costs little beside the
// decoding.
struct Checksum {
  std::uint64_t value = 1469598103934665603u;
  std::uint8_t held[8] = {};
  std::size_t held_count = 0;
  void word(std::uint64_t w) { value = (value ^ w) * 0x100000001B3u ^ (value >> 29); }
  void add(const std::uint8_t* p, std::size_t n) {
    while (n > 0 && held_count > 0 && held_count < 8) {
      held[held_count++] = *p++;
      --n;
      if (held_count == 8) {
        std::uint64_t w;
        std::memcpy(&w, held, sizeof w);
        word(w);
        held_count = 0;
      }
    }
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, sizeof w);
      word(w);
    }
    for (; n > 0; --n) held[held_count++] = *p++;
  }
  std::uint64_t result() const {
    std::uint64_t v = value;
    for (std::size_t i = 0; i < held_count; ++i) v = (v ^ held[i]) * 0x100000001B3u;
    return v;
  }
};

// Words, blanks and line ends: text with repeats near and far.
Bytes generated_text(std::size_t size) {
  static const char* const WORDS[] = {"stream", "block", "chunk", "window", "match", "token",
                                      "the", "of", "a", "reader", "engine", "Memory", "File",
                                      "return", "int", "(void)", "packs", "into", "members"};
  std::mt19937 rng(7);
  Bytes out;
  while (out.size() < size) {
    const char* w = WORDS[rng() % std::size(WORDS)];
    out.insert(out.end(), w, w + std::strlen(w));
    out.push_back(rng() % 12 == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

// Packs size bytes, the sources over and over, into out; prints the size and the checksum.
int make_mode(const fs::path& out_path, std::size_t size, const std::vector<fs::path>& sources) {
  Bytes material;
  for (const fs::path& source : sources) {
    const Bytes b = read_file(source);
    material.insert(material.end(), b.begin(), b.end());
  }
  if (material.empty()) material = generated_text(16 * kMB);
  std::ofstream out(out_path, std::ios::binary);
  const pack::compress::WriteCallback write = [&out](const std::uint8_t* b, std::size_t n) {
    out.write(reinterpret_cast<const char*>(b), static_cast<std::streamsize>(n));
    return static_cast<std::uint16_t>(out ? 0 : 112);
  };
  Checksum sum;
  std::uint16_t result = pack::compress::compression_open(write);
  for (std::size_t at = 0; result == 0 && at < size;) {
    const std::size_t from = at % material.size();
    const std::size_t n = std::min({std::size_t{4096}, size - at, material.size() - from});
    sum.add(material.data() + from, n);
    result = pack::compress::compression_feed(material.data() + from, n, write);
    at += n;
  }
  const std::uint16_t closed = pack::compress::compression_close(write);
  if (result != 0 || closed != 0 || !out) {
    std::fprintf(stderr, "stream_decode: the stream could not be written\n");
    return 1;
  }
  std::printf("%zu %llu\n", size, static_cast<unsigned long long>(sum.result()));
  return 0;
}

// Reads the stream file piece by piece through the streaming reader, restored bytes counted
// and summed; prints the restored size, the checksum, the decoding time, the peak memory and
// the decoder's own memory.
int decode_mode(const fs::path& stream_path, std::uint64_t size, std::size_t piece) {
  const double rss_before = peak_rss_mb();
  std::FILE* in = std::fopen(stream_path.c_str(), "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "stream_decode: cannot open the stream\n");
    return 1;
  }
  Checksum sum;
  std::uint64_t restored = 0;
  const bool check = std::getenv("STREAM_DECODE_NO_CHECK") == nullptr;
  const auto start = std::chrono::steady_clock::now();
  StreamDecoder decoder(size, [&](const std::uint8_t* b, std::size_t n) {
    if (check) sum.add(b, n);
    restored += n;
    return true;
  });
  std::vector<std::uint8_t> buffer(piece);
  DecodeStatus status = DecodeStatus::needs_input;
  while (status == DecodeStatus::needs_input) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    if (got == 0) {
      status = decoder.finish();
      break;
    }
    std::size_t used = 0;
    status = decoder.feed(buffer.data(), got, &used);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fclose(in);
  if (status != DecodeStatus::done) {
    std::fprintf(stderr, "stream_decode: %s\n", pack::compress::describe(decoder.error()));
    return 1;
  }
  std::printf("%llu %llu %.6f %.2f %.2f %.3f\n", static_cast<unsigned long long>(restored),
              static_cast<unsigned long long>(sum.result()), seconds, peak_rss_mb(), rss_before,
              static_cast<double>(StreamDecoder::memory_size()) / 1e6);
  return 0;
}

std::string shell_word(const std::string& word) { return "'" + word + "'"; }
std::string shell_word(const fs::path& path) { return shell_word(path.string()); }

// Runs a shell command line of paths this program made; its wall time, or -1 on failure.
double run_timed(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status == 0 ? seconds : -1;
}

struct ProcessTime {
  double wall;  // seconds, or -1 on failure
  double cpu;   // user and system seconds of the process
};

// Runs argv (no shell) with extra as the environment's additions and standard output on
// /dev/null; its wall time and its own CPU time.
ProcessTime run_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment(extra);
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, -1};
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return {-1, -1};
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, -1};
  return {wall, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

std::string run_output(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) out += line;
    if (pclose(p) != 0) out.clear();
  }
  return out;
}

int memory_mode(const std::string& self, std::size_t size_mb, const std::vector<fs::path>& sources) {
  const fs::path scratch = fs::temp_directory_path() / "stream_decode_scratch";
  fs::create_directories(scratch);
  const fs::path stream = scratch / "member.kz";
  std::string make = shell_word(self) + " make " + shell_word(stream) + " " + std::to_string(size_mb);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const fs::path copy = scratch / ("source" + std::to_string(i));
    fs::copy_file(sources[i], copy, fs::copy_options::overwrite_existing);
    make += " " + shell_word(copy);
  }
  const auto made_at = std::chrono::steady_clock::now();
  const std::string made = run_output(make);
  unsigned long long size = 0;
  unsigned long long sum = 0;
  if (std::sscanf(made.c_str(), "%llu %llu", &size, &sum) != 2) {
    std::fprintf(stderr, "stream_decode: making the stream failed\n");
    return 1;
  }
  const double make_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - made_at).count();
  const std::string decoded =
      run_output(shell_word(self) + " decode " + shell_word(stream) + " " + std::to_string(size));
  unsigned long long restored = 0;
  unsigned long long restored_sum = 0;
  double seconds = 0;
  double peak = 0;
  double before = 0;
  double own = 0;
  if (std::sscanf(decoded.c_str(), "%llu %llu %lf %lf %lf %lf", &restored, &restored_sum,
                  &seconds, &peak, &before, &own) != 6) {
    std::fprintf(stderr, "stream_decode: decoding the stream failed\n");
    return 1;
  }
  std::printf("member of %.0f MB, stream of %.1f MB (made in %.1f s), read 64 KB at a time\n",
              static_cast<double>(size) / kMB,
              static_cast<double>(fs::file_size(stream)) / kMB, make_seconds);
  std::printf("restored bytes %s\n", restored == size && restored_sum == sum ? "match" : "DIFFER");
  std::printf("decoding: %.2f s, %.1f MB/s of output\n", seconds,
              static_cast<double>(size) / kMB / seconds);
  std::printf("peak resident memory of the decoding process: %.1f MB (%.1f MB before the "
              "decoder)\n",
              peak, before);
  std::printf("the decoder's own memory: %.3f MB\n", own);
  fs::remove_all(scratch);
  return restored == size && restored_sum == sum ? 0 : 1;
}

int speed_mode(const std::string& self, const fs::path& corpus, int rounds) {
  const fs::path scratch = fs::temp_directory_path() / "stream_decode_speed";
  fs::create_directories(scratch);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.rfind("adv_", 0) != 0) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::printf("%-22s %9s %9s %9s %9s %8s %8s\n", "file", "gzip -d s", "ours s", "gzip MB/s",
              "ours MB/s", "wall", "CPU");
  double total[4] = {};  // gzip wall, ours wall, gzip CPU, ours CPU
  double total_bytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Bytes input = read_file(files[i]);
    const fs::path plain = scratch / ("file" + std::to_string(i));
    const fs::path gz = scratch / ("file" + std::to_string(i) + ".gz");
    const fs::path kz = scratch / ("file" + std::to_string(i) + ".kz");
    Bytes stream;
    const pack::compress::WriteCallback write = [&stream](const std::uint8_t* b, std::size_t n) {
      stream.insert(stream.end(), b, b + n);
      return std::uint16_t{0};
    };
    pack::compress::compression_open(write);
    for (std::size_t at = 0; at < input.size(); at += 4096) {
      pack::compress::compression_feed(input.data() + at, std::min<std::size_t>(4096, input.size() - at), write);
    }
    pack::compress::compression_close(write);
    if (!write_file(plain, input) || !write_file(kz, stream) ||
        run_timed("gzip -6 -c " + shell_word(plain) + " > " + shell_word(gz)) < 0) {
      std::fprintf(stderr, "stream_decode: cannot prepare %s\n", files[i].filename().c_str());
      return 1;
    }
    const std::vector<std::string> gunzip = {"gzip", "-dc", gz.string()};
    const std::vector<std::string> ours = {self, "decode", kz.string(), std::to_string(input.size())};
    double best[4] = {1e9, 1e9, 1e9, 1e9};
    for (int r = 0; r < rounds; ++r) {
      const ProcessTime g = run_process(gunzip, {});
      const ProcessTime o = run_process(ours, {"STREAM_DECODE_NO_CHECK=1"});
      if (g.wall < 0 || o.wall < 0) {
        std::fprintf(stderr, "stream_decode: decoding %s failed\n", files[i].filename().c_str());
        return 1;
      }
      best[0] = std::min(best[0], g.wall);
      best[1] = std::min(best[1], o.wall);
      best[2] = std::min(best[2], g.cpu);
      best[3] = std::min(best[3], o.cpu);
    }
    const double mb = static_cast<double>(input.size()) / kMB;
    std::printf("%-22s %9.4f %9.4f %9.1f %9.1f %8.3f %8.3f\n", files[i].filename().c_str(), best[0],
                best[1], mb / best[0], mb / best[1], best[1] / best[0], best[3] / best[2]);
    for (int k = 0; k < 4; ++k) total[k] += best[k];
    total_bytes += mb;
  }
  std::printf("%-22s %9.4f %9.4f %9.1f %9.1f %8.3f %8.3f\n", "TOTAL", total[0], total[1],
              total_bytes / total[0], total_bytes / total[1], total[1] / total[0],
              total[3] / total[2]);
  fs::remove_all(scratch);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = fs::absolute(argv[0]).string();
  const std::string mode = argc >= 2 ? argv[1] : "memory";
  const auto rest = [&](int from) {
    std::vector<fs::path> paths;
    for (int i = from; i < argc; ++i) paths.emplace_back(argv[i]);
    return paths;
  };
  if (mode == "make" && argc >= 4) {
    return make_mode(argv[2], std::strtoull(argv[3], nullptr, 10) * kMB, rest(4));
  }
  if (mode == "decode" && argc >= 4) {
    const std::size_t piece = argc >= 5 ? std::strtoull(argv[4], nullptr, 10) : 65536;
    return decode_mode(argv[2], std::strtoull(argv[3], nullptr, 10), std::max<std::size_t>(piece, 1));
  }
  if (mode == "memory") {
    const std::size_t size_mb = argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : 300;
    return memory_mode(self, std::max<std::size_t>(size_mb, 1), rest(3));
  }
  if (mode == "speed" && argc >= 3) {
    return speed_mode(self, argv[2], argc >= 4 ? std::max(1, std::atoi(argv[3])) : 9);
  }
  std::fprintf(stderr,
               "usage: stream_decode memory [SIZE_MB [SOURCE...]]\n"
               "       stream_decode speed CORPUS_DIR [ROUNDS]\n"
               "       stream_decode make OUT SIZE_MB [SOURCE...]\n"
               "       stream_decode decode STREAM SIZE [PIECE]\n");
  return 2;
}
