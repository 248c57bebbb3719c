// unpack --test: every selected member's streams decoded to the sizes its header records,
// nothing written; "NAME: ok" or "NAME: damaged (what)" for each.
#include <string>

#include "pack/archive/format/member_decoder.h"
#include "unpack/member_decoding.h"
#include "unpack/unpack_state.h"

namespace unpack {

void test_member(MemberJob* job, MemberSource* source) {
  pack::archive::MemberDecoder decoder(job->member,
                                       pack::archive::MemberDecoder::Part::whole_member,
                                       [job](const std::uint8_t*, std::size_t n) {
                                         note_restored(job, n);
                                         return true;
                                       });
  const Decoded outcome = decode_from(source, &decoder);
  if (outcome == Decoded::sound) {
    result_line(job, job->name + ": ok");
    return;
  }
  if (outcome == Decoded::damaged) result_line(job, job->name + ": damaged (" + decoder.problem() + ")");
  report_unsound(job, outcome, decoder, *source);
}

}  // namespace unpack
