// Adding a member to a packed file (/A) and removing one by its stored name (/R).
//
// Both jobs change a packed file that already exists and that the user cares about, so
// both look at the whole file before they change a byte: the member walker checks every
// header, every next-member offset (forward, inside the file), every stored name (at most
// 259 characters and a NUL, so it fits its 260-byte buffer) and every extended-attribute
// offset (inside its own member). A file that fails is refused as not packed (10005) or as
// of another version (10007) and stays as it was; nothing below ever follows an offset the
// walker has not checked, so a damaged file cannot make either job loop or overrun.
//
// /A works in place, at the end of the file, where every change can be taken back:
//
//   old file:  [member 1] ... [last member, next = 0] [trailer N]
//   after:     [member 1] ... [last member, next = S-4] [new member] [trailer N+1]
//
// The new member starts where the old trailer was (S - 4). Linking the old last member is
// the only change in front of that point; a failure anywhere after it is rolled back by
// writing its next-member field back to 0 and the old trailer at S - 4 and cutting the file
// to S. A plain file is compressed by the member writer; a packed file of exactly one
// member is copied as it stands, with its extended-attribute offset moved by S - 4 and its
// own trailer overwritten by the new one.
//
// /R never works in place. Moving the members behind the removed one down over it would
// leave, after an I/O error halfway, a file in which neither the old nor the new chain is
// whole. Instead the result is built in a replacement file beside the original: the
// members in front of the removed one unchanged, the members behind it with their
// next-member and extended-attribute offsets reduced by the removed member's size (or,
// when the last member goes, the previous member's link set to 0), then the new trailer.
// Only when all of that is written is the replacement given the original's dates, made
// durable and put in the original's place in one step; on any failure it is deleted and
// the original is untouched. The original stays open, with its "others may nothing" lock,
// until that step is done. The bytes are those that moving the members in place gives.
//
// Copies go through one 4096-byte buffer, allocated for the copy and freed after it: the
// same block size the packer reads its sources in.
#include "pack/archive/member_add_remove.h"

#include <cassert>
#include <cstring>

#include "pack/archive/format/member_walker.h"
#include "pack/archive/format/packed_format.h"
#include "pack/archive/packed_file.h"
#include "pack/archive/packer_state.h"
#include "pack/text/messages.h"
#include "pack/text/text_helpers.h"

namespace pack::archive {

namespace {

constexpr std::uint32_t kCopyBlockSize = 4096;

// What /A leaves for its finishing step.
struct AddState {
  bool changed = false;             // the old last member was linked to the new member
  std::uint32_t last_start = 0;     // the old last member
  std::uint32_t old_trailer_at = 0; // S - 4: where the new member begins
  std::uint32_t count_before = 0;   // the trailer before the add
  char destination_path[kPathBufferSize] = {};
};

AddState add_state;

platform::FileService& files() { return *platform::host().files; }

// A host file read at absolute offsets, for the member walker. The code of a failed read
// is kept, because it is the message that the user sees.
class HostReader final : public ByteSource {
 public:
  explicit HostReader(platform::FileHandle handle) : handle_(handle) {}
  platform::HostCode code = 0;

  std::int64_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override {
    std::uint64_t position = 0;
    platform::HostCode result = files().seek_file(handle_, static_cast<std::int64_t>(offset),
                                                  platform::SeekFrom::start, &position);
    std::size_t total = 0;
    while (result == 0 && total < count) {
      std::uint32_t got = 0;
      result = files().read_file(handle_, buffer + total,
                                 static_cast<std::uint32_t>(count - total), &got);
      if (result != 0 || got == 0) break;
      total += got;
    }
    if (result != 0) {
      code = result;
      return -1;
    }
    return static_cast<std::int64_t>(total);
  }

 private:
  platform::FileHandle handle_;
};

// Walks the packed file open as handle. On anything but a sound file the message is
// shown (status 4) and false returned: a damaged file counts as not packed.
bool check_packed_file(platform::FileHandle handle, std::uint64_t size,
                       std::uint16_t incompatible_message, const MemberVisitor& visit,
                       WalkReport* report) {
  HostReader reader(handle);
  const WalkError error = walk_members(size, reader, visit, report);
  switch (error) {
    case WalkError::none:
    case WalkError::stopped:
      return true;
    case WalkError::incompatible_version:
      text::show_message(incompatible_message, 4);
      return false;
    case WalkError::read_error:
      text::show_message(reader.code != 0 ? reader.code : platform::kCannotRead, 4);
      return false;
    case WalkError::not_packed:
    case WalkError::damaged:
      break;
  }
  text::show_message(text::kMsgNotPacked, 4);
  return false;
}

platform::HostCode seek_to(platform::FileHandle handle, std::uint64_t offset) {
  std::uint64_t position = 0;
  return files().seek_file(handle, static_cast<std::int64_t>(offset), platform::SeekFrom::start,
                           &position);
}

// Writes length bytes at handle's position: the host's code, or 112 for a short write.
platform::HostCode write_all(platform::FileHandle handle, const std::uint8_t* bytes,
                             std::uint32_t length) {
  std::uint32_t written = 0;
  const platform::HostCode code = files().write_file(handle, bytes, length, &written);
  if (code != 0) return code;
  return written < length ? platform::kDiskFull : platform::kOk;
}

// Reads up to length bytes at handle's position; *got short only at the end of the file.
platform::HostCode read_all(platform::FileHandle handle, std::uint8_t* bytes,
                            std::uint32_t length, std::uint32_t* got) {
  *got = 0;
  while (*got < length) {
    std::uint32_t part = 0;
    const platform::HostCode code = files().read_file(handle, bytes + *got, length - *got, &part);
    if (code != 0) return code;
    if (part == 0) break;
    *got += part;
  }
  return 0;
}

// Copies length bytes from offset `from` of source to target's current position.
platform::HostCode copy_range(platform::FileHandle source, std::uint64_t from,
                              platform::FileHandle target, std::uint64_t length,
                              std::uint8_t* buffer) {
  platform::HostCode code = seek_to(source, from);
  while (code == 0 && length > 0) {
    const auto want =
        static_cast<std::uint32_t>(length < kCopyBlockSize ? length : kCopyBlockSize);
    std::uint32_t got = 0;
    code = read_all(source, buffer, want, &got);
    if (code != 0) break;
    // The walker has seen these bytes: a file that ends early changed under us.
    if (got < want) return platform::kCannotRead;
    code = write_all(target, buffer, got);
    length -= got;
  }
  return code;
}

platform::HostCode allocate_copy_buffer(std::uint8_t** buffer) {
  void* block = nullptr;
  const platform::HostCode code = platform::host().memory->allocate_memory(kCopyBlockSize, &block);
  if (code != 0 || block == nullptr) {
    *buffer = nullptr;
    return code != 0 ? code : platform::kNotEnoughMemory;
  }
  *buffer = static_cast<std::uint8_t*>(block);
  return 0;
}

void close_destination() {
  if (packer.destination_file != 0) {
    files().close_file(packer.destination_file);
    packer.destination_file = 0;
  }
}

void close_source() {
  if (packer.source_file != 0) {
    files().close_file(packer.source_file);
    packer.source_file = 0;
  }
}

// Puts an /A destination back as it was: the old last member is the last again, the old
// trailer stands at S - 4 and the file ends behind it.
platform::HostCode restore_destination() {
  platform::HostCode code = unlink_member(add_state.last_start);
  if (code == 0) code = seek_destination(add_state.old_trailer_at);
  if (code == 0) code = write_trailer(add_state.count_before);
  packer.member_count = add_state.count_before;
  return code;
}

// Judges the file to add from its first 24 bytes (and, when it looks like a packed file of
// one member, from a walk over all of it). Returns false when the add must stop; sets
// add_copied for a packed file to be copied as it stands.
bool judge_file_to_add(std::uint64_t* source_size) {
  std::uint8_t header[kHeaderLinkView] = {};
  std::uint32_t got = 0;
  platform::HostCode code = seek_to(packer.source_file, 0);
  if (code == 0) code = read_all(packer.source_file, header, sizeof header, &got);
  if (code == 0) code = seek_to(packer.source_file, 0);
  if (code != 0) {
    text::show_message(code, 4);
    return false;
  }
  switch (recognise_header(header, got, kHeaderLinkView)) {
    case HeaderKind::not_packed:
      return true;  // a plain file, compressed by the member writer
    case HeaderKind::incompatible_version:
      text::show_message(text::kMsgSourceIncompatible, 4);
      return false;
    case HeaderKind::member:
      break;
  }
  if (get_u32(header + kHdrNextMember) != 0) {
    text::show_message(text::kMsgMoreThanOneMember, 4);
    return false;
  }
  // A packed file of one member is copied byte for byte, so it must be sound: a damaged one
  // would become a damaged member of the destination.
  platform::FileInfo info;
  code = files().query_file_info(packer.source_file, &info);
  if (code != 0) {
    text::show_message(code, 4);
    return false;
  }
  WalkReport report;
  HostReader reader(packer.source_file);
  const WalkError error = walk_members(info.size, reader, nullptr, &report);
  if (error == WalkError::read_error) {
    text::show_message(reader.code != 0 ? reader.code : platform::kCannotRead, 4);
    return false;
  }
  if (error != WalkError::none || report.members != 1) {
    text::show_message(text::kMsgSourceIncompatible, 4);
    return false;
  }
  code = seek_to(packer.source_file, 0);
  if (code != 0) {
    text::show_message(code, 4);
    return false;
  }
  *source_size = info.size;
  packer.add_copied = true;
  return true;
}

// Copies the packed file to add behind the old last member; on failure rolls back.
void copy_file_to_add(std::uint64_t source_size) {
  const std::uint32_t member_start = packer.member_start;
  std::uint8_t* buffer = nullptr;
  platform::HostCode code = allocate_copy_buffer(&buffer);
  std::uint8_t header[kHeaderLinkView] = {};
  std::uint64_t copied = 0;
  if (code == 0) {
    for (;;) {
      std::uint32_t got = 0;
      code = files().read_file(packer.source_file, buffer, kCopyBlockSize, &got);
      if (code != 0 || got == 0) break;
      if (copied < sizeof header) {
        const std::uint64_t take = got < sizeof header - copied ? got : sizeof header - copied;
        std::memcpy(header + copied, buffer, static_cast<std::size_t>(take));
      }
      code = write_destination(buffer, got);
      if (code != 0) break;
      copied += got;
    }
  }
  close_source();
  if (buffer != nullptr) platform::host().memory->free_memory(buffer);
  // The file changed since it was judged: what was copied is not the member that was seen.
  if (code == 0 && copied != source_size) code = platform::kCannotRead;

  if (code == 0) {
    const std::uint32_t ea_offset = get_u32(header + kHdrEaOffset);
    if (ea_offset != 0) {
      assert(std::uint64_t{ea_offset} + member_start <= kMaxPackedOffset);
      code = patch_extended_attributes(member_start, get_u16(header + kHdrFlags),
                                       ea_offset + member_start);
    }
  }
  // The copied file's own trailer is overwritten by the new trailer.
  if (code == 0) code = seek_destination(member_start + copied - kTrailerSize);
  if (code == 0) {
    packer.member_count += 1;
    return;
  }
  text::show_message(code, 4);
  unlink_member(add_state.last_start);
  seek_destination(member_start);
}

}  // namespace

void add_to_packed_file(std::uint32_t* member_start, const char* destination_path) {
  assert(member_start != nullptr && destination_path != nullptr);
  assert(packer.destination_file != 0 && packer.source_file != 0);
  assert(std::strlen(destination_path) < kPathBufferSize);
  add_state = AddState{};
  std::strcpy(add_state.destination_path, destination_path);
  packer.add_copied = false;

  std::uint64_t source_size = 0;
  if (!judge_file_to_add(&source_size)) return;

  platform::FileInfo info;
  platform::HostCode code = files().query_file_info(packer.destination_file, &info);
  if (code != 0) {
    text::show_message(code, 4);
    return;
  }
  std::uint32_t last_start = 0;
  WalkReport report;
  const MemberVisitor find_last = [&last_start](const MemberView& member) {
    last_start = member.start;
    return true;
  };
  if (!check_packed_file(packer.destination_file, info.size, text::kMsgDestinationIncompatible,
                         find_last, &report)) {
    return;
  }
  // The walker has checked that the trailer lies within 32-bit offsets.
  const auto new_start = static_cast<std::uint32_t>(info.size - kTrailerSize);
  if (packer.add_copied && new_start + source_size - kTrailerSize > kMaxPackedOffset) {
    text::show_message(kTooLargeForFormat, 4);
    return;
  }

  add_state.last_start = last_start;
  add_state.old_trailer_at = new_start;
  add_state.count_before = report.members;
  packer.member_count = report.members;
  packer.old_link_offset = last_start + static_cast<std::uint32_t>(kHdrNextMember);
  // From here on the finishing step puts the file back if the member is not completed,
  // also when the link write itself fails halfway.
  add_state.changed = true;
  code = link_member(last_start, new_start);
  if (code == 0) code = seek_destination(new_start);
  if (code != 0) {
    text::show_message(code, 4);
    return;
  }
  packer.member_start = new_start;
  *member_start = new_start;

  if (packer.add_copied) copy_file_to_add(source_size);
}

void finish_after_add() {
  if (packer.destination_file == 0) return;
  if (!add_state.changed) {
    close_destination();
    return;
  }
  const bool added = packer.member_count == add_state.count_before + 1;
  platform::HostCode code = 0;
  if (added) {
    code = write_trailer(packer.member_count);
    if (code != 0) {
      text::show_message(code, 4);
      code = restore_destination();
    }
  } else {
    // The member was not completed (refused, failed or rolled back): write the old trailer
    // where it stood, unlinking again in case a rollback write of its own did not land.
    code = restore_destination();
    if (code != 0) text::show_message(code, 4);
  }
  close_destination();
  files().set_path_attributes(add_state.destination_path, 0);
  add_state.changed = false;
}

void remove_from_packed_file(const char* member_name, const char* destination_path) {
  assert(member_name != nullptr && destination_path != nullptr);
  assert(packer.destination_file != 0);
  const platform::FileHandle original = packer.destination_file;

  platform::FileInfo info;
  platform::HostCode code = files().query_file_info(original, &info);
  if (code != 0) {
    text::show_message(code, 4);
    close_destination();
    return;
  }
  // The whole file is checked before anything else is done.
  WalkReport report;
  if (!check_packed_file(original, info.size, text::kMsgDestinationIncompatible, nullptr,
                         &report)) {
    close_destination();
    return;
  }
  // The walk matched the member count with the trailer.
  const std::uint32_t members = report.members;
  MemberView found;
  bool matched = false;
  std::uint32_t previous = 0;
  const MemberVisitor find_name = [&](const MemberView& member) {
    if (text::compare_nocase(member.name, member_name) == 0) {
      found = member;
      matched = true;
      return false;
    }
    previous = member.start;
    return true;
  };
  if (!check_packed_file(original, info.size, text::kMsgDestinationIncompatible, find_name,
                         &report)) {
    close_destination();
    return;
  }
  if (!matched) {
    text::show_message(text::kMsgRemoveNotFound, 4);
    close_destination();
    return;
  }
  if (found.next == 0 && found.start == 0) {
    text::show_message(text::kMsgRemoveOnlyMember, 4);
    close_destination();
    return;
  }
  const auto trailer_at = static_cast<std::uint32_t>(info.size - kTrailerSize);
  const std::uint32_t delta = found.next != 0 ? found.next - found.start : 0;

  std::uint8_t* buffer = nullptr;
  code = allocate_copy_buffer(&buffer);
  if (code != 0) {
    text::show_message(code, 4);
    close_destination();
    return;
  }
  char temp_path[kPathBufferSize] = {};
  platform::FileHandle replacement = 0;
  code = files().create_replacement(destination_path, temp_path, sizeof temp_path, &replacement);
  if (code != 0) {
    platform::host().memory->free_memory(buffer);
    text::show_message(code, 4);
    close_destination();
    return;
  }

  // The members in front of the removed one, as they are.
  code = copy_range(original, 0, replacement, found.start, buffer);
  std::uint32_t new_trailer_at = found.start;
  if (found.next != 0) {
    // The members behind it, one removed member's size further down, their offsets
    // corrected in the copy: a field that was 0 stays 0.
    new_trailer_at = trailer_at - delta;
    if (code == 0) code = copy_range(original, found.next, replacement, trailer_at - found.next,
                                     buffer);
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
    if (code == 0) {
      HostReader reader(original);
      const WalkError error = walk_members(info.size, reader, correct, nullptr);
      // Anything but a whole walk means the file changed since it was checked.
      if (code == 0 && error != WalkError::none) {
        code = reader.code != 0 ? reader.code : platform::kCannotRead;
      }
    }
  } else if (code == 0) {
    // The last member goes: the one in front of it becomes the last.
    std::uint8_t zero[4] = {};
    code = seek_to(replacement, previous + kHdrNextMember);
    if (code == 0) code = write_all(replacement, zero, sizeof zero);
  }
  if (code == 0) {
    std::uint8_t trailer[kTrailerSize];
    put_u32(trailer, members - 1);
    code = seek_to(replacement, new_trailer_at);
    if (code == 0) code = write_all(replacement, trailer, sizeof trailer);
  }
  if (code == 0) code = files().set_file_dates(replacement, info.write_date, info.write_time);
  platform::host().memory->free_memory(buffer);

  // The original stays open, and so locked against everyone else, until the replacement
  // has taken its place: a change made by another process in between would be lost.
  if (code == 0) {
    code = files().commit_replacement(replacement, temp_path, destination_path);
  }
  // The replacement is in the original's place now, or it is deleted: either way its
  // handle goes first, then the original's.
  files().close_file(replacement);
  if (code == 0) {
    close_destination();
    packer.member_count = members - 1;
    return;
  }
  files().delete_file(temp_path);
  close_destination();
  text::show_message(code, 4);
}

}  // namespace pack::archive
