// Writing one member.
//
// A member is written front to back at the destination's current position: the header
// (42 + L bytes, built in the staging area and written in one go), then the data stream,
// for which the source is read straight into the stream's input, as much at a time as that
// has room for, and fed to the compression stream (or, for a source read ahead, its stream
// coded by the workers is written, the same items and bytes; source_ahead.h), then, when
// the source has extended attributes, a second stream of the whole attribute list. Only
// then are the header's flags and extended-attribute offset known; they are patched in
// place (6 bytes at start + 10) and the position returns to the member's end.
//
// A member that fails leaves no trace. In a destination shared by several members the
// position goes back to the member's start, so that the next member, or the trailer with
// its cut, is written over the remains; with /A the old last member, which was already
// linked to the new one, becomes the last again. A destination made for this member alone
// is a replacement (replacement.h): it is put in place once the member and the trailer are
// written, and deleted when the member fails, which leaves the packed file that was there
// as it was. A rolled-back member is not counted.
//
// Sizes: every offset and size in a header is 32 bits, so a source of 4 GB or more, and a
// member that would end beyond the 32-bit offsets, are refused (kTooLargeForFormat) and
// rolled back like any failed member, never written as a member that cannot be read. The
// extended-attribute list is at most 65535 bytes; its work area is 65536 bytes, allocated
// per member that has attributes and freed before the member ends.
#include "pack/archive/member_writer.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "pack/archive/format/ea_list.h"
#include "pack/archive/format/member_header.h"
#include "pack/archive/format/packed_format.h"
#include "pack/archive/host_file.h"
#include "pack/archive/packed_file.h"
#include "pack/archive/replacement.h"
#include "pack/archive/source_ahead.h"
#include "pack/archive/source_packing.h"
#include "pack/archive/state/packer_state.h"
#include "pack/compress/encode/compression_stream.h"
#include "pack/text/messages.h"

namespace pack::archive {

namespace {

// The end of a source, inside the read loop; counts as success once the loop is over.
constexpr platform::HostCode kEndOfSource = 10000;
// The work area that holds the largest extended-attribute list: one 64 KB block.
constexpr std::size_t kEaWorkArea = 65536;
static_assert(kEaWorkArea > kMaxEaList);

platform::FileService& files() { return *platform::host().files; }

bool option_applies(std::uint16_t command_switch, const char* line_token) {
  return command_switch != 0 || (packer.switch_L != 0 && line_token != nullptr);
}

// The second stream of the member: the source's whole extended-attribute list, when it has
// one. header_ea_size is the list size the header records; the stream must restore exactly
// that many bytes.
platform::HostCode pack_extended_attributes(std::uint32_t member_start,
                                            std::uint32_t header_ea_size) {
  platform::FileInfo info;
  platform::HostCode result = files().query_file_info(packer.source_file, &info);
  if (result != 0) return result;
  if (info.ea_list_size <= kEmptyEaListSize) return 0;

  std::uint64_t stream_start = 0;
  result = destination_position(&stream_start);
  if (result != 0) return result;

  void* block = nullptr;
  result = platform::host().memory->allocate_memory(kEaWorkArea, &block);
  if (result != 0 || block == nullptr) return result != 0 ? result : platform::kNotEnoughMemory;
  auto* list = static_cast<std::uint8_t*>(block);

  bool critical = false;
  result = pack::compress::compression_open(write_member_bytes);
  if (result == 0) {
    result = files().query_all_extended_attributes(packer.source_file, list, kMaxEaList);
  }
  if (result == 0) {
    const std::uint32_t list_size = get_u32(list);
    // A list that is not the one the header describes (the file changed while it was
    // packed) would make a member that cannot be read back.
    if (list_size < kEmptyEaListSize || list_size > kMaxEaList || list_size != header_ea_size) {
      result = platform::kDataError;
    } else {
      critical = ea_list_has_critical_entry(list, list_size);
      result = pack::compress::compression_feed(list, list_size, write_member_bytes);
    }
  }
  // The stream is closed on every path: one left open would swallow the next stream's
  // header.
  const platform::HostCode close_result = pack::compress::compression_close(write_member_bytes);
  if (result == 0) result = close_result;
  if (result == 0) {
    assert(stream_start <= kMaxPackedOffset);
    result = patch_extended_attributes(member_start, critical ? kFlagCriticalEa : 0,
                                       static_cast<std::uint32_t>(stream_start));
  }
  platform::host().memory->free_memory(block);
  return result;
}

void roll_back(platform::HostCode member_result, std::uint32_t member_start) {
  pack::text::show_message(member_result, member_result == platform::kDiskFull
                                              ? RunStatus::fatal
                                              : RunStatus::item_failed);
  if (shared_destination()) {
    if (packer.switch_A != 0) {
      assert(packer.old_link_offset >= kHdrNextMember);
      unlink_member(packer.old_link_offset - static_cast<std::uint32_t>(kHdrNextMember));
    }
    seek_destination(member_start);
    return;
  }
  discard_destination();
}

}  // namespace

platform::HostCode write_member_bytes(const std::uint8_t* buffer, std::size_t length) {
  std::uint64_t position = 0;
  const platform::HostCode code = destination_position(&position);
  if (code != 0) return code;
  if (position + length > kMaxPackedOffset) return kTooLargeForFormat;
  return write_destination(buffer, length);
}

void pack_member(const char* source_path, const char* destination_path,
                 std::uint32_t member_start) {
  assert(source_path != nullptr && destination_path != nullptr);
  assert(packer.source_file != 0 && packer.destination_file != 0);
  platform::HostCode member_result = 0;
  std::uint8_t* header = packer.staging_area();

  platform::FileInfo info;
  member_result = files().query_file_info(packer.source_file, &info);
  if (member_result == 0 && info.size > kMaxPackedOffset) member_result = kTooLargeForFormat;

  if (member_result == 0) {
    MemberHeaderFields fields;
    fields.date = option_applies(packer.switch_D, packer.line.line_d) ? packer.run.header_date
                                                                      : info.write_date;
    fields.time = option_applies(packer.switch_T, packer.line.line_t) ? packer.run.header_time
                                                                      : info.write_time;
    fields.attributes = info.attributes;
    fields.file_size = static_cast<std::uint32_t>(info.size);
    fields.ea_list_size = info.ea_list_size;
    const bool composed = option_applies(packer.switch_H, packer.line.line_h) ||
                          option_applies(packer.switch_C, packer.line.line_c);
    fields.stored_name = composed ? packer.run.header_name
                                  : source_path + packer.run.source_name_offset;
    assert(std::strlen(fields.stored_name) <= kMaxStoredName);
    const std::size_t header_length = build_member_header(header, fields);
    member_result = write_member_bytes(header, header_length);

    // A source read ahead is this very file as it is now: its stream is written as the
    // ordinary stream would write those bytes, and nothing more is read.
    pack::compress::AheadStream* ahead = take_prepared_stream(source_path, info);
    std::uint64_t total = 0;
    if (ahead != nullptr) {
      if (member_result == 0) member_result = write_prepared_stream(ahead, write_member_bytes);
      release_prepared_stream(ahead);
      total = info.size;
    }

    // Once opened (even when its header could not be written), the stream is closed on
    // every path, so that the next member's stream starts afresh.
    const bool opened = member_result == 0 && ahead == nullptr;
    if (opened) member_result = pack::compress::compression_open(write_member_bytes);
    // The source's size lets the stream share its end out evenly among its workers.
    if (opened && member_result == 0) pack::compress::compression_expect(info.size);
    platform::HostCode feed_result = 0;
    while (opened && member_result == 0 && feed_result == 0) {
      // Where the stream keeps its input has room for at least one 4096-byte block (its
      // slice being collected, or in a long stream the job its workers will code), the read
      // goes straight there and takes all that room in one call: that spares copying every
      // byte, and a call per 4096 bytes, on the thread that also writes the member. Else the
      // block is read into the input block and fed from there. The bytes fed, their order
      // and the stream are the same either way; only the number of reads differs.
      std::size_t room = 0;
      std::uint8_t* place = pack::compress::compression_feed_place(&room);
      const bool placed = place != nullptr && room >= kIoHalfSize;
      std::uint8_t* into = placed ? place : packer.input_block();
      const auto want = placed ? static_cast<std::uint32_t>(std::min<std::size_t>(room, UINT32_MAX))
                               : std::uint32_t{kIoHalfSize};
      std::uint32_t got = 0;
      member_result = files().read_file(packer.source_file, into, want, &got);
      if (member_result == 0 && got == 0) member_result = kEndOfSource;
      total += got;
      // A source that grows while it is read would never end and would not match its
      // header's size.
      if (total > info.size && member_result == 0) member_result = platform::kDataError;
      feed_result = placed ? pack::compress::compression_feed_placed(got, write_member_bytes)
                           : pack::compress::compression_feed(into, got, write_member_bytes);
      if (feed_result != 0) member_result = feed_result;
    }
    if (opened) {
      const platform::HostCode close_result = pack::compress::compression_close(write_member_bytes);
      if (close_result != 0) member_result = close_result;
    }
    if (member_result == kEndOfSource) member_result = 0;
    // The header's size tells a reader where the stream's last block ends.
    if (member_result == 0 && total != info.size) member_result = platform::kDataError;

    if (member_result == 0) {
      member_result = pack_extended_attributes(member_start, info.ea_list_size);
      if (member_result == kEndOfSource) member_result = 0;
    }
  }

  // A destination of its own is finished and put in place before the member is counted:
  // without its trailer the file would not be a packed file. It gets the source's date and
  // time before it is made durable.
  if (member_result == 0 && !shared_destination()) {
    member_result = write_trailer(packer.member_count + 1);
    if (member_result == 0) {
      files().set_file_dates(packer.destination_file, packer.find_data.write_date,
                             packer.find_data.write_time);
      member_result = commit_destination(false);
    }
  }
  if (member_result != 0) {
    roll_back(member_result, member_start);
    return;
  }

  packer.files_packed += 1;
  packer.member_count += 1;
  if (shared_destination()) return;

  record_committed_destination();
  files().set_path_attributes(destination_path, packer.find_data.attributes);
}

}  // namespace pack::archive
