// Test helpers for unpack (see unpack_fixture.h).
#include "tests/unpack/unpack_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>

#include "pack/archive/format/packed_format.h"
#include "unpack/unpack_run.h"

namespace unpack_test {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSlice = 24576;
constexpr std::size_t kChunk = 12288;

void append_u16(Bytes* out, std::uint16_t v) {
  out->push_back(static_cast<std::uint8_t>(v));
  out->push_back(static_cast<std::uint8_t>(v >> 8));
}

std::string read_all(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

}  // namespace

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes xorshift_bytes(std::size_t size, std::uint32_t state) {
  Bytes bytes(size);
  std::uint32_t x = state;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

Bytes raw_stream(const Bytes& data) {
  Bytes out = {0x80, 0x60, 0x00, 0x00};
  for (std::size_t at = 0; at < data.size(); at += kSlice) {
    const std::size_t slice = std::min(kSlice, data.size() - at);
    if (slice < 4) {
      out.insert(out.end(), data.begin() + static_cast<long>(at), data.end());
      break;
    }
    out.insert(out.end(), {'q', 'Z', '1', '9', 0xFF, 0xFF});
    const std::size_t chunks = (slice + kChunk - 1) / kChunk;
    append_u16(&out, static_cast<std::uint16_t>(slice + 3 * chunks));
    for (std::size_t c = 0; c < slice; c += kChunk) {
      const std::size_t m = std::min(kChunk, slice - c);
      append_u16(&out, static_cast<std::uint16_t>(m + 1));
      out.push_back(0);
      const auto from = data.begin() + static_cast<long>(at + c);
      out.insert(out.end(), from, from + static_cast<long>(m));
    }
  }
  return out;
}

Bytes ea_list(const std::vector<ExtendedAttributeEntry>& entries) {
  Bytes out(4, 0);
  for (const ExtendedAttributeEntry& e : entries) {
    out.push_back(e.flags);
    out.push_back(static_cast<std::uint8_t>(e.name.size()));
    append_u16(&out, static_cast<std::uint16_t>(e.value.size()));
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.push_back(0);
    out.insert(out.end(), e.value.begin(), e.value.end());
  }
  pack::archive::put_u32(out.data(), static_cast<std::uint32_t>(out.size()));
  return out;
}

Bytes build_packed(const std::vector<TestMember>& members, std::vector<std::uint32_t>* starts) {
  using namespace pack::archive;
  Bytes out;
  std::vector<std::uint32_t> offsets;
  for (const TestMember& m : members) {
    const std::size_t start = out.size();
    offsets.push_back(static_cast<std::uint32_t>(start));
    out.resize(start + kHeaderFixedSize + m.name.size(), 0);
    std::uint8_t* h = out.data() + start;
    put_u16(h + kHdrSignature, kSignature);
    put_u16(h + kHdrVersion, kFormatVersion);
    put_u16(h + kHdrDate, m.date);
    put_u16(h + kHdrTime, m.time);
    put_u16(h + kHdrAttributes, m.attributes);
    put_u32(h + kHdrFileSize, static_cast<std::uint32_t>(m.data.size()));
    std::memcpy(h + kHdrMethod, kMethod, sizeof kMethod);
    put_u16(h + kHdrConstant, kHeaderConstant);
    put_u32(h + kHdrEaSize, m.eas.empty() ? 4 : static_cast<std::uint32_t>(m.eas.size()));
    put_u16(h + kHdrNameSize, static_cast<std::uint16_t>(m.name.size() + 1));
    std::memcpy(h + kHdrName, m.name.data(), m.name.size());
    const Bytes data = raw_stream(m.data);
    out.insert(out.end(), data.begin(), data.end());
    if (!m.eas.empty()) {
      put_u16(out.data() + start + kHdrFlags, m.critical ? kFlagCriticalEa : 0);
      put_u32(out.data() + start + kHdrEaOffset, static_cast<std::uint32_t>(out.size()));
      const Bytes ea = raw_stream(m.eas);
      out.insert(out.end(), ea.begin(), ea.end());
    }
  }
  for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
    put_u32(out.data() + offsets[i] + kHdrNextMember, offsets[i + 1]);
  }
  std::uint8_t trailer[4];
  put_u32(trailer, static_cast<std::uint32_t>(members.size()));
  out.insert(out.end(), trailer, trailer + 4);
  if (starts != nullptr) *starts = offsets;
  return out;
}

Scratch::Scratch() {
  std::random_device seed;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    root = base / ("unpack-test-" + std::to_string(seed()));
    if (fs::create_directory(root)) break;
  }
}

Scratch::~Scratch() {
  std::error_code ignored;
  // Read-only restored files and folders must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink()) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(root, ignored);
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  ASSERT_TRUE(file.good()) << path;
}

Bytes read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> entries;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    entries.push_back(it->path().lexically_relative(folder).generic_string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

RunResult run_unpack_args(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"unpack"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  RunResult result;
  if (out == nullptr || err == nullptr) {
    ADD_FAILURE() << "no temporary file for the output";
    if (out) std::fclose(out);
    if (err) std::fclose(err);
    return result;
  }
  result.status = unpack::unpack_main(static_cast<int>(argv.size()), argv.data(), out, err);
  std::fflush(out);
  std::fflush(err);
  result.out = read_all(out);
  result.err = read_all(err);
  std::fclose(out);
  std::fclose(err);
  return result;
}

std::int64_t packed_local_seconds(std::uint16_t date, std::uint16_t time) {
  std::tm fields{};
  fields.tm_year = 80 + (date >> 9);
  fields.tm_mon = ((date >> 5) & 0x0F) - 1;
  fields.tm_mday = date & 0x1F;
  fields.tm_hour = time >> 11;
  fields.tm_min = (time >> 5) & 0x3F;
  fields.tm_sec = (time & 0x1F) * 2;
  fields.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&fields));
}

std::int64_t write_seconds(const fs::path& path) {
  const auto stamp = fs::last_write_time(path);
  const auto system = std::chrono::file_clock::to_sys(stamp);
  return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace unpack_test
