// Restoring one member under the target folder.
//
// Restoring goes through the restore service, which writes only under the target folder
// and renames a file into place once it is complete: the stored name becomes a path (or is
// refused), what stands at that path is looked at (a folder, or a file that may not be
// replaced, stops the member), the streams are decoded piece by piece into a temporary
// file, the extended attributes are set on it, and the commit gives it its date, time and
// read-only attribute and its real name. A member that cannot be restored is reported with
// its name and the run goes on with the next one; its temporary file is abandoned on every
// path. A critical extended attribute (the file must not be used without it) that cannot be
// set stops the member: the file is not restored. Any other one is a warning.
#include <string>
#include <vector>

#include "pack/archive/format/member_decoder.h"
#include "pack/archive/format/packed_format.h"
#include "unpack/member_decoding.h"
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

// The restored bytes are gathered into writes of this size: a chunk a call would cost a
// call to the host for every 12 KB.
constexpr std::size_t kWriteGather = 128 * 1024;

const char* const kExistsText = "exists; not overwritten (use -o to overwrite, -n to skip)";

}  // namespace

void restore_member(MemberJob* job, MemberSource* source) {
  UnpackRun* run = job->run;
  const MemberView& member = job->member;
  platform::RestoreService& service = platform::restore_service();
  const std::string& name = job->name;
  std::string path;
  const PathRefusal refusal = stored_name_to_path(member.name, &path);
  if (refusal != PathRefusal::none) {
    return member_failed(job, name, std::string("refused: ") + describe(refusal));
  }
  const std::string shown_path = printable_name(path.c_str());

  // What stands at the path now.
  platform::EntryKind kind = platform::EntryKind::missing;
  RestoreStatus status = service.query_entry(path.c_str(), &kind);
  if (status.error == RestoreError::unsafe_path) {
    return member_failed(job, name, unsafe_path_text(shown_path));
  }
  if (!status.ok()) return member_failed(job, shown_path, platform::describe(status));
  if (kind == platform::EntryKind::folder) {
    return member_failed(job, shown_path, "a folder of that name exists; not restored");
  }
  if (kind != platform::EntryKind::missing) {
    if (run->options->overwrite == OverwritePolicy::skip) {
      return result_line(job, shown_path + ": exists, skipped");
    }
    if (run->options->overwrite == OverwritePolicy::refuse) {
      return member_failed(job, shown_path, kExistsText);
    }
  }

  // The streams, decoded into a temporary file as they come.
  PendingFile file;
  status = service.begin_file(path.c_str(), &file.handle);
  if (!status.ok()) file.handle = 0;  // nothing was begun
  if (status.error == RestoreError::unsafe_path) {
    return member_failed(job, name, unsafe_path_text(shown_path));
  }
  if (try_again_alone(job, status)) return;
  if (!status.ok()) {
    return member_failed(job, shown_path,
                         std::string("cannot create: ") + platform::describe(status));
  }
  RestoreStatus write_status;
  std::vector<std::uint8_t> gathered;
  gathered.reserve(kWriteGather);
  const auto write_gathered = [&] {
    if (!gathered.empty() && write_status.ok()) {
      write_status = service.write_file(file.handle, gathered.data(), gathered.size());
    }
    gathered.clear();
  };
  pack::archive::MemberDecoder decoder(
      member, pack::archive::MemberDecoder::Part::whole_member,
      [&](const std::uint8_t* p, std::size_t n) {
        if (gathered.size() + n > kWriteGather) write_gathered();
        if (n >= kWriteGather) {
          if (write_status.ok()) write_status = service.write_file(file.handle, p, n);
        } else {
          gathered.insert(gathered.end(), p, p + n);
        }
        note_restored(job, n);
        return write_status.ok();
      });
  const Decoded outcome = decode_from(source, &decoder);
  // Every byte the decoder gave goes to the file, as when each went at once.
  write_gathered();
  decoding_over(job);
  if (try_again_alone(job, write_status)) return;
  if (!write_status.ok()) {
    return member_failed(job, shown_path,
                         std::string("write error: ") + platform::describe(write_status));
  }
  if (outcome != Decoded::sound) return report_unsound(job, outcome, decoder, *source);

  // Its extended attributes: a critical one that cannot be set keeps the file from its
  // name; any other one is a warning.
  const auto& eas = decoder.extended_attributes();
  for (std::size_t i = 0; i < eas.size(); ++i) {
    const RestoreStatus set = service.set_extended_attribute(
        file.handle, eas[i].name.c_str(), eas[i].value.data(), eas[i].value.size());
    if (set.ok()) continue;
    const std::string ea_name = printable_name(eas[i].name.c_str());
    if (attribute_is_critical(member, eas, i)) {
      if (try_again_alone(job, set)) return;
      return member_failed(job, shown_path,
                           "not restored: its critical extended attribute " + ea_name +
                               " cannot be set: " + platform::describe(set));
    }
    report(job, shown_path,
           "warning: extended attribute " + ea_name + " not set: " + platform::describe(set));
  }

  // Its date, time and read-only attribute, and its real name.
  bool times_set = false;
  const platform::OutputHandle committed = file.handle;
  file.handle = 0;  // the commit closes it on every path
  status = service.commit_file(
      committed, member.date, member.time,
      (member.attributes & pack::archive::kAttributeReadOnly) != 0,
      run->options->overwrite == OverwritePolicy::replace, &times_set);
  if (status.error == RestoreError::exists) return member_failed(job, shown_path, kExistsText);
  if (try_again_alone(job, status)) return;
  if (!status.ok()) {
    return member_failed(job, shown_path,
                         std::string("cannot restore: ") + platform::describe(status));
  }
  if (!times_set) {
    report(job, shown_path, "warning: date and time not set (" + format_date(member.date) +
                                " " + format_time(member.time) + " is not a valid date)");
  }
  result_line(job, shown_path);
}

}  // namespace unpack
