// The reader's half of the token-stream coder: decodes a token-stream record in coded form,
// either from one buffer or fed in pieces as the record arrives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/compress/common/token_format.h"
#include "pack/compress/decode/chunk_expander.h"
#include "pack/compress/decode/decode_tables.h"
#include "pack/compress/decode/stream_reader.h"

namespace pack::compress {

// Decodes the coded-form record that starts at in[0] (its u16 n, which is not 0xFFFF) and
// lies within in[0 .. available). Writes the n token bytes to tokens (room for capacity
// bytes) and sets *n and *consumed (the record's length in bytes, padding included).
ReadError decode_coded_record(const std::uint8_t* in, std::size_t available,
                              std::uint8_t* tokens, std::size_t capacity, std::size_t* n,
                              std::size_t* consumed);

// What a record that is fed in pieces waits for.
enum class RecordState : std::uint8_t {
  counts,   // the count-code symbols of the 433 scaled counts
  symbols,  // the symbols and operands, until the record holds n token bytes
  done,
};

// A list of 16 recent values, most recent first, kept as a ring: putting a value in front
// (the last one drops out) is one store.
struct RecentList {
  std::uint16_t slot[kCacheSlots];
  unsigned head;

  std::uint16_t get(unsigned j) const { return slot[(head + j) % kCacheSlots]; }
  void push(std::uint16_t value) {
    head = (head + kCacheSlots - 1) % kCacheSlots;
    slot[head] = value;
  }
  // Removes entry j; the entries before it move up one, and value goes in front.
  void replace_to_front(unsigned j, std::uint16_t value) {
    for (unsigned i = j; i > 0; --i) slot[(head + i) % kCacheSlots] = slot[(head + i - 1) % kCacheSlots];
    slot[head] = value;
  }
};

// The bytes a suspended record keeps of a piece: those its next symbol had not yet taken
// when the piece ended (a symbol and its operands take at most 71 bits).
inline constexpr std::size_t kCarryLimit = 16;

// One coded record fed in pieces. Its bit input lives here between pieces: the bits already
// loaded, and the few bytes of the last piece behind them. Large (two decoding tables), so it
// lives in the reader's areas.
struct CodedRecordReader {
  RecordState state;
  std::uint8_t* tokens;  // n bytes
  std::size_t n;
  std::size_t pos;       // token bytes restored
  ContextWeights weights;
  int counts_read;
  std::uint8_t counts[kSymbolCount];

  std::uint64_t buffer;  // loaded bits, next bit highest; the bits below `bits` are 0
  int bits;
  std::uint8_t carry[kCarryLimit];
  std::size_t carry_length;
  std::size_t bytes_taken;  // bytes of the bit stream loaded into the buffer

  int previous_class;  // class of the last symbol, which picks the code of the next
  bool fast_tables;    // both codes short enough for the fast loop
  OperandRegisters registers;
  RecentList match_cache;  // token positions of code bytes, 0 = empty
  RecentList pair_cache;
  std::size_t record_length;  // once done: the record's bytes, header and padding included
  ChunkExpander* expander;    // when set, restores the chunks as the tokens are decoded

  CodeTree literal_tree;  // the trees the tables are filled from
  CodeTree match_tree;
  DecodeTable after_literal;
  DecodeTable after_match;
  const DecodeTable* table[2];  // by class; both the same when the codes are
};

enum class RecordProgress : std::uint8_t { needs_input, complete, failed };

// Starts the record whose 6-byte header (n and the four context weights) is given, to be
// restored into tokens (room for capacity bytes). bad_record for an n that cannot be.
ReadError start_coded_record(CodedRecordReader* reader, const std::uint8_t* header,
                             std::uint8_t* tokens, std::size_t capacity);

// Goes on with in[0 .. length), the next bytes of the bit stream. complete: the record holds
// its n token bytes and *used says how many bytes of in it took (the rest follow the
// record); needs_input: all of in is taken; failed: *error says why. With input_ended no
// input follows in: bits past its end read as 0, and a record that needs them is truncated.
RecordProgress continue_coded_record(CodedRecordReader* reader, const std::uint8_t* in,
                                     std::size_t length, bool input_ended, std::size_t* used,
                                     ReadError* error);

}  // namespace pack::compress
