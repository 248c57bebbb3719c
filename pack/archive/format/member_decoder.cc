// Decoding one member fed in pieces (see member_decoder.h).
//
// The codec's stream reader here takes a stream whole, so the pieces are gathered and
// decoded at finish(). A member's bytes are bounded by the packed file, never by a size
// read from it, and only the extended-attribute part has a bound of its own: a list of at
// most 65535 bytes takes less than kMaxEaStream bytes as a stream. When the codec decodes
// streams fed in pieces, feed() hands each piece on and nothing is gathered; the callers
// stay as they are.
#include "pack/archive/format/member_decoder.h"

#include <cassert>
#include <new>

#include "pack/archive/format/member_reader.h"

namespace pack::archive {

namespace {

// The longest extended-attribute stream a sound member can have: a list of 65535 bytes in
// three slices stored raw, each 8 bytes of block and record and 3 bytes per chunk more.
constexpr std::size_t kMaxEaStream = 4 + kMaxEaList + 3 * (8 + 2 * 3);

}  // namespace

struct MemberDecoder::State {
  MemberView member;
  Part part;
  pack::compress::SinkCallback sink;
  std::vector<std::uint8_t> bytes;
  std::vector<ExtendedAttribute> eas;
  std::string problem;
  MemberProgress progress = MemberProgress::needs_input;
  bool sink_failed = false;
  bool no_memory = false;
};

MemberDecoder::MemberDecoder(const MemberView& member, Part part,
                             pack::compress::SinkCallback data_sink)
    : state_(std::make_unique<State>()) {
  assert(part == Part::whole_member || member.ea_offset != 0);
  state_->member = member;
  state_->part = part;
  state_->sink = std::move(data_sink);
}

MemberDecoder::~MemberDecoder() = default;

MemberProgress MemberDecoder::feed(const std::uint8_t* piece, std::size_t length) {
  State& s = *state_;
  if (s.progress != MemberProgress::needs_input || length == 0) return s.progress;
  std::size_t take = length;
  if (s.part == Part::extended_attributes) {
    // Bytes beyond the longest sound stream are damage whatever they are; the stream in
    // front of them decides what is said.
    const std::size_t room = kMaxEaStream + 1 - s.bytes.size();
    if (take > room) take = room;
  }
  try {
    s.bytes.insert(s.bytes.end(), piece, piece + take);
  } catch (const std::bad_alloc&) {
    s.no_memory = true;
    s.problem = "not enough memory to hold the member's streams";
    s.progress = MemberProgress::failed;
  }
  return s.progress;
}

MemberProgress MemberDecoder::finish() {
  State& s = *state_;
  if (s.progress != MemberProgress::needs_input) return s.progress;
  // The member as the gathered bytes show it: they end where it ends.
  MemberView member = s.member;
  const std::uint32_t from = s.part == Part::whole_member ? member.data_start : member.ea_offset;
  member.end = from + static_cast<std::uint32_t>(s.bytes.size());
  bool sound = false;
  bool sink_stopped = false;
  if (s.part == Part::whole_member) {
    const pack::compress::SinkCallback watched = [&s, &sink_stopped](const std::uint8_t* p,
                                                                      std::size_t n) {
      if (!s.sink) return true;
      const bool taken = s.sink(p, n);
      sink_stopped = !taken;
      return taken;
    };
    try {
      sound = decode_member(member, s.bytes, watched, &s.eas, &s.problem);
    } catch (const std::bad_alloc&) {
      s.no_memory = true;
      s.problem = "not enough memory to decode the member";
    }
  } else {
    try {
      sound = decode_ea_stream(member, s.bytes.data(), s.bytes.size(), &s.eas, &s.problem);
    } catch (const std::bad_alloc&) {
      s.no_memory = true;
      s.problem = "not enough memory to decode the member";
    }
  }
  s.sink_failed = sink_stopped;
  std::vector<std::uint8_t>().swap(s.bytes);
  s.progress = sound ? MemberProgress::done : MemberProgress::failed;
  return s.progress;
}

const std::vector<ExtendedAttribute>& MemberDecoder::extended_attributes() const {
  return state_->eas;
}
const std::string& MemberDecoder::problem() const { return state_->problem; }
bool MemberDecoder::sink_failed() const { return state_->sink_failed; }
bool MemberDecoder::out_of_memory() const { return state_->no_memory; }

}  // namespace pack::archive
