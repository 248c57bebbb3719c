// Restoring one member under the target folder.
//
// Restoring goes through the restore service, which writes only under the target folder
// and renames a file into place once it is complete: the stored name becomes a path (or is
// refused), what stands at that path is looked at (a folder, or a file that may not be
// replaced, stops the member), the streams are read and decoded into a temporary file, the
// extended attributes are set on it, and the commit gives it its date, time and read-only
// attribute and its real name. A member that cannot be restored is reported with its name
// and the run goes on with the next one; its temporary file is abandoned on every path.
#include <new>
#include <string>
#include <vector>

#include "pack/archive/format/member_reader.h"
#include "unpack/stored_path.h"
#include "unpack/unpack_state.h"

namespace unpack {

namespace {

using pack::archive::MemberView;
using platform::RestoreError;
using platform::RestoreStatus;

// The temporary file of a member being restored: abandoned when the guard goes, unless it
// was committed (the commit closes it on every path).
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (handle != 0) platform::restore_service().abandon_file(handle);
  }
  platform::OutputHandle handle = 0;
};

std::string unsafe_path_text(const std::string& shown_path) {
  return "refused: a symbolic link or a file lies on the way to " + shown_path;
}

const char* const kExistsText = "exists; not overwritten (use -o to overwrite, -n to skip)";

}  // namespace

void restore_member(UnpackRun* run, const MemberView& member) {
  platform::RestoreService& service = platform::restore_service();
  const std::string name = printable_name(member.name);
  std::string path;
  const PathRefusal refusal = stored_name_to_path(member.name, &path);
  if (refusal != PathRefusal::none) {
    return member_failed(run, name, std::string("refused: ") + describe(refusal));
  }
  const std::string shown_path = printable_name(path.c_str());

  // What stands at the path now.
  platform::EntryKind kind = platform::EntryKind::missing;
  RestoreStatus status = service.query_entry(path.c_str(), &kind);
  if (status.error == RestoreError::unsafe_path) {
    return member_failed(run, name, unsafe_path_text(shown_path));
  }
  if (!status.ok()) return member_failed(run, shown_path, platform::describe(status));
  if (kind == platform::EntryKind::folder) {
    return member_failed(run, shown_path, "a folder of that name exists; not restored");
  }
  if (kind != platform::EntryKind::missing) {
    if (run->options->overwrite == OverwritePolicy::skip) {
      std::fprintf(run->out, "%s: exists, skipped\n", shown_path.c_str());
      return;
    }
    if (run->options->overwrite == OverwritePolicy::refuse) {
      return member_failed(run, shown_path, kExistsText);
    }
  }

  // The streams, decoded into a temporary file.
  std::vector<std::uint8_t> bytes;
  if (!read_member(run, member, &bytes)) return;
  PendingFile file;
  status = service.begin_file(path.c_str(), &file.handle);
  if (!status.ok()) file.handle = 0;  // nothing was begun
  if (status.error == RestoreError::unsafe_path) {
    return member_failed(run, name, unsafe_path_text(shown_path));
  }
  if (!status.ok()) {
    return member_failed(run, shown_path,
                         std::string("cannot create: ") + platform::describe(status));
  }
  Progress progress(run, member);
  RestoreStatus write_status;
  std::vector<pack::archive::ExtendedAttribute> eas;
  std::string problem;
  bool sound = false;
  try {
    sound = pack::archive::decode_member(
        member, bytes,
        [&](const std::uint8_t* p, std::size_t n) {
          write_status = service.write_file(file.handle, p, n);
          progress.advance(n);
          return write_status.ok();
        },
        &eas, &problem);
  } catch (const std::bad_alloc&) {
    progress.finish();
    return member_out_of_memory(run, member, "decode the member");
  }
  progress.finish();
  if (!write_status.ok()) {
    return member_failed(run, shown_path,
                         std::string("write error: ") + platform::describe(write_status));
  }
  if (!sound) return member_failed(run, name, "damaged: " + problem);

  // Its extended attributes; one that cannot be set is a warning.
  const bool critical = (member.flags & pack::archive::kFlagCriticalEa) != 0;
  for (const pack::archive::ExtendedAttribute& ea : eas) {
    const RestoreStatus set = service.set_extended_attribute(file.handle, ea.name.c_str(),
                                                             ea.value.data(), ea.value.size());
    if (!set.ok()) {
      report(run, shown_path,
             std::string("warning: extended attribute ") + printable_name(ea.name.c_str()) +
                 (ea.critical() || critical ? " (critical)" : "") +
                 " not set: " + platform::describe(set));
    }
  }

  // Its date, time and read-only attribute, and its real name.
  bool times_set = false;
  const platform::OutputHandle committed = file.handle;
  file.handle = 0;  // the commit closes it on every path
  status = service.commit_file(
      committed, member.date, member.time,
      (member.attributes & pack::archive::kAttributeReadOnly) != 0,
      run->options->overwrite == OverwritePolicy::replace, &times_set);
  if (status.error == RestoreError::exists) return member_failed(run, shown_path, kExistsText);
  if (!status.ok()) {
    return member_failed(run, shown_path,
                         std::string("cannot restore: ") + platform::describe(status));
  }
  if (!times_set) {
    report(run, shown_path, "warning: date and time not set (" + format_date(member.date) +
                                " " + format_time(member.time) + " is not a valid date)");
  }
  std::fprintf(run->out, "%s\n", shown_path.c_str());
}

}  // namespace unpack
