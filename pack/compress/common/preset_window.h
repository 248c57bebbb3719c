// The primed window: what the history window holds at the start of every compressed stream.
//
// Every stream starts with the same 4960 bytes of history, so that even its first bytes can
// be coded as references into typical content: three 320-byte fill runs (blanks, 0xFF, 0x00)
// and the 4026-byte preset text, which ends exactly where the history ends (position
// 53211). The writer and every reader prime their windows from these definitions; the preset
// is part of the stream format and never changes once files are written with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pack::compress {

// The preset text fills the top of the 53212-byte history.
inline constexpr std::size_t kPresetSize = 4026;
inline constexpr std::size_t kPresetStart = 49186;

// The lowest history position that a new stream may match: the first fill run.
inline constexpr std::uint16_t kPrimedWindowStart = 48226;

struct WindowFill {
  std::uint16_t start;   // window position
  std::uint16_t length;  // bytes
  std::uint8_t value;
};

// The fill runs below the preset text, in window order.
inline constexpr std::array<WindowFill, 3> PRIMED_FILLS = {{
    // start, length, value
    {48226, 320, 0x20},
    {48546, 320, 0xFF},
    {48866, 320, 0x00},
}};

static_assert(PRIMED_FILLS[0].start == kPrimedWindowStart);
static_assert(PRIMED_FILLS[2].start + PRIMED_FILLS[2].length == kPresetStart);
static_assert(kPresetStart + kPresetSize == 53212, "the preset ends where the history ends");

// The preset text, byte for byte (defined in preset_window.cc).
extern const std::array<std::uint8_t, kPresetSize> PRESET_TEXT;

}  // namespace pack::compress
