// unpack --test: every selected member's streams decoded to the sizes its header records,
// nothing written; "NAME: ok" or "NAME: damaged (what)" for each.
#include <string>
#include <vector>

#include "pack/archive/format/member_reader.h"
#include "unpack/stored_path.h"
#include "unpack/unpack_state.h"

namespace unpack {

void test_member(UnpackRun* run, const pack::archive::MemberView& member) {
  const std::string name = printable_name(member.name);
  std::vector<std::uint8_t> bytes;
  if (!read_member(run, member, &bytes)) return;
  Progress progress(run, member);
  std::vector<pack::archive::ExtendedAttribute> eas;
  std::string problem;
  const bool sound = pack::archive::decode_member(
      member, bytes,
      [&progress](const std::uint8_t*, std::size_t n) {
        progress.advance(n);
        return true;
      },
      &eas, &problem);
  progress.finish();
  if (sound) {
    std::fprintf(run->out, "%s: ok\n", name.c_str());
    return;
  }
  std::fprintf(run->out, "%s: damaged (%s)\n", name.c_str(), problem.c_str());
  member_failed(run, name, "damaged: " + problem);
}

}  // namespace unpack
