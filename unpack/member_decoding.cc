// Feeding a member's pieces to the member decoder (see member_decoding.h).
#include "unpack/member_decoding.h"

#include "pack/archive/format/packed_format.h"

namespace unpack {

using pack::archive::MemberProgress;

// Pulls pieces until the decoder reports done or failed, or the source breaks off. *end is left
// untouched on a cut-short or failed read, so a caller can preset it with a fallback, as
// read_listed does with the header's value.
Decoded decode_from(MemberSource* source, pack::archive::MemberDecoder* decoder,
                    std::uint32_t* end) {
  for (;;) {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    const PieceStatus status = source->next(&data, &length);
    if (status == PieceStatus::cut_short || status == PieceStatus::read_failed) {
      source->stop();
      return status == PieceStatus::cut_short ? Decoded::cut_short : Decoded::read_failed;
    }
    // Only a piece carries data; the end of the source becomes finish(), which lets the decoder
    // give its verdict on what it was fed.
    const MemberProgress progress =
        status == PieceStatus::piece ? decoder->feed(data, length) : decoder->finish();
    if (progress == MemberProgress::failed) {
      // A decoder that fails on a piece leaves *end alone, since the source has not reported its
      // end yet.
      if (status == PieceStatus::end && end != nullptr) *end = source->end_offset;
      source->stop();
      // Memory is asked about first and damage is what remains, so problem() is quoted only for
      // damaged.
      if (decoder->out_of_memory()) return Decoded::no_memory;
      return decoder->sink_failed() ? Decoded::sink_failed : Decoded::damaged;
    }
    if (progress == MemberProgress::done) {
      if (end != nullptr) *end = source->end_offset;
      return Decoded::sound;
    }
  }
}

void report_unsound(MemberJob* job, Decoded outcome, const pack::archive::MemberDecoder& decoder,
                    const MemberSource& source) {
  switch (outcome) {
    case Decoded::sound:
    // Silent because the sink's owner reports its own write error before coming here.
    case Decoded::sink_failed:
      return;
    case Decoded::cut_short:
      return member_failed(job, job->name, "truncated: the packed file ends inside the member");
    case Decoded::read_failed:
      return member_failed(job, job->name,
                           std::string("read error: ") + platform::describe(source.read_status));
    case Decoded::no_memory:
      return member_out_of_memory(job, "decode the member");
    case Decoded::damaged:
      return member_failed(job, job->name, "damaged: " + decoder.problem());
  }
}

void note_restored(MemberJob* job, std::size_t bytes) {
  // Relaxed order keeps the sum exact across workers but orders no other memory.
  job->restored.fetch_add(bytes, std::memory_order_relaxed);
  if (job->progress != nullptr) job->progress->show(*job);
}

bool attribute_is_critical(const pack::archive::MemberView& member,
                           const std::vector<pack::archive::ExtendedAttribute>& eas,
                           std::size_t index) {
  if (eas[index].critical()) return true;
  // With the header flag set and entries A (marked) and B (unmarked), only A is critical; if
  // neither is marked, both are.
  if ((member.flags & pack::archive::kFlagCriticalEa) == 0) return false;
  for (const pack::archive::ExtendedAttribute& ea : eas) {
    if (ea.critical()) return false;
  }
  return true;
}

}  // namespace unpack
