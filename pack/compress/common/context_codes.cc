// The shared half of the token-stream coder: the built-in codes and the context codes, which
// the token coder and the token decoder must build alike.
#include <cassert>

#include "pack/compress/common/code_tables.h"
#include "pack/compress/common/token_format.h"

namespace pack::compress {

namespace {

// Turns symbol weights into prefix codes in two ways. The built-in pair is made once from fixed
// weight tables and shared by reference, along with its status. The context pair is made on each
// call from the caller's counts and class weights, through one template path for both code types.
BuiltInCodes make_builtin_codes() {
  BuiltInCodes codes{};
  build_code(COUNT_CODE_WEIGHTS.data(), &codes.count_code);
  build_code(OPERAND_CODE_WEIGHTS.data(), &codes.operand_code);
  codes.status = (codes.count_code.tail_bits > kCountCodeTailLimit ||
                  codes.operand_code.tail_bits > kOperandCodeTailLimit)
                     ? 10
                     : 0;
  return codes;
}

// The overloads let context_code pick the builder from the type of its output.
void build(const std::uint16_t* weights, PrefixCode* code) { build_code(weights, code); }
void build(const std::uint16_t* weights, WholeCode* code) { build_whole_code(weights, code); }

template <typename Code>
void context_code(const std::uint8_t* counts, std::uint8_t literal_weight,
                  std::uint8_t match_weight, Code* code) {
  std::uint16_t weights[kSymbolCount];
  for (int s = 0; s < kSymbolCount; ++s) {
    const std::uint8_t w = SYMBOL_CLASS[s] == kMatchClass ? match_weight : literal_weight;
    // The product fits 16 bits: at most 255 * 255 = 65025.
    weights[s] = static_cast<std::uint16_t>(counts[s] * w);
  }
  scale_to_byte(weights, kSymbolCount);
  build(weights, code);
}

template <typename Code>
void context_codes(const std::uint8_t* counts, const ContextWeights& weights,
                   Code* after_literal, Code* after_match) {
  assert(counts != nullptr && after_literal != nullptr && after_match != nullptr);
  context_code(counts, weights.ll, weights.lm, after_literal);
  // When lm == mm and ll == ml, both tables would get the same weights, so one build is enough.
  // When ml and mm are both 0, every product would be 0, so the after-literal code stands in.
  if ((weights.lm == weights.mm && weights.ml == weights.ll) ||
      (weights.mm == 0 && weights.ml == 0)) {
    *after_match = *after_literal;
  } else {
    context_code(counts, weights.ml, weights.mm, after_match);
  }
}

}  // namespace

const BuiltInCodes& builtin_codes() {
  // Initialised once, on the first call, even if threads race to it.
  static const BuiltInCodes codes = make_builtin_codes();
  return codes;
}

// Returns 10 if either code's tail_bits exceeds its limit, else 0.
std::uint16_t prepare_token_codes() { return builtin_codes().status; }

void build_context_codes(const std::uint8_t* counts, const ContextWeights& weights,
                         PrefixCode* after_literal, PrefixCode* after_match) {
  context_codes(counts, weights, after_literal, after_match);
}

void build_context_codes(const std::uint8_t* counts, const ContextWeights& weights,
                         WholeCode* after_literal, WholeCode* after_match) {
  context_codes(counts, weights, after_literal, after_match);
}

}  // namespace pack::compress
