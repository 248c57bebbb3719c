// Building packed files byte by byte, independently of the code under test, so that a test
// can compute what pack or unpack must make of them: the little-endian fields, one stream
// (compressed by the engine alone, or stored as it is, which needs no encoder),
// extended-attribute lists and whole files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/packed_file_check_fixture.h"

namespace pack::archive::testing {

// --- little-endian fields -------------------------------------------------------------------

std::uint32_t rd32(const std::string& s, std::size_t at);
void wr16(std::string& s, std::size_t at, std::uint32_t v);
void wr32(std::string& s, std::size_t at, std::uint32_t v);
void add16(std::string& s, std::uint32_t v);
void add32(std::string& s, std::uint32_t v);

// --- streams, lists and packed files --------------------------------------------------------

// The compressed stream of input, from a freshly reset engine on the C library's allocator.
// The input goes to the engine in pieces of at most piece bytes; 0 = all in one call.
std::string compress(const std::string& input, std::size_t piece = 0);

// A valid stream that stores data as it is: the stream header, then per 24576-byte slice
// either the slice itself (fewer than 4 bytes) or "qZ19", FF FF, u16 n and chunk records of
// at most 12288 bytes, each u16 m, flag 0 and the bytes.
std::string stored_stream(const std::string& data);

// An extended-attribute list in the packed layout: u32 total size, then the entries.
std::string ea_list(const std::vector<EaEntry>& entries);
// True when an entry is marked critical (flags bit 7).
bool any_critical(const std::vector<EaEntry>& entries);

struct PackedMember {
  std::string name;
  std::string data;
  std::string ea_list;            // an extended-attribute list, or "" for none (no stream)
  bool critical = false;          // flags bit 0, with an extended-attribute list only
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint16_t attributes = 0x20;
};

enum class StreamForm { compressed, stored };

// What every header and stream of a built file shares.
struct PackedFilePlan {
  std::uint16_t version = 0xFFFD;
  StreamForm streams = StreamForm::compressed;
  std::size_t piece = 0;  // as for compress()
};

// A packed file of the members in order: headers, data streams, extended-attribute streams,
// the chain and the trailer. starts, when given, receives each member's offset.
std::string build_packed_file(const std::vector<PackedMember>& members,
                              const PackedFilePlan& plan,
                              std::vector<std::uint32_t>* starts = nullptr);

}  // namespace pack::archive::testing
