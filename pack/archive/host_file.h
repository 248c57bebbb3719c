// Open host files, as adding and removing members use them: the guard that closes a file on
// every path, a host file as the walker's byte source, the copy buffer, and the few reads,
// writes and copies at absolute offsets that go through the host, and the compression
// engine's allocator over the host's memory service.
//
// Every operation returns 0 or a host code; a write that writes fewer bytes than asked
// returns 112 ("There is not enough space on the disk.").
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/archive/format/byte_source.h"
#include "pack/archive/format/member_walker.h"
#include "platform/common/packer_host.h"

namespace pack::archive {

// Closes the host file in slot (a process-wide one such as packer.destination_file, or a
// local handle) and sets it to 0; nothing when it is 0 already.
void close_host_file(platform::FileHandle& slot);

// Closes the file in a slot when the guard goes, on every path out of the scope, unless it
// was closed before (the slot is 0 then). close() closes it at once, where the order of the
// closes matters.
class HostFileGuard {
 public:
  explicit HostFileGuard(platform::FileHandle& slot) : slot_(slot) {}
  ~HostFileGuard() { close(); }
  HostFileGuard(const HostFileGuard&) = delete;
  HostFileGuard& operator=(const HostFileGuard&) = delete;
  void close() { close_host_file(slot_); }

 private:
  platform::FileHandle& slot_;
};

// A host file read at absolute offsets, for the member walker. The code of a failed read is
// kept, because it is the message that the user sees.
class HostFileSource final : public ByteSource {
 public:
  explicit HostFileSource(platform::FileHandle handle) : handle_(handle) {}
  std::int64_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override;
  // The code of the last failed read; 30 (cannot read) when none failed.
  platform::HostCode failure() const { return code_ != 0 ? code_ : platform::kCannotRead; }

 private:
  platform::FileHandle handle_;
  platform::HostCode code_ = 0;
};

// The buffer copies go through: the 4096-byte block size the packer reads its sources in,
// allocated from the host for one copy or move and freed when the buffer goes.
class CopyBuffer {
 public:
  static constexpr std::uint32_t kSize = 4096;
  CopyBuffer() = default;
  ~CopyBuffer() { release(); }
  CopyBuffer(const CopyBuffer&) = delete;
  CopyBuffer& operator=(const CopyBuffer&) = delete;
  platform::HostCode allocate();
  void release();
  std::uint8_t* bytes() const { return bytes_; }

 private:
  std::uint8_t* bytes_ = nullptr;
};

platform::HostCode seek_to(platform::FileHandle handle, std::uint64_t offset);
// Writes length bytes at handle's position.
platform::HostCode write_all(platform::FileHandle handle, const std::uint8_t* bytes,
                             std::uint32_t length);
// Copies length bytes from offset `from` of source to target's current position. Bytes the
// walker has seen that are no longer there (the file changed) give 30 (cannot read).
platform::HostCode copy_range(platform::FileHandle source, std::uint64_t from,
                              platform::FileHandle target, std::uint64_t length,
                              const CopyBuffer& buffer);

// Walks the packed file open as handle (size bytes). On anything but a sound file (or a
// walk the visitor stopped) the message is shown with status 4 and false returned: a
// damaged file counts as not packed (10005), another version is incompatible_message.
bool check_packed_file(platform::FileHandle handle, std::uint64_t size,
                       std::uint16_t incompatible_message, const MemberVisitor& visit,
                       WalkReport* report);

// The allocator the compression engine and the ahead coder take: blocks from the host's
// memory service; a failure gives its host code (8 when the host gave none).
void* engine_allocate(std::size_t size, std::uint16_t* code);
void engine_free(void* block);

}  // namespace pack::archive
