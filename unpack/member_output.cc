// unpack -c: a member's restored bytes written to standard output as they are decoded.
//
// The bytes go out in stored order, member after member, and nothing else goes there. A
// member found damaged part way has already written the bytes in front of the damage; it
// is reported, as on every path, on standard error. Extended attributes have no place on
// standard output: a member with a critical one is written with a warning.
#include <cstdio>
#include <string>

#include "pack/archive/format/member_decoder.h"
#include "unpack/member_decoding.h"
#include "unpack/stored_path.h"
#include "unpack/unpack_state.h"

namespace unpack {

void output_member(MemberJob* job, MemberSource* source) {
  UnpackRun* run = job->run;
  pack::archive::MemberDecoder decoder(
      job->member, pack::archive::MemberDecoder::Part::whole_member,
      [job, run](const std::uint8_t* p, std::size_t n) {
        if (std::fwrite(p, 1, n, run->out) != n) {
          run->output_failed = true;
          return false;
        }
        note_restored(job, n);
        return true;
      });
  const Decoded outcome = decode_from(source, &decoder);
  if (std::fflush(run->out) != 0) run->output_failed = true;
  if (run->output_failed) {
    report(job, "standard output", "write error; the run stops");
    job->status = kUnpackUnusable;
    return;
  }
  if (outcome != Decoded::sound) return report_unsound(job, outcome, decoder, *source);
  const auto& eas = decoder.extended_attributes();
  for (std::size_t i = 0; i < eas.size(); ++i) {
    if (attribute_is_critical(job->member, eas, i)) {
      report(job, job->name,
             "warning: the critical extended attribute " + printable_name(eas[i].name.c_str()) +
                 " has no place on standard output; not written");
    }
  }
}

}  // namespace unpack
