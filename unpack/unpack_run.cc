// One run of unpack: list, test or restore the members of one packed file.
//
// The member walker checks the chain of members and hands each sound member to the job in
// chain order; a damage further on ends the walk, but the members in front of it have been
// handled by then, so a truncated file still gives back what it holds. The jobs live beside
// this file, one each: member_listing.cc, member_testing.cc, member_restoring.cc; the
// member's streams are read and decoded by the format's member reader.
#include "unpack/unpack_run.h"

#include <cassert>
#include <cinttypes>
#include <new>
#include <string>

#include "pack/archive/format/member_walker.h"
#include "platform/restore/restore_service.h"
#include "unpack/stored_path.h"
#include "unpack/unpack_state.h"

namespace unpack {

namespace {

using pack::archive::MemberView;
using pack::archive::WalkError;

// The member filter: no names select every member.
bool selected(UnpackRun* run, const MemberView& member) {
  const auto& wanted = run->options->members;
  if (wanted.empty()) return true;
  bool any = false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (member_name_matches(member.name, wanted[i].c_str())) {
      run->member_found[i] = true;
      any = true;
    }
  }
  return any;
}

bool visit_member(UnpackRun* run, const MemberView& member) {
  run->last_member = printable_name(member.name);
  if (!selected(run, member)) return true;
  ++run->handled;
  // Every allocation for one member (its streams, its extended attributes, its path) may
  // fail on a large member or a tight memory limit: the member is then reported as not
  // handled and the run goes on with the next one, whose needs may be smaller.
  try {
    switch (run->options->mode) {
      case UnpackMode::list: list_member(run, member); break;
      case UnpackMode::test: test_member(run, member); break;
      case UnpackMode::restore: restore_member(run, member); break;
    }
  } catch (const std::bad_alloc&) {
    member_out_of_memory(run, member, "handle the member");
  }
  std::fflush(run->out);
  return true;
}

// The damage that ended a walk, named after the last sound member so that the reader knows
// where it lies. Returns false when not even the first member could be read.
bool report_damage(UnpackRun* run, WalkError error, const pack::archive::WalkReport& walk) {
  // A member whose streams the file's end cuts is named on its own.
  if (walk.member_name[0] != '\0') {
    report(run, printable_name(walk.member_name),
           "truncated: the packed file ends inside the member");
  }
  char where[96];
  std::snprintf(where, sizeof where, " (at offset %" PRIu32 "): ", walk.offset);
  const std::string after = walk.members == 0 ? std::string(" before the first member")
                                              : " after " + run->last_member;
  report(run, run->packed_name, pack::archive::describe(error) + after + where + walk.problem);
  if (walk.members == 0) return false;
  if (run->status < kUnpackMemberFailed) run->status = kUnpackMemberFailed;
  return true;
}

}  // namespace

int run_unpack(const UnpackOptions& options, std::FILE* out, std::FILE* err) {
  assert(out != nullptr && err != nullptr);
  platform::RestoreService& service = platform::restore_service();
  UnpackRun run;
  run.options = &options;
  run.out = out;
  run.err = err;
  run.member_found.assign(options.members.size(), false);
  run.packed_name = printable_name(options.packed_file.c_str());

  platform::RestoreStatus status =
      service.open_packed(options.packed_file.c_str(), &run.packed.input, &run.packed_size);
  if (!status.ok()) {
    report(&run, run.packed_name, std::string("cannot open: ") + platform::describe(status));
    return kUnpackUnusable;
  }
  if (options.mode == UnpackMode::restore) {
    status = service.open_target(options.target.c_str());
    if (!status.ok()) {
      report(&run, printable_name(options.target.c_str()),
             std::string("cannot open the target folder: ") + platform::describe(status));
      service.close_packed(run.packed.input);
      return kUnpackUnusable;
    }
  }
  if (options.mode == UnpackMode::list) list_header(&run);

  pack::archive::WalkReport walk;
  const WalkError error = pack::archive::walk_members(
      run.packed_size, run.packed,
      [&run](const MemberView& member) { return visit_member(&run, member); }, &walk);

  if (options.mode == UnpackMode::list) list_footer(&run);
  service.close_packed(run.packed.input);
  if (options.mode == UnpackMode::restore) service.close_target();

  switch (error) {
    case WalkError::none:
    case WalkError::stopped:
      break;
    case WalkError::not_packed:
    case WalkError::incompatible_version:
      report(&run, run.packed_name, pack::archive::describe(error));
      return kUnpackUnusable;
    case WalkError::read_error:
    case WalkError::damaged:
      if (!report_damage(&run, error, walk)) return kUnpackUnusable;
      break;
  }
  for (std::size_t i = 0; i < options.members.size(); ++i) {
    if (!run.member_found[i]) {
      member_failed(&run, printable_name(options.members[i].c_str()), "no such member");
    }
  }
  return run.status;
}

int unpack_main(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  UnpackOptions options;
  std::string error;
  if (!parse_unpack_options(argc, argv, &options, &error)) {
    std::fprintf(err, "unpack: %s\nTry 'unpack --help' for more information.\n", error.c_str());
    return kUnpackUnusable;
  }
  if (options.help) {
    std::fputs(unpack_usage(), out);
    return kUnpackOk;
  }
  if (options.version) {
    std::fputs(unpack_version(), out);
    return kUnpackOk;
  }
  // The members' own allocations are handled member by member; one that fails outside
  // them (the run's few strings) ends the run without a crash.
  try {
    return run_unpack(options, out, err);
  } catch (const std::bad_alloc&) {
    std::fprintf(err, "unpack: %s: not enough memory\n",
                 printable_name(options.packed_file.c_str()).c_str());
    return kUnpackUnusable;
  }
}

}  // namespace unpack
