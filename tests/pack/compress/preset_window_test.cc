// The preset of the primed window: its length, the regions it is made of and what each
// holds, and a checksum of the whole, which pins every byte of the preset as part of the
// format.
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

// The regions of the preset, in order: together they are the whole text. The checksum below
// pins every byte; these rows say what each stretch is for, by a property the stretch must
// have, so that a reader of the format knows what the history starts with.
enum class RegionKind {
  text,           // printable ASCII, CR and LF
  box_drawing,    // runs of the code page's line-drawing bytes (0xB3-0xDA) and ASCII art
  byte_ramp,      // 0x23 upwards in steps of one, 0x5C left out, one 0x00 after 0x64
  one_byte,       // a single byte value, repeated
  keyboard_rows,  // the letter rows of a keyboard, in capitals, then in small letters
  code_bytes,     // machine code: not text
};

struct PresetRegion {
  const char* label;
  std::size_t offset;
  std::size_t length;
  RegionKind kind;
  std::uint8_t value;  // one_byte: the byte
};

//   label                    offset length kind
constexpr PresetRegion PRESET_REGIONS[] = {
    {"run-time messages",        0,  961, RegionKind::text, 0},
    {"line drawing",           961,  491, RegionKind::box_drawing, 0},
    {"byte ramp",             1452,  220, RegionKind::byte_ramp, 0},
    {"program words",         1672,  540, RegionKind::text, 0},
    {"zeros after the words", 2212,   32, RegionKind::one_byte, 0x00},
    {"keyboard rows",         2244,   66, RegionKind::keyboard_rows, 0},
    {"program text",          2310, 1386, RegionKind::text, 0},
    {"system names",          3696,  264, RegionKind::text, 0},
    {"0xFF run",              3960,   25, RegionKind::one_byte, 0xFF},
    {"code bytes",            3985,   24, RegionKind::code_bytes, 0},
    {"closing zeros",         4009,   17, RegionKind::one_byte, 0x00},
};

bool is_text(std::uint8_t b) { return (b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n'; }

TEST(PresetWindowTest, TheRegionsCoverTheWholePresetInOrder) {
  std::size_t next = 0;
  for (const PresetRegion& r : PRESET_REGIONS) {
    EXPECT_EQ(r.offset, next) << r.label;
    next = r.offset + r.length;
  }
  EXPECT_EQ(next, PRESET_TEXT.size());
}

TEST(PresetWindowTest, EveryRegionHasThePropertyOfItsKind) {
  for (const PresetRegion& r : PRESET_REGIONS) {
    SCOPED_TRACE(r.label);
    const Bytes b = region(r.offset, r.length);
    switch (r.kind) {
      case RegionKind::text:
        for (const std::uint8_t x : b) EXPECT_TRUE(is_text(x)) << int{x};
        break;
      case RegionKind::box_drawing: {
        std::size_t runs = 0;
        for (std::size_t i = 0; i < b.size(); ++i) {
          const bool drawing = b[i] >= 0xB3 && b[i] <= 0xDA;
          const bool art = std::strchr("+-*=/#$@ ;?", b[i]) != nullptr && b[i] != 0;
          EXPECT_TRUE(drawing || art) << i << ": " << int{b[i]};
          if (i == 0 || b[i] != b[i - 1]) ++runs;
        }
        EXPECT_EQ(runs, 49u);  // each piece a run of one byte value
        break;
      }
      case RegionKind::byte_ramp: {
        Bytes ramp;
        for (int v = 0x23; v <= 0xFE; ++v) {
          if (v == 0x5C) continue;
          ramp.push_back(static_cast<std::uint8_t>(v));
          if (v == 0x64) ramp.push_back(0x00);
        }
        EXPECT_EQ(b, ramp);
        break;
      }
      case RegionKind::one_byte:
        EXPECT_EQ(b, Bytes(r.length, r.value));
        break;
      case RegionKind::keyboard_rows: {
        const std::string rows(b.begin(), b.end());
        for (const char* row : {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM", "qwertyuiop", "sdfghjkl",
                                "zxcvbnm"}) {
          EXPECT_NE(rows.find(row), std::string::npos) << row;
        }
        EXPECT_LT(rows.find("QWERTYUIOP"), rows.find("qwertyuiop"));
        break;
      }
      case RegionKind::code_bytes:
        EXPECT_FALSE(std::all_of(b.begin(), b.end(), is_text));
        break;
    }
  }
}

TEST(PresetWindowTest, TheTextRegionsHoldTextOfTheirKinds) {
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
