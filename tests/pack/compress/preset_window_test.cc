// The preset of the primed window: its length, its exactly defined regions, the kinds of its
// text regions, and a checksum of the whole, which pins the preset as part of the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "compression_fixture.h"
#include "pack/compress/encode/compression_engine.h"
#include "pack/compress/common/preset_window.h"

namespace pack::compress::testing {
namespace {

Bytes region(std::size_t offset, std::size_t length) {
  return Bytes(PRESET_TEXT.begin() + static_cast<std::ptrdiff_t>(offset),
               PRESET_TEXT.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

std::string region_text(std::size_t offset, std::size_t length) {
  const Bytes b = region(offset, length);
  return std::string(b.begin(), b.end());
}

// Bytes from hexadecimal pairs separated by blanks.
Bytes hex(const char* text) {
  Bytes out;
  for (const char* p = text; *p != '\0';) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

// n copies of one byte.
struct ByteRun {
  int count;
  std::uint8_t value;
};

// The standard CRC-32 (reflected, polynomial 0xEDB88320).
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

TEST(PresetWindowTest, IsExactly4026Bytes) {
  EXPECT_EQ(PRESET_TEXT.size(), 4026u);
  EXPECT_EQ(sizeof PRESET_TEXT, 4026u);
}

TEST(PresetWindowTest, TheLineDrawingPiecesAreExact) {
  const ByteRun runs[] = {
      {1, 0xC0},  {27, 0xC4}, {1, 0xD9},  {1, 0xC3},  {21, 0xC4}, {1, 0xB4},  {1, 0xDA},
      {22, 0xC4}, {1, 0xBF},  {1, 0xC8},  {17, 0xCD}, {1, 0xBC},  {1, 0xC9},  {21, 0xCD},
      {1, 0xBB},  {1, 0xCC},  {22, 0xCD}, {1, 0xB9},  {1, 0x2B},  {17, 0x2D}, {1, 0x2B},
      {23, 0x2A}, {24, 0x3D}, {19, 0x2F}, {23, 0x23}, {24, 0x24}, {19, 0x40}, {22, 0x20},
      {1, 0x3B},  {24, 0x3F}, {19, 0x2B}, {1, 0xD4},  {21, 0xCD}, {1, 0xBE},  {1, 0xC6},
      {22, 0xCD}, {1, 0xB5},  {1, 0xD5},  {17, 0xCD}, {1, 0xB8},  {1, 0xD3},  {21, 0xC4},
      {1, 0xBD},  {1, 0xC7},  {22, 0xC4}, {1, 0xB6},  {1, 0xD6},  {17, 0xC4}, {1, 0xB7},
  };
  Bytes expected;
  for (const ByteRun& r : runs) expected.insert(expected.end(), static_cast<std::size_t>(r.count), r.value);
  ASSERT_EQ(expected.size(), 491u);
  EXPECT_EQ(region(961, 491), expected);
}

TEST(PresetWindowTest, TheFixedRegionsAreExact) {
  Bytes ramp;
  for (int v = 0x23; v <= 0x5B; ++v) ramp.push_back(static_cast<std::uint8_t>(v));
  for (int v = 0x5D; v <= 0x64; ++v) ramp.push_back(static_cast<std::uint8_t>(v));
  ramp.push_back(0x00);
  for (int v = 0x65; v <= 0xFE; ++v) ramp.push_back(static_cast<std::uint8_t>(v));
  struct Case {
    const char* label;
    std::size_t offset;
    std::size_t length;
    Bytes bytes;
  };
  const Case cases[] = {
      {"byte ramp", 1452, 220, ramp},
      {"zeros after the words", 2212, 32, Bytes(32, 0x00)},
      {"keyboard rows", 2244, 66,
       hex("51 57 45 52 54 59 55 49 4F 50 7B 7D 7C 41 53 44 46 47 48 4A 4B 4C 3A 5A 58 43 56 42 "
           "4E 4D 3C 3E 3F 71 77 65 72 74 79 75 69 6F 70 5B 5D 07 73 64 66 67 68 6A 6B 6C 3B 27 "
           "7A 78 63 76 62 6E 6D 2C 2E 00")},
      {"0xFF run", 3960, 25, Bytes(25, 0xFF)},
      {"code bytes", 3985, 24, hex("00 01 02 03 04 05 06 55 89 E5 31 C0 50 55 8B EC 83 EC 20 8B E5 5D CA 0C")},
      {"closing zeros", 4009, 17, Bytes(17, 0x00)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.bytes.size(), c.length) << c.label;
    EXPECT_EQ(region(c.offset, c.length), c.bytes) << c.label;
  }
}

TEST(PresetWindowTest, TheTextRegionsHoldTextOfTheirKinds) {
  struct Case {
    const char* label;
    std::size_t offset;
    std::size_t length;
  };
  const Case cases[] = {
      {"run-time messages", 0, 961},
      {"program words", 1672, 540},
      {"program text", 2310, 1386},
      {"system names", 3696, 264},
  };
  for (const Case& c : cases) {
    for (const std::uint8_t b : region(c.offset, c.length)) {
      EXPECT_TRUE((b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n') << c.label << ": " << int{b};
    }
  }
  const std::string messages = region_text(0, 961);
  EXPECT_NE(messages.find("Copyright"), std::string::npos);
  EXPECT_NE(messages.find("\r\n"), std::string::npos);

  const std::string words = region_text(1672, 540);
  EXPECT_EQ(words.find("  "), std::string::npos);
  for (const char* w : {"Memory memory MEMORY", "Directory directory DIRECTORY",
                        "Not Found not found NOT FOUND", "Unnamed Pipes unnamed pipes UNNAMED PIPES",
                        "Screen Save screen save SCREEN SAVE", "Hard Disk hard disk HARD DISK"}) {
    EXPECT_NE(words.find(w), std::string::npos) << w;
  }

  const std::string program = region_text(2310, 1386);
  for (const char* w : {"\r\n", "printf(", "/*", "        ", ";;;;", "::::", "....", "====", "****"}) {
    EXPECT_NE(program.find(w), std::string::npos) << w;
  }

  const std::string names = region_text(3696, 264);
  for (const char* w : {"STACK PATCH AREA", "lpt1: lpt2: com1: com2: nul:", "LPT1: LPT2: COM1: COM2: NUL:"}) {
    EXPECT_NE(names.find(w), std::string::npos) << w;
  }
}

// Once streams are written with it, the preset never changes: any edit changes this sum.
TEST(PresetWindowTest, TheChecksumOfTheWholeIsPinned) {
  EXPECT_EQ(crc32(PRESET_TEXT.data(), PRESET_TEXT.size()), 0x529F1AC0u);
}

TEST(PresetWindowTest, PrimingWritesTheFillRunsAndThePresetBelowTheChunk) {
  CompressionEngine engine{};
  ASSERT_EQ(allocate_engine_areas(&engine), 0);
  std::memset(engine.window, 0x5A, kWindowSize);
  engine.window_start = 7;
  prime_window(&engine);
  EXPECT_EQ(engine.window_start, 48226);
  const std::uint8_t* w = engine.window;
  EXPECT_TRUE(std::all_of(w + 48226, w + 48546, [](std::uint8_t b) { return b == 0x20; }));
  EXPECT_TRUE(std::all_of(w + 48546, w + 48866, [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(w + 48866, w + 49186, [](std::uint8_t b) { return b == 0x00; }));
  EXPECT_EQ(std::memcmp(w + 49186, PRESET_TEXT.data(), 4026), 0);
  release_engine_areas(&engine);
}

}  // namespace
}  // namespace pack::compress::testing
