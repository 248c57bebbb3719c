// Adding a member to a packed file (/A).
//
// The job changes a packed file that already exists and that the user cares about, so it
// looks at the whole file before it changes a byte: the member walker checks every header,
// every next-member offset (forward, inside the file), every stored name and every
// extended-attribute offset. A file that fails is refused as not packed (10005) or as of
// another version (10007) and stays as it was.
//
// The packed file itself is never changed: once it has been checked, it is copied into a
// replacement beside it (replacement.h), and /A changes the copy, at its end:
//
//   old file:  [member 1] ... [last member, next = 0] [trailer N]
//   after:     [member 1] ... [last member, next = S-4] [new member] [trailer N+1]
//
// The new member starts where the old trailer was (S - 4). The copy takes the old file's
// place only when the new member and the new trailer are written; after any failure it is
// deleted, and the packed file is as it was. A plain file is compressed by the member
// writer; a packed file of exactly one member is copied as it stands, with its
// extended-attribute offset moved by S - 4 and its own trailer overwritten by the new one,
// once both of its streams have been decoded as unpack --test decodes them (a damaged one
// would become a damaged member of the destination). What the finishing step needs is kept
// in packer.add.
#include "pack/archive/member_add.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#include "pack/archive/format/member_decoder.h"
#include "pack/archive/format/member_reader.h"
#include "pack/archive/format/member_walker.h"
#include "pack/archive/format/packed_format.h"
#include "pack/archive/host_file.h"
#include "pack/archive/packed_file.h"
#include "pack/archive/replacement.h"
#include "pack/archive/state/packer_state.h"
#include "pack/text/messages.h"

namespace pack::archive {

namespace {

// The pieces in which the member to add is read for its check.
constexpr std::size_t kCheckPiece = 64 * 1024;

platform::FileService& files() { return *platform::host().files; }

// Decodes both streams of the one member of the packed file to add, as unpack --test does,
// in pieces of kCheckPiece bytes, so that memory does not grow with the member; false, with the message shown, when they are damaged
// or cannot be read.
bool member_to_add_decodes(HostFileSource& source, std::uint64_t size,
                           const MemberView& member) {
  // The walker hands over a member before it checks the link to the next one: a member
  // whose end lies beyond the end of the file has been cut short (or its link is broken).
  if (member.end <= size) {
    std::vector<std::uint8_t> piece;
    try {
      piece.resize(kCheckPiece);
    } catch (const std::bad_alloc&) {
      text::show_message(platform::kNotEnoughMemory, RunStatus::fatal);
      return false;
    }
    MemberDecoder decoder(member, MemberDecoder::Part::whole_member, {});
    MemberProgress progress = MemberProgress::needs_input;
    for (std::uint64_t at = member.data_start;
         at < member.end && progress == MemberProgress::needs_input;) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), member.end - at));
      const std::int64_t got = source.read_at(at, piece.data(), want);
      if (got < 0) {
        text::show_message(source.failure(), RunStatus::fatal);
        return false;
      }
      if (got == 0) break;  // the file ends early: the decoder finds the stream cut
      progress = decoder.feed(piece.data(), static_cast<std::size_t>(got));
      at += static_cast<std::uint64_t>(got);
    }
    if (progress == MemberProgress::needs_input) progress = decoder.finish();
    if (decoder.out_of_memory()) {
      text::show_message(platform::kNotEnoughMemory, RunStatus::fatal);
      return false;
    }
    if (progress == MemberProgress::done) return true;
  }
  text::show_message(text::kMsgSourceIncompatible, RunStatus::fatal);
  return false;
}

// Judges the file to add from its first 24 bytes, read by the format's member reader (and,
// when it looks like a packed file of one member, from a walk over all of it). Returns false
// when the add must stop; sets add_copied for a packed file to be copied as it stands.
bool judge_file_to_add(std::uint64_t* source_size) {
  std::uint8_t header[kHeaderLinkView] = {};
  HostFileSource source(packer.source_file);
  HeaderKind kind = HeaderKind::not_packed;
  platform::HostCode code = platform::kOk;
  if (read_header_start(source, 0, header, sizeof header, &kind) != MemberRead::ok) {
    code = source.failure();
  }
  if (code == 0) code = seek_to(packer.source_file, 0);
  if (code != 0) {
    text::show_message(code, RunStatus::fatal);
    return false;
  }
  switch (kind) {
    case HeaderKind::not_packed:
      return true;  // a plain file, compressed by the member writer
    case HeaderKind::incompatible_version:
      text::show_message(text::kMsgSourceIncompatible, RunStatus::fatal);
      return false;
    case HeaderKind::member:
      break;
  }
  if (get_u32(header + kHdrNextMember) != 0) {
    text::show_message(text::kMsgMoreThanOneMember, RunStatus::fatal);
    return false;
  }
  // A packed file of one member is copied byte for byte, so it must be sound: a damaged one
  // would become a damaged member of the destination.
  platform::FileInfo info;
  code = files().query_file_info(packer.source_file, &info);
  if (code != 0) {
    text::show_message(code, RunStatus::fatal);
    return false;
  }
  WalkReport report;
  HostFileSource whole(packer.source_file);
  MemberView member;
  const WalkError error = walk_members(
      info.size, whole,
      [&member](const MemberView& view) {
        member = view;
        return true;
      },
      &report);
  if (error == WalkError::read_error) {
    text::show_message(whole.failure(), RunStatus::fatal);
    return false;
  }
  if (error != WalkError::none || report.members != 1) {
    text::show_message(text::kMsgSourceIncompatible, RunStatus::fatal);
    return false;
  }
  if (!member_to_add_decodes(whole, info.size, member)) return false;
  code = seek_to(packer.source_file, 0);
  if (code != 0) {
    text::show_message(code, RunStatus::fatal);
    return false;
  }
  *source_size = info.size;
  packer.add_copied = true;
  return true;
}

// Copies the packed file to add behind the old last member; on failure rolls back.
void copy_file_to_add(std::uint64_t source_size) {
  const std::uint32_t member_start = packer.member_start;
  CopyBuffer buffer;
  platform::HostCode code = buffer.allocate();
  std::uint8_t header[kHeaderLinkView] = {};
  std::uint64_t copied = 0;
  if (code == 0) {
    for (;;) {
      std::uint32_t got = 0;
      code = files().read_file(packer.source_file, buffer.bytes(), CopyBuffer::kSize, &got);
      if (code != 0 || got == 0) break;
      if (copied < sizeof header) {
        const std::uint64_t take = got < sizeof header - copied ? got : sizeof header - copied;
        std::memcpy(header + copied, buffer.bytes(), static_cast<std::size_t>(take));
      }
      code = write_destination(buffer.bytes(), got);
      if (code != 0) break;
      copied += got;
    }
  }
  close_host_file(packer.source_file);
  buffer.release();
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
  text::show_message(code, RunStatus::fatal);
  unlink_member(packer.add.last_start);
  seek_destination(member_start);
}

}  // namespace

void add_to_packed_file(std::uint32_t* member_start, const char* destination_path) {
  assert(member_start != nullptr && destination_path != nullptr);
  assert(packer.destination_file != 0 && packer.source_file != 0);
  assert(std::strlen(destination_path) < kPathBufferSize);
  packer.add = AddState{};
  std::strcpy(packer.add.destination_path, destination_path);
  packer.add_copied = false;

  std::uint64_t source_size = 0;
  if (!judge_file_to_add(&source_size)) return;

  platform::FileInfo info;
  platform::HostCode code = files().query_file_info(packer.destination_file, &info);
  if (code != 0) {
    text::show_message(code, RunStatus::fatal);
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
    text::show_message(kTooLargeForFormat, RunStatus::fatal);
    return;
  }

  packer.add.last_start = last_start;
  packer.add.count_before = report.members;
  packer.member_count = report.members;
  packer.old_link_offset = last_start + static_cast<std::uint32_t>(kHdrNextMember);

  // The changes go to a copy of the packed file, which replaces it only when they are all
  // made; the packed file itself stays open and locked, and as it is.
  const platform::FileHandle original = packer.destination_file;
  code = begin_replacement(destination_path, original);
  if (code == 0) {
    CopyBuffer buffer;
    code = buffer.allocate();
    if (code == 0) code = copy_range(original, 0, packer.destination_file, info.size, buffer);
  }
  if (code != 0) {
    text::show_message(code, RunStatus::fatal);
    return;
  }
  // From here on the finishing step puts the copy in place once the member is complete.
  packer.add.changed = true;
  code = link_member(last_start, new_start);
  if (code == 0) code = seek_destination(new_start);
  if (code != 0) {
    text::show_message(code, RunStatus::fatal);
    return;
  }
  packer.member_start = new_start;
  *member_start = new_start;

  if (packer.add_copied) copy_file_to_add(source_size);
}

void finish_after_add() {
  const bool added =
      packer.add.changed && packer.member_count == packer.add.count_before + 1;
  packer.add.changed = false;
  if (!added) {
    // Refused, failed or rolled back: the copy goes, and the packed file is as it was.
    discard_destination();
    packer.member_count = packer.add.count_before;
    return;
  }
  platform::HostCode code = write_trailer(packer.member_count);
  if (code == 0) {
    code = commit_destination(false);
  } else {
    discard_destination();
  }
  if (code != 0) {
    text::show_message(code, RunStatus::fatal);
    packer.member_count = packer.add.count_before;
    return;
  }
  files().set_path_attributes(packer.add.destination_path, 0);
}

}  // namespace pack::archive
