// Where the readers of the format take their bytes from: a packed file read at absolute
// offsets. The packer reads through its host, unpack through its restore service, tests and
// fuzz targets from memory; the walker and the member reader see only this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pack::archive {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to count bytes at offset into buffer. Returns the number of bytes read (fewer
  // only at the end of the file), or a negative number when the read failed.
  virtual std::int64_t read_at(std::uint64_t offset, std::uint8_t* buffer,
                               std::size_t count) = 0;
  // For a source read once from front to back, whose size was not known (kSizeUnknown,
  // member_walker.h): reads on to its end and returns its size, keeping at least its last
  // bytes for read_at. Negative when a read failed or the source cannot.
  virtual std::int64_t size_by_reading_to_end() { return -1; }
};

// A packed file held in memory.
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::string_view bytes) : bytes_(bytes) {}
  std::int64_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t left = bytes_.size() - static_cast<std::size_t>(offset);
    const std::size_t n = count < left ? count : left;
    if (n != 0) std::memcpy(buffer, bytes_.data() + offset, n);
    return static_cast<std::int64_t>(n);
  }

 private:
  std::string_view bytes_;
};

}  // namespace pack::archive
