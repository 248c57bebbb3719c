// Decoding one member fed in pieces (see member_decoder.h).
//
// The member is three things in a row, and the decoder is a small state machine over them:
// the data stream, then (when the header names one) the extended-attribute stream, then
// nothing. Each stream goes to a stream decoder of the codec as its pieces come, so the
// memory held does not grow with the member: a stream decoder's fixed areas and, for the
// extended attributes, a list of at most 65535 bytes. A piece that holds the end of one
// stream hands the rest of its bytes to the next part. The checks and their order are those
// of a member read whole: a damaged data stream is reported first, then a data stream that
// does not end where the extended-attribute stream begins (or where the member ends), then
// a damaged extended-attribute stream, then bytes behind the last stream, then a list that
// does not parse.
#include "pack/archive/format/member_decoder.h"

#include <cassert>
#include <new>
#include <optional>

namespace pack::archive {

namespace {

using pack::compress::DecodeStatus;
using pack::compress::ReadError;
using pack::compress::StreamDecoder;

// What the decoder waits for.
enum class Phase : std::uint8_t {
  data_stream,  // bytes of the data stream
  ea_stream,    // bytes of the extended-attribute stream
  behind,       // nothing: any byte here is damage
  finished,     // done or failed; nothing more is looked at
};

}  // namespace

struct MemberDecoder::State {
  MemberView member;
  pack::compress::SinkCallback sink;      // the caller's, may be empty
  pack::compress::SinkCallback watched;   // the caller's sink, watched for a stop
  pack::compress::SinkCallback collect;   // the extended-attribute list's bytes
  std::optional<StreamDecoder> stream;    // the stream being decoded
  Phase phase = Phase::data_stream;
  std::vector<std::uint8_t> list;
  std::vector<ExtendedAttribute> eas;
  std::string problem;
  MemberProgress progress = MemberProgress::needs_input;
  bool sink_stopped = false;
  bool sink_failed = false;
  bool no_memory = false;

  void fail(std::string what) {
    problem = std::move(what);
    progress = MemberProgress::failed;
    phase = Phase::finished;
    stream.reset();
  }

  // A stream decoder gave up: say which stream and why.
  void stream_failed(const char* which) {
    const ReadError error = stream->error();
    if (error == ReadError::no_memory) no_memory = true;
    if (error == ReadError::sink_failed) sink_failed = sink_stopped;
    fail(std::string(which) + ": " + pack::compress::describe(error));
  }

  void start_ea_stream() {
    phase = Phase::ea_stream;
    list.clear();
    stream.emplace(member.ea_size, std::cref(collect));
  }

  // The data stream is complete: it must end where the next part begins.
  void data_stream_done() {
    const std::uint64_t data_end = std::uint64_t{member.data_start} + stream->consumed();
    stream.reset();
    if (member.ea_offset == 0) {
      phase = Phase::behind;
      return;
    }
    if (data_end != member.ea_offset) {
      fail("the extended-attribute stream does not follow the data stream");
      return;
    }
    start_ea_stream();
  }
};

MemberDecoder::MemberDecoder(const MemberView& member, Part part,
                             pack::compress::SinkCallback data_sink)
    : state_(std::make_unique<State>()) {
  assert(part == Part::whole_member || member.ea_offset != 0);
  // The walker keeps the list size within 5..65535 when there is a list.
  assert(member.ea_offset == 0 || member.ea_size <= kMaxEaList);
  State& s = *state_;
  s.member = member;
  s.sink = std::move(data_sink);
  s.watched = [&s](const std::uint8_t* p, std::size_t n) {
    if (!s.sink) return true;
    const bool taken = s.sink(p, n);
    s.sink_stopped = !taken;
    return taken;
  };
  s.collect = [&s](const std::uint8_t* p, std::size_t n) {
    if (s.list.size() + n > kMaxEaList) return false;
    s.list.insert(s.list.end(), p, p + n);
    return true;
  };
  try {
    if (part == Part::whole_member) {
      s.stream.emplace(member.file_size, std::cref(s.watched));
    } else {
      s.list.reserve(member.ea_size);
      s.start_ea_stream();
    }
  } catch (const std::bad_alloc&) {
    s.no_memory = true;
    s.fail("not enough memory to decode the member");
  }
}

MemberDecoder::~MemberDecoder() = default;

MemberProgress MemberDecoder::feed(const std::uint8_t* piece, std::size_t length) {
  State& s = *state_;
  try {
    while (length > 0 && s.phase != Phase::finished) {
      if (s.phase == Phase::behind) {
        s.fail(s.member.ea_offset == 0 ? "unexpected bytes behind the data stream"
                                       : "unexpected bytes behind the extended-attribute stream");
        break;
      }
      std::size_t used = 0;
      const DecodeStatus status = s.stream->feed(piece, length, &used);
      assert(used <= length);
      piece += used;
      length -= used;
      if (status == DecodeStatus::needs_input) break;
      const bool data = s.phase == Phase::data_stream;
      if (status == DecodeStatus::failed) {
        s.stream_failed(data ? "data stream" : "extended-attribute stream");
        break;
      }
      if (data) {
        s.data_stream_done();
      } else {
        s.stream.reset();
        s.phase = Phase::behind;
      }
    }
  } catch (const std::bad_alloc&) {
    s.no_memory = true;
    s.fail("not enough memory to decode the member");
  }
  return s.progress;
}

MemberProgress MemberDecoder::finish() {
  State& s = *state_;
  // A stream that has not ended by the member's end fails here (usually truncated); the data
  // stream's end may still open the extended-attribute stream, which then has no bytes.
  while (s.phase == Phase::data_stream || s.phase == Phase::ea_stream) {
    const bool data = s.phase == Phase::data_stream;
    if (s.stream->finish() == DecodeStatus::failed) {
      s.stream_failed(data ? "data stream" : "extended-attribute stream");
    } else if (data) {
      s.data_stream_done();
    } else {
      s.stream.reset();
      s.phase = Phase::behind;
    }
  }
  if (s.phase != Phase::behind) return s.progress;
  if (s.member.ea_offset != 0 && !parse_ea_list(s.list.data(), s.list.size(), &s.eas)) {
    s.fail("malformed extended-attribute list");
    return s.progress;
  }
  std::vector<std::uint8_t>().swap(s.list);
  s.phase = Phase::finished;
  s.progress = MemberProgress::done;
  return s.progress;
}

const std::vector<ExtendedAttribute>& MemberDecoder::extended_attributes() const {
  return state_->eas;
}
const std::string& MemberDecoder::problem() const { return state_->problem; }
bool MemberDecoder::sink_failed() const { return state_->sink_failed; }
bool MemberDecoder::out_of_memory() const { return state_->no_memory; }

}  // namespace pack::archive
