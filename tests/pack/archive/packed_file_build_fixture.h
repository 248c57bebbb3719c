// Building packed files byte by byte, with the compression engine alone for the streams, so
// that a test can compute what the packer must make of them from the starting bytes: the
// little-endian fields, one stream compressed, extended-attribute lists and whole files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

struct Ea {
  bool critical;
  std::string name;
  std::string value;
};

// An extended-attribute list in the packed layout: u32 total size, then the entries.
std::string ea_list(const std::vector<Ea>& entries);

struct MemberPlan {
  std::string name;
  std::string data;
  std::vector<Ea> eas;  // empty: no extended-attribute stream
};

// What every header of a built file holds beside its member's own fields.
struct BuildPlan {
  std::uint16_t version = 0xFFFD;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::size_t piece = 0;  // as for compress()
};

// A packed file of the members in order: headers, data streams, extended-attribute streams,
// the chain and the trailer.
std::string build_packed_file(const std::vector<MemberPlan>& members, const BuildPlan& plan);

}  // namespace pack::archive::testing
