// Decoding one member fed in pieces: the member reader for readers that take a packed file
// front to back (a pipe) or a member in bounded pieces (a file of any size).
//
// The caller feeds the member's bytes in order, from its data stream's start (or, for a
// reader that wants the extended attributes alone, from the extended-attribute stream's
// start) to the member's end, in pieces of any size, and then says that the end has come.
// The decoder restores the data stream through the sink as it goes, then takes the
// extended-attribute stream into its list, and checks the member's framing as the member
// reader does (member_reader.h): the extended-attribute stream follows the data stream
// directly, and nothing follows the last stream. The result, the restored bytes and the
// problem text are the same however the member is cut into pieces.
//
// This is the one place where a reader meets the codec's stream decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pack/archive/format/ea_list.h"
#include "pack/archive/format/member_header.h"
#include "pack/compress/decode/stream_reader.h"

namespace pack::archive {

enum class MemberProgress : std::uint8_t {
  needs_input,  // every byte so far was taken; the member goes on
  failed,       // damaged (problem() says how), the sink stopped, or no memory
  done,         // finish(): both streams are whole and end at the member's end
};

class MemberDecoder {
 public:
  // Which bytes are fed: the whole member from its data stream on, or its
  // extended-attribute stream alone (the member must have one).
  enum class Part : std::uint8_t { whole_member, extended_attributes };

  // data_sink receives the data stream's bytes in order (empty: decoded and dropped).
  MemberDecoder(const MemberView& member, Part part, pack::compress::SinkCallback data_sink);
  ~MemberDecoder();
  MemberDecoder(const MemberDecoder&) = delete;
  MemberDecoder& operator=(const MemberDecoder&) = delete;

  // The next bytes of the member. Once failed, further pieces are not looked at.
  MemberProgress feed(const std::uint8_t* piece, std::size_t length);
  // The member's end: every byte of it has been fed.
  MemberProgress finish();

  // The extended attributes, after finish() gave done.
  const std::vector<ExtendedAttribute>& extended_attributes() const;
  // What is wrong after a failure: "data stream: truncated", ...
  const std::string& problem() const;
  // The failure was the sink's (sink_failed) or memory's, not the member's.
  bool sink_failed() const;
  bool out_of_memory() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pack::archive
