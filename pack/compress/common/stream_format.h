// The layout of a compressed stream, shared by its writer (encode/) and its reader (decode/).
//
// A stream is a 4-byte header, then one block per slice of 24576 input bytes (the last slice
// holds the rest). A slice of fewer than 4 bytes is its own block (a raw block); any other
// block is the signature "qZ19" and a token-stream record. A record in raw form is FF FF,
// u16 n and the n bytes of the token stream; a record in coded form is u16 n, the context
// weights and a bit stream (token_format.h). The token stream is the slice's chunk records,
// one per 12288 bytes: u16 m, a flag byte and m - 1 bytes of payload, either the chunk's own
// bytes (flag 0) or its match tokens (flag 1). Tokens are literal bytes and escapes: 0x9E,
// a code byte and the operands the code byte calls for (code_tables.h counts them).
//
// The sizes come from a machine on which every work area had to fit one 64 KB segment:
// 53212 bytes of history and one 12288-byte chunk fill the writer's 65500-byte window; a
// slice's token stream (at most 24592 bytes: two chunk records of at most 3 + 12288 + 5
// bytes) fits its token buffer; its block (at most 8 + 24592 bytes) fits the 24704-byte
// output buffer, whose size the stream header records. These numbers are the format: a
// reader depends on every one of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pack::compress {

// The writer's output buffer, and the stream header that records its size as a 32-bit
// little-endian number: 80 60 00 00.
inline constexpr std::size_t kOutputBufferSize = 24704;
inline constexpr std::uint8_t STREAM_HEADER[4] = {0x80, 0x60, 0x00, 0x00};
static_assert(STREAM_HEADER[0] + 256 * STREAM_HEADER[1] == kOutputBufferSize);

// Input is coded in slices of 24576 bytes (one block each) and chunks of 12288 bytes.
inline constexpr std::size_t kSliceSize = 0x6000;
inline constexpr std::size_t kChunkSize = 0x3000;
// A slice shorter than this is stored as it is (a raw block).
inline constexpr std::size_t kMinCodedSlice = 4;

// The history a match may reach back into: the 53212 bytes before the current chunk.
inline constexpr std::size_t kHistorySize = 53212;

// A chunk record: u16 length, flag byte, payload; a coded payload is at most 5 bytes longer
// than its chunk (the longest token, written when the output was one byte short of the
// limit).
inline constexpr std::size_t kChunkRecordHeader = 3;
inline constexpr std::size_t kMaxTokenGrowth = 5;
inline constexpr std::size_t kMaxChunkRecord = kChunkRecordHeader + kChunkSize + kMaxTokenGrowth;
inline constexpr std::uint8_t kChunkStored = 0;   // flag: the payload is the chunk's bytes
inline constexpr std::uint8_t kChunkMatched = 1;  // flag: the payload is match tokens

// A coded block: signature, then the token-stream record (at most n + 4 bytes).
inline constexpr std::uint8_t BLOCK_SIGNATURE[4] = {'q', 'Z', '1', '9'};
inline constexpr std::size_t kMaxSliceTokens = 2 * kMaxChunkRecord;
inline constexpr std::size_t kMaxBlock = sizeof BLOCK_SIGNATURE + 4 + kMaxSliceTokens;
static_assert(kMaxSliceTokens == 24592);
static_assert(kMaxBlock == 24600 && kMaxBlock <= kOutputBufferSize);

// The largest token stream of a block, and the largest record that carries it.
inline constexpr std::size_t kMaxTokenStream = kMaxSliceTokens;
inline constexpr std::size_t kMaxTokenRecord = kMaxTokenStream + 4;
// The first u16 of a record in raw form (FF FF, then u16 n and the n bytes).
inline constexpr std::uint16_t kRawFormMark = 0xFFFF;

// Tokens. The escape byte in front of every match token, and the code bytes after it: 0x40
// makes the escape the literal byte 0x9E; 0x00-0x3F are short matches, 0x41-0x7F far
// matches, 0x80 a long match. The highest code byte that follows an escape is 0x80; 0x81-0xFF
// never occur.
inline constexpr std::uint8_t kEscapeByte = 0x9E;
inline constexpr std::uint8_t kEscapedLiteral = 0x40;
inline constexpr std::uint8_t kFarMatchBase = 0x40;
inline constexpr std::uint8_t kLongMatchCode = 0x80;
inline constexpr std::uint8_t kLastCodeByte = kLongMatchCode;

// Match lengths and distances the tokens can carry. A short match (d = distance - 1 below
// 256, one distance byte) is 3..66 bytes, a far match (two distance bytes) 4..66, a long
// match 67..322 with its length byte counted from 67.
inline constexpr std::size_t kMinMatch = 3;
inline constexpr std::size_t kMinFarMatch = 4;
inline constexpr std::size_t kMaxShortMatch = 66;
inline constexpr std::size_t kMinLongMatch = kMaxShortMatch + 1;
inline constexpr std::size_t kMaxMatch = 322;
inline constexpr std::size_t kShortDistances = 256;  // d = distance - 1 fits one byte
inline constexpr std::size_t kMaxDistance = 53501;   // d fits 53500

}  // namespace pack::compress
