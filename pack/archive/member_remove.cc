// Removing a member from a packed file by its stored name (/R).
//
// /R never works in place. Moving the members behind the removed one down over it would
// leave, after an I/O error halfway, a file in which neither the old nor the new chain is
// whole. Instead the result is built in a replacement file beside the original:
//
//   original:     [members in front] [removed member, size D] [members behind] [trailer N]
//   replacement:  [members in front] [members behind, offsets - D]             [trailer N-1]
//
// The members in front of the removed one are copied unchanged, the members behind it with
// their next-member and extended-attribute offsets reduced by D (or, when the last member
// goes, the previous member's link is set to 0), then the new trailer. Only when all of that
// is written is the replacement given the original's dates, made durable and put in the
// original's place in one step (replacement.h, as every change to a packed file); on any
// failure it is deleted and the original is untouched. The original stays open, with its
// "others may nothing" lock, until that step is done. The bytes are those that moving the
// members in place gives.
//
// Before anything is written the whole file is checked by the member walker, so nothing
// below ever follows an offset the walker has not checked.
#include "pack/archive/member_remove.h"

#include <cassert>

#include "pack/archive/format/member_walker.h"
#include "pack/archive/format/packed_format.h"
#include "pack/archive/host_file.h"
#include "pack/archive/replacement.h"
#include "pack/archive/state/packer_state.h"
#include "pack/text/messages.h"
#include "pack/text/text_helpers.h"

namespace pack::archive {

namespace {

platform::FileService& files() { return *platform::host().files; }

// The member to remove and what removing it changes.
struct Removal {
  MemberView found;               // the member that goes
  std::uint32_t previous = 0;     // the member in front of it, which may become the last
  std::uint32_t members = 0;      // members before the removal (the walk matched the trailer)
  std::uint32_t trailer_at = 0;   // S - 4
  std::uint32_t delta = 0;        // the removed member's size, when members follow it
  std::uint32_t new_trailer_at = 0;
};

// Checks the whole file, then finds the member by its stored name. False, with the message
// shown, when there is nothing to remove: not a sound packed file, no such member, or the
// only member.
bool find_member(platform::FileHandle original, std::uint64_t size, const char* member_name,
                 Removal* removal) {
  WalkReport report;
  if (!check_packed_file(original, size, text::kMsgDestinationIncompatible, nullptr,
                         &report)) {
    return false;
  }
  removal->members = report.members;
  bool matched = false;
  const MemberVisitor find_name = [&](const MemberView& member) {
    if (text::compare_nocase(member.name, member_name) == 0) {
      removal->found = member;
      matched = true;
      return false;
    }
    removal->previous = member.start;
    return true;
  };
  if (!check_packed_file(original, size, text::kMsgDestinationIncompatible, find_name,
                         &report)) {
    return false;
  }
  if (!matched) {
    text::show_message(text::kMsgRemoveNotFound, RunStatus::fatal);
    return false;
  }
  const MemberView& found = removal->found;
  if (found.next == 0 && found.start == 0) {
    text::show_message(text::kMsgRemoveOnlyMember, RunStatus::fatal);
    return false;
  }
  removal->trailer_at = static_cast<std::uint32_t>(size - kTrailerSize);
  removal->delta = found.next != 0 ? found.next - found.start : 0;
  removal->new_trailer_at = found.next != 0 ? removal->trailer_at - removal->delta : found.start;
  return true;
}

// The members behind the removed one, one removed member's size further down, their
// offsets corrected in the copy: a field that was 0 stays 0.
platform::HostCode move_members_behind(platform::FileHandle original, std::uint64_t size,
                                       platform::FileHandle replacement, const Removal& removal,
                                       const CopyBuffer& buffer) {
  const MemberView& found = removal.found;
  platform::HostCode code = copy_range(original, found.next, replacement,
                                       removal.trailer_at - found.next, buffer);
  if (code != 0) return code;
  const std::uint32_t delta = removal.delta;
  const MemberVisitor correct = [&](const MemberView& member) {
    if (member.start < found.next) return true;
    std::uint8_t fields[kHeaderLinkView - kHdrEaOffset];
    put_u32(fields, member.ea_offset != 0 ? member.ea_offset - delta : 0);
    put_u32(fields + (kHdrFileSize - kHdrEaOffset), member.file_size);
    put_u32(fields + (kHdrNextMember - kHdrEaOffset), member.next != 0 ? member.next - delta : 0);
    code = seek_to(replacement, member.start - delta + kHdrEaOffset);
    if (code == 0) code = write_all(replacement, fields, sizeof fields);
    return code == 0;
  };
  HostFileSource source(original);
  const WalkError error = walk_members(size, source, correct, nullptr);
  // Anything but a whole walk means the file changed since it was checked.
  if (code == 0 && error != WalkError::none) code = source.failure();
  return code;
}

// The last member goes: the one in front of it becomes the last.
platform::HostCode unlink_previous(platform::FileHandle replacement, const Removal& removal) {
  const std::uint8_t zero[4] = {};
  platform::HostCode code = seek_to(replacement, removal.previous + kHdrNextMember);
  if (code == 0) code = write_all(replacement, zero, sizeof zero);
  return code;
}

// The whole replacement: the members in front as they are, the rest moved or unlinked, the
// new trailer, the original's dates.
platform::HostCode write_replacement(platform::FileHandle original,
                                     const platform::FileInfo& info,
                                     platform::FileHandle replacement, const Removal& removal,
                                     const CopyBuffer& buffer) {
  platform::HostCode code = copy_range(original, 0, replacement, removal.found.start, buffer);
  if (code == 0) {
    code = removal.found.next != 0
               ? move_members_behind(original, info.size, replacement, removal, buffer)
               : unlink_previous(replacement, removal);
  }
  if (code == 0) {
    std::uint8_t trailer[kTrailerSize];
    put_u32(trailer, removal.members - 1);
    code = seek_to(replacement, removal.new_trailer_at);
    if (code == 0) code = write_all(replacement, trailer, sizeof trailer);
  }
  if (code == 0) code = files().set_file_dates(replacement, info.write_date, info.write_time);
  return code;
}

}  // namespace

void remove_from_packed_file(const char* member_name, const char* destination_path) {
  assert(member_name != nullptr && destination_path != nullptr);
  assert(packer.destination_file != 0);
  const platform::FileHandle original = packer.destination_file;

  platform::FileInfo info;
  platform::HostCode code = files().query_file_info(original, &info);
  Removal removal;
  if (code != 0) {
    text::show_message(code, RunStatus::fatal);
  } else if (find_member(original, info.size, member_name, &removal)) {
    CopyBuffer buffer;
    code = buffer.allocate();
    if (code == 0) code = begin_replacement(destination_path, original);
    if (code == 0) {
      code = write_replacement(original, info, packer.destination_file, removal, buffer);
    }
    buffer.release();
    if (code == 0) {
      code = commit_destination(true);
      if (code == 0) {
        packer.member_count = removal.members - 1;
        return;
      }
    }
    discard_destination();
    text::show_message(code, RunStatus::fatal);
    return;
  }
  // Nothing to remove: the packed file is closed as it was.
  discard_destination();
}

}  // namespace pack::archive
