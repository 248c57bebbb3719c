// Feeding a member's pieces from its source to the format's member decoder, and saying
// what went wrong in the words every job uses.
#pragma once

#include <string>

#include "pack/archive/format/member_decoder.h"
#include "unpack/packed_input.h"
#include "unpack/unpack_state.h"

namespace unpack {

enum class Decoded : std::uint8_t {
  sound,        // both streams whole, ending at the member's end
  damaged,      // the decoder's problem() says how
  cut_short,    // the packed file ends inside the member
  read_failed,  // the source's read_status says how
  no_memory,
  sink_failed,  // the job's own sink stopped (its caller knows why)
};

// Feeds every piece of source to decoder, then finishes it. A decoder that fails stops the
// source. *end receives the member's end once the source has reached it.
Decoded decode_from(MemberSource* source, pack::archive::MemberDecoder* decoder,
                    std::uint32_t* end = nullptr);

// Reports an outcome other than sound or sink_failed as the member's failure ("truncated:
// ...", "read error: ...", "damaged: ...", not enough memory).
void report_unsound(MemberJob* job, Decoded outcome, const pack::archive::MemberDecoder& decoder,
                    const MemberSource& source);

// Counts restored bytes for the progress line.
void note_restored(MemberJob* job, std::size_t bytes);

// Whether an extended attribute counts as critical: its entry says so, or the member's
// header does and no entry says which.
bool attribute_is_critical(const pack::archive::MemberView& member,
                           const std::vector<pack::archive::ExtendedAttribute>& eas,
                           std::size_t index);

}  // namespace unpack
