// Placeholder until the coded form exists: no coded record can be decoded yet.
#include "pack/compress/token_decoder.h"

namespace pack::compress {

ReadError decode_coded_record(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                              std::size_t*, std::size_t*) {
  return ReadError::bad_record;
}

}  // namespace pack::compress
