// The coded form of a token-stream record, shared by the token coder (encode/) and the token
// decoder (decode/): the 433-symbol alphabet's ranges, the two built-in codes, the context
// weights from which both context codes are rebuilt, and the operand registers.
//
// Only counts and weights travel in a record, never codes, so the writer and the reader build
// the after-literal and after-match codes with the one procedure below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/compress/common/prefix_code.h"
#include "pack/compress/common/stream_format.h"

namespace pack::compress {

// Builds the two built-in codes (count code and operand code) once per process and checks
// their tails. Returns 0, or 10 when a built-in code's tail bits exceed its storage.
// Idempotent and safe to call from several threads.
std::uint16_t prepare_token_codes();

// The count code writes a block's scaled counts, the operand code its match operands. Both
// are built from constant weights and are read-only once built.
struct BuiltInCodes {
  PrefixCode count_code;
  PrefixCode operand_code;
  std::uint16_t status;  // 0, or 10 when a tail check failed
};
const BuiltInCodes& builtin_codes();

// Header of the coded form: u16 n, then the four context weights in this order.
inline constexpr std::size_t kCodedHeaderSize = 6;

struct ContextWeights {
  std::uint8_t ll;  // literal-class symbol after a literal-class symbol
  std::uint8_t lm;  // match-class symbol after a literal-class symbol
  std::uint8_t mm;  // match after match
  std::uint8_t ml;  // literal after match
};

// Builds the after-literal and the after-match code from the 433 scaled counts and the
// four context weights. When the weights make both codes the same, *after_match is a copy
// of *after_literal.
void build_context_codes(const std::uint8_t* counts, const ContextWeights& weights,
                         PrefixCode* after_literal, PrefixCode* after_match);
// The same two codes as whole codes, for the writer.
void build_context_codes(const std::uint8_t* counts, const ContextWeights& weights,
                         WholeCode* after_literal, WholeCode* after_match);

// Scales values so that the largest becomes at most 255, keeping nonzero values nonzero.
template <typename T>
inline void scale_to_byte(T* values, int count) {
  std::uint32_t m = 0;
  for (int i = 0; i < count; ++i) m = (values[i] > m ? values[i] : m);
  if (m <= 255) return;
  const std::uint32_t factor = 65535 / m;
  for (int i = 0; i < count; ++i) {
    if (values[i] == 0) continue;
    const std::uint32_t v = values[i] * factor / 256;
    values[i] = static_cast<T>(v == 0 ? 1 : v);
  }
}

// Count-table symbols: 0-255 are counts; kZeroRunSymbol stands for kZeroRun zero counts, or
// for all remaining counts when fewer are left.
inline constexpr int kZeroRunSymbol = 256;
inline constexpr int kZeroRun = 16;

// Operand-code symbol for "same value as the register".
inline constexpr int kRepeatSymbol = 256;

// The caches of the parse: 16 recent match positions and 16 recent byte pairs.
inline constexpr int kCacheSlots = 16;

// First symbols of the non-byte ranges of the alphabet.
inline constexpr int kFirstEscapeSymbol = 256;     // 256 + code byte, up to 384
inline constexpr int kFirstNearPairSymbol = 385;   // 383 + distance 2..17
inline constexpr int kNearPairBase = 383;
inline constexpr int kMinNearPair = 2;
inline constexpr int kMaxNearPair = 17;
inline constexpr int kFirstPairHitSymbol = 401;    // + pair-cache slot
inline constexpr int kFirstMatchHitSymbol = 417;   // + match-cache slot

// Far-match distances D (the two operand bytes, low first) fall into three classes. Each is
// written as selector bits and low bits of D - base, then (D - base) >> low_bits with the
// operand code, or the repeat symbol when that value equals the class's register.
struct FarDistanceClass {
  std::uint16_t base;
  std::uint8_t selector_bits;
  std::uint8_t selector;
  std::uint8_t low_bits;
};

inline constexpr FarDistanceClass FAR_DISTANCE_CLASSES[3] = {
    // base, selector bits, selector, low bits
    {256, 1, 0b0, 4},    // 256 <= D < 4352
    {4352, 2, 0b10, 6},  // 4352 <= D < 20736
    {20736, 2, 0b11, 7}, // D >= 20736
};

// The largest far distance the classes can carry: class 3's value must stay below the
// repeat symbol. The matcher's distances stay below 53501.
inline constexpr std::uint32_t kMaxFarDistance = 20736 + 255 * 128 + 127;

// Previous-value registers of the operand fields; all start at 0 for every block. The far
// classes hold the coded value, (D - base) >> low bits, not D.
struct OperandRegisters {
  std::uint16_t short_distance;
  std::uint16_t far[3];
  std::uint16_t long_high;
};

}  // namespace pack::compress
