// Placeholder until the coded form exists: every token stream takes its raw form, which is
// a complete and valid record.
#include "pack/compress/token_coder.h"

#include <cstring>

namespace pack::compress {

std::uint16_t prepare_token_codes() { return 0; }

std::size_t code_token_stream(const std::uint8_t* tokens, std::size_t n, bool /*any_raw_chunk*/,
                              std::uint8_t* /*marks*/, std::uint8_t* out) {
  out[0] = 0xFF;
  out[1] = 0xFF;
  out[2] = static_cast<std::uint8_t>(n);
  out[3] = static_cast<std::uint8_t>(n >> 8);
  std::memcpy(out + 4, tokens, n);
  return n + 4;
}

}  // namespace pack::compress
