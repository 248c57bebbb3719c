// Fuzz target: any bytes packed, then read back, are the same bytes.
//
// Twice: once through the compression stream alone, fed in pieces whose sizes come from the
// first input byte (so that slice and chunk borders fall everywhere), and once through the
// whole packer, which packs the input as C:\IN.BIN into C:\OUT.PAK on the in-memory host
// (new, and over an existing file); the packed file must be sound, its one member must
// restore the input exactly, and no replacement may be left beside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "pack/compress/encode/compression_stream.h"
#include "pack/compress/decode/stream_reader.h"

namespace {

void engine_round_trip(const std::uint8_t* data, std::size_t size) {
  kurv_fuzz::use_standard_engine_allocator();
  std::vector<std::uint8_t> packed;
  const pack::compress::WriteCallback write = [&packed](const std::uint8_t* bytes,
                                                        std::size_t length) -> std::uint16_t {
    packed.insert(packed.end(), bytes, bytes + length);
    return 0;
  };
  const std::size_t piece = size == 0 ? 1 : 1 + (std::size_t{data[0]} * 97) % 8192;
  kurv_fuzz::fuzz_require(pack::compress::compression_open(write) == 0, "the stream did not open");
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = size - at < piece ? size - at : piece;
    kurv_fuzz::fuzz_require(pack::compress::compression_feed(data + at, n, write) == 0,
                            "the stream refused input");
  }
  kurv_fuzz::fuzz_require(pack::compress::compression_close(write) == 0, "the stream did not close");
  pack::compress::reset_engine();

  std::vector<std::uint8_t> restored;
  std::size_t consumed = 0;
  const pack::compress::ReadError error = pack::compress::read_stream(
      packed.data(), packed.size(), size,
      [&restored](const std::uint8_t* bytes, std::size_t length) {
        restored.insert(restored.end(), bytes, bytes + length);
        return true;
      },
      &consumed);
  kurv_fuzz::fuzz_require(error == pack::compress::ReadError::none, "a packed stream does not read back");
  kurv_fuzz::fuzz_require(consumed == packed.size(), "the stream read back ends early");
  kurv_fuzz::fuzz_require(restored.size() == size &&
                              (size == 0 || std::equal(restored.begin(), restored.end(), data)),
                          "the stream read back differs from its input");
}

void packer_round_trip(const std::uint8_t* data, std::size_t size, bool over_old) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  platform::MemoryHost memory;
  memory.put_file("C:\\IN.BIN", input);
  // Packed over a file that is there: the input itself stands for its old bytes.
  if (over_old) memory.put_file("C:\\OUT.PAK", input);
  const kurv_fuzz::PackResult r = kurv_fuzz::run_pack(memory, {"C:\\IN.BIN", "C:\\OUT.PAK"});
  kurv_fuzz::require_clean_host(memory);
  kurv_fuzz::fuzz_require(memory.list_folder("C:\\") ==
                              std::vector<std::string>{"IN.BIN", "OUT.PAK"},
                          "a replacement was left beside the packed file");
  kurv_fuzz::fuzz_require(r.status == 0, "packing a plain file failed");
  std::vector<kurv_fuzz::ReadMember> members;
  std::string problem;
  kurv_fuzz::fuzz_require(
      kurv_fuzz::read_packed_file(memory.file_content("C:\\OUT.PAK"), &members, &problem),
      "the packed file is not sound");
  kurv_fuzz::fuzz_require(members.size() == 1 && members[0].name == "IN.BIN",
                          "the packed file does not hold its one member");
  kurv_fuzz::fuzz_require(members[0].bytes == input, "the member read back differs from its source");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  engine_round_trip(data, size);
  packer_round_trip(data, size, false);
  packer_round_trip(data, size, true);
  return 0;
}
