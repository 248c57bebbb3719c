/*
 * Builds complete packed files in memory, so that tests can read them back or damage them at known
 * places. For each member, build_packed_file() writes a header, a data stream and, if there are
 * any, a stream of extended attributes, then ends the file with the member count. A stream comes
 * either from the real compressor or from stored_stream(), which wraps the bytes uncompressed.
 * Positions not known when a header is written go in as zero and are patched later. Numbers are
 * little-endian throughout.
 */
#include "tests/support/packed_file_build_fixture.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "pack/compress/encode/compression_stream.h"

namespace pack::archive::testing {

// Goes from the highest byte down, so 78 56 34 12 gives 0x12345678. The cast keeps a byte of 0x80
// or more from being sign-extended. All four bytes must lie within the string; nothing checks
// this.
std::uint32_t rd32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + i]);
  return v;
}
// Overwrites bytes that already exist and doesn't grow the string; add16() is the one that
// appends. Both drop bits above the sixteenth.
void wr16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void wr32(std::string& s, std::size_t at, std::uint32_t v) {
  wr16(s, at, v & 0xFFFF);
  wr16(s, at + 2, v >> 16);
}
void add16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void add32(std::string& s, std::uint32_t v) {
  add16(s, v & 0xFFFF);
  add16(s, v >> 16);
}

namespace {

constexpr std::size_t kSlice = 24576;
constexpr std::size_t kChunk = 12288;

void* plain_allocate(std::size_t size, std::uint16_t* code) {
  void* block = std::malloc(size);
  if (block == nullptr) *code = 8;
  return block;
}
void plain_free(void* block) { std::free(block); }

}  // namespace

// The engine's state is global, so it is reset before and after the run, and the allocator is set
// before the stream opens. A piece of 0 feeds the input in one call; otherwise 10 bytes with a
// piece of 4 go in as 4, 4 and 2.
std::string compress(const std::string& input, std::size_t piece) {
  pack::compress::reset_engine();
  pack::compress::set_engine_allocator(plain_allocate, plain_free);
  std::string out;
  const pack::compress::WriteCallback write = [&out](const std::uint8_t* bytes,
                                                     std::size_t length) -> std::uint16_t {
    out.append(reinterpret_cast<const char*>(bytes), length);
    return 0;
  };
  const auto feed = [&write](const std::string& bytes) {
    EXPECT_EQ(pack::compress::compression_feed(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size(), write),
              0);
  };
  EXPECT_EQ(pack::compress::compression_open(write), 0);
  if (piece == 0) {
    feed(input);
  } else {
    for (std::size_t at = 0; at < input.size(); at += piece) feed(input.substr(at, piece));
  }
  EXPECT_EQ(pack::compress::compression_close(write), 0);
  pack::compress::reset_engine();
  return out;
}

std::string stored_stream(const std::string& data) {
  // The length is given because the literal contains zero bytes, which would otherwise end it
  // early.
  std::string out("\x80\x60\x00\x00", 4);
  for (std::size_t at = 0; at < data.size(); at += kSlice) {
    const std::size_t slice = std::min(kSlice, data.size() - at);
    // Fewer than four bytes can remain only at the very end; they follow raw, without a slice
    // header. Data of 24578 bytes gives one full slice and two such bytes.
    if (slice < 4) {
      out += data.substr(at);
      break;
    }
    out += std::string("qZ19\xFF\xFF", 6);
    const std::size_t chunks = (slice + kChunk - 1) / kChunk;
    // Each chunk adds three bytes: a 16-bit size and a zero byte, which that size also counts. A
    // slice of 20000 has chunks of 12288 and 7712, so the sizes are 12289 and 7713 and the total
    // is 20006.
    add16(out, static_cast<std::uint32_t>(slice + 3 * chunks));
    for (std::size_t c = 0; c < slice; c += kChunk) {
      const std::size_t m = std::min(kChunk, slice - c);
      add16(out, static_cast<std::uint32_t>(m + 1));
      out.push_back('\0');
      out += data.substr(at + c, m);
    }
  }
  return out;
}

std::string ea_list(const std::vector<EaEntry>& entries) {
  std::string body;
  for (const EaEntry& e : entries) {
    body.push_back(static_cast<char>(e.flags));
    body.push_back(static_cast<char>(e.name.size()));
    add16(body, static_cast<std::uint32_t>(e.value.size()));
    body += e.name;
    body.push_back('\0');
    body += e.value;
  }
  std::string list;
  // The total includes its own four bytes. A two-letter name with a three-byte value takes 10
  // bytes, so the list says 14; an empty list is just the number 4.
  add32(list, static_cast<std::uint32_t>(body.size() + 4));
  return list + body;
}

bool any_critical(const std::vector<EaEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const EaEntry& e) { return (e.flags & 0x80) != 0; });
}

std::string build_packed_file(const std::vector<PackedMember>& members,
                              const PackedFilePlan& plan, std::vector<std::uint32_t>* starts) {
  const auto stream = [&plan](const std::string& bytes) {
    return plan.streams == StreamForm::compressed ? compress(bytes, plan.piece)
                                                  : stored_stream(bytes);
  };
  std::string file;
  std::vector<std::uint32_t> offsets;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const PackedMember& m = members[i];
    const std::size_t start = file.size();
    // Offset 20 is the previous header's next-member field, known only now that this member's
    // start is. The last member keeps its zero.
    if (i > 0) wr32(file, offsets.back() + 20, static_cast<std::uint32_t>(start));
    offsets.push_back(static_cast<std::uint32_t>(start));
    const bool has_eas = !m.ea_list.empty();
    std::string header;
    add16(header, 0x96A5);
    add16(header, plan.version);
    add16(header, m.date);
    add16(header, m.time);
    add16(header, m.attributes);
    add16(header, has_eas && m.critical ? 1 : 0);
    add32(header, 0);  // extended-attribute offset, set below
    add32(header, static_cast<std::uint32_t>(m.data.size()));
    add32(header, 0);  // next member
    header += std::string("ORVELD\0", 7);
    add16(header, 0);
    add16(header, 1);
    // A member without attributes states 4, the size that ea_list() gives for an empty list.
    add32(header, has_eas ? static_cast<std::uint32_t>(m.ea_list.size()) : 4);
    add16(header, static_cast<std::uint32_t>(m.name.size() + 1));
    header += m.name;
    header.push_back('\0');
    file += header + stream(m.data);
    if (has_eas) {
      // The attribute stream follows the data stream, whose length isn't known beforehand, so its
      // position from the start of the file is patched in at offset 12.
      wr32(file, start + 12, static_cast<std::uint32_t>(file.size()));
      file += stream(m.ea_list);
    }
  }
  add32(file, static_cast<std::uint32_t>(members.size()));
  if (starts != nullptr) *starts = offsets;
  return file;
}

}  // namespace pack::archive::testing
