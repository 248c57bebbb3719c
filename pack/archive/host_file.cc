// Open host files for adding and removing members (see host_file.h).
#include "pack/archive/host_file.h"

#include "pack/text/messages.h"

namespace pack::archive {

namespace {

// Reads, writes and copies go through the host's file service, and failures travel back as host
// codes. copy_range seeks the source once, then alternates read_all and write_all through a
// CopyBuffer that must be allocated beforehand. check_packed_file wraps an open handle in a
// HostFileSource, lets walk_members pull bytes through read_at, and turns the outcome into a
// message and a bool. These calls share the handle's one file position, so sequential access after
// a walk needs a fresh seek.
platform::FileService& files() { return *platform::host().files; }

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
  return platform::kOk;
}

}  // namespace

void close_host_file(platform::FileHandle& slot) {
  if (slot == 0) return;
  files().close_file(slot);
  // The zero makes a second close harmless, as when HostFileGuard's destructor runs after an
  // explicit close().
  slot = 0;
}

std::int64_t HostFileSource::read_at(std::uint64_t offset, std::uint8_t* buffer,
                                     std::size_t count) {
  std::uint64_t position = 0;
  platform::HostCode result = files().seek_file(handle_, static_cast<std::int64_t>(offset),
                                                platform::SeekFrom::start, &position);
  std::size_t total = 0;
  while (result == 0 && total < count) {
    std::uint32_t got = 0;
    result = files().read_file(handle_, buffer + total,
                               static_cast<std::uint32_t>(count - total), &got);
    // A read of zero bytes is the end of the file, not a failure: the caller gets the shorter
    // total and code_ stays unchanged.
    if (result != 0 || got == 0) break;
    total += got;
  }
  if (result != 0) {
    code_ = result;
    return -1;
  }
  return static_cast<std::int64_t>(total);
}

platform::HostCode CopyBuffer::allocate() {
  void* block = nullptr;
  const platform::HostCode code = platform::host().memory->allocate_memory(kSize, &block);
  // A null block counts as a failure even when the host reports success, so bytes_ is set only to
  // usable memory.
  if (code != 0 || block == nullptr) return code != 0 ? code : platform::kNotEnoughMemory;
  bytes_ = static_cast<std::uint8_t*>(block);
  return platform::kOk;
}

void CopyBuffer::release() {
  if (bytes_ == nullptr) return;
  platform::host().memory->free_memory(bytes_);
  bytes_ = nullptr;
}

platform::HostCode seek_to(platform::FileHandle handle, std::uint64_t offset) {
  std::uint64_t position = 0;
  return files().seek_file(handle, static_cast<std::int64_t>(offset), platform::SeekFrom::start,
                           &position);
}

platform::HostCode write_all(platform::FileHandle handle, const std::uint8_t* bytes,
                             std::uint32_t length) {
  std::uint32_t written = 0;
  const platform::HostCode code = files().write_file(handle, bytes, length, &written);
  if (code != 0) return code;
  // The host can report success for a partial write, so the count is checked as well as the code.
  return written < length ? platform::kDiskFull : platform::kOk;
}

platform::HostCode copy_range(platform::FileHandle source, std::uint64_t from,
                              platform::FileHandle target, std::uint64_t length,
                              const CopyBuffer& buffer) {
  // Only the source is positioned here; the caller must already have placed target where the copy
  // is to begin.
  platform::HostCode code = seek_to(source, from);
  while (code == 0 && length > 0) {
    // A length of 10000 is copied as 4096, 4096 and 1808 bytes.
    const auto want =
        static_cast<std::uint32_t>(length < CopyBuffer::kSize ? length : CopyBuffer::kSize);
    std::uint32_t got = 0;
    code = read_all(source, buffer.bytes(), want, &got);
    if (code != 0) break;
    if (got < want) return platform::kCannotRead;
    code = write_all(target, buffer.bytes(), got);
    length -= got;
  }
  return code;
}

bool check_packed_file(platform::FileHandle handle, std::uint64_t size,
                       std::uint16_t incompatible_message, const MemberVisitor& visit,
                       WalkReport* report) {
  HostFileSource source(handle);
  switch (walk_members(size, source, visit, report)) {
    // A visitor that ends the walk early has what it wanted, so members behind that point may be
    // unchecked although the result is true.
    case WalkError::none:
    case WalkError::stopped:
      return true;
    case WalkError::incompatible_version:
      text::show_message(incompatible_message, RunStatus::fatal);
      return false;
    case WalkError::read_error:
      text::show_message(source.failure(), RunStatus::fatal);
      return false;
    case WalkError::not_packed:
    case WalkError::damaged:
      break;
  }
  text::show_message(text::kMsgNotPacked, RunStatus::fatal);
  return false;
}

void* engine_allocate(std::size_t size, std::uint16_t* code) {
  void* block = nullptr;
  const std::uint16_t result = platform::host().memory->allocate_memory(size, &block);
  // *code is written only on failure; after a success it keeps whatever the caller had in it.
  if (result != 0 || block == nullptr) {
    *code = result != 0 ? result : platform::kNotEnoughMemory;
    return nullptr;
  }
  return block;
}

void engine_free(void* block) { platform::host().memory->free_memory(block); }

}  // namespace pack::archive
