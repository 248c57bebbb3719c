// The packed file as unpack reads it, and the bytes of one member.
//
// A packed file named by its path is read at any offset, from any thread. Standard input
// ("-") is read once from front to back: the walker's reads come at growing offsets, the
// bytes it skips are read and dropped, and only a small window of the bytes last read is
// kept, so that reading a pipe takes the same memory whatever it holds. Its size is known
// only at its end, where its last 4 bytes are the trailer.
//
// A member's bytes come to its job as pieces from a MemberSource: read at offsets from the
// file (OffsetSource), read front to back from standard input (StreamSource, on the thread
// that walks), or handed from that thread to a worker (PieceChannel).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "pack/archive/format/byte_source.h"
#include "pack/archive/format/member_header.h"
#include "platform/restore/restore_service.h"

namespace unpack {

// The size of the pieces in which a member is read: small against the memory a job may
// take, large against the cost of a read.
inline constexpr std::size_t kPieceSize = 64 * 1024;

class PackedInput final : public pack::archive::ByteSource {
 public:
  PackedInput() = default;
  PackedInput(const PackedInput&) = delete;
  PackedInput& operator=(const PackedInput&) = delete;
  ~PackedInput() override { close(); }

  // Opens the packed file by path, or standard input for "-".
  platform::RestoreStatus open(const std::string& name);
  void close();

  bool streamed() const { return streamed_; }
  // The size, or kSizeUnknown for standard input until its end has been read.
  std::uint64_t size() const { return size_; }
  platform::InputHandle handle() const { return handle_; }

  // The status of the last read that failed; went_back: a read of standard input came for
  // bytes already passed (a chain that points backwards).
  platform::RestoreStatus last_status;
  bool went_back = false;

  std::int64_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override;
  std::int64_t size_by_reading_to_end() override;

 private:
  // Streamed: makes the window hold [offset, offset + count) or all of the input there is.
  bool window_to(std::uint64_t offset, std::size_t count);

  platform::InputHandle handle_ = 0;
  bool open_ = false;
  bool streamed_ = false;
  std::uint64_t size_ = 0;
  // Streamed: the window of bytes kept, starting at window_at, and the input's end.
  std::vector<std::uint8_t> window_;
  std::uint64_t window_at_ = 0;
  bool at_end_ = false;
};

// What a member's source gave.
enum class PieceStatus : std::uint8_t {
  piece,        // *data and *length hold the next bytes
  end,          // the member's end; end_offset says where it is
  cut_short,    // the packed file ends inside the member
  read_failed,  // a read failed; read_status says how
};

class MemberSource {
 public:
  virtual ~MemberSource() = default;
  // The next piece; the bytes stay valid until the next call.
  virtual PieceStatus next(const std::uint8_t** data, std::size_t* length) = 0;
  // Stops: the job takes no more pieces (the rest of the member is skipped).
  virtual void stop() {}

  platform::RestoreStatus read_status;  // after read_failed
  std::uint32_t end_offset = 0;         // after end: the member's end
};

// [from, member.end) of a packed file read at offsets.
class OffsetSource final : public MemberSource {
 public:
  OffsetSource(const PackedInput& input, const pack::archive::MemberView& member,
               std::uint32_t from);
  PieceStatus next(const std::uint8_t** data, std::size_t* length) override;

 private:
  platform::InputHandle handle_;
  std::uint64_t file_size_;
  std::uint64_t at_;
  std::uint32_t end_;
  std::vector<std::uint8_t> buffer_;
};

// [from, member.end) of standard input, front to back; the last member (end_unknown) ends 4
// bytes before the input does. On the thread that walks.
class StreamSource final : public MemberSource {
 public:
  StreamSource(PackedInput* input, const pack::archive::MemberView& member, std::uint32_t from);
  PieceStatus next(const std::uint8_t** data, std::size_t* length) override;

 private:
  PackedInput* input_;
  std::uint64_t at_;
  std::uint64_t end_;  // for end_unknown: not known yet
  bool end_unknown_;
  std::vector<std::uint8_t> buffer_;
};

// Pieces handed from the thread that reads standard input to the worker that decodes the
// member, at most kChannelPieces at a time: the reader waits while the worker is behind.
class PieceChannel final : public MemberSource {
 public:
  static constexpr std::size_t kChannelPieces = 16;

  // The reading thread's side. put() returns false when the worker has stopped (the rest
  // of the member is then read and dropped); close() passes on how the member ended.
  bool put(const std::uint8_t* data, std::size_t length);
  void close(PieceStatus status, std::uint32_t end_offset,
             const platform::RestoreStatus& read_status);

  // The worker's side.
  PieceStatus next(const std::uint8_t** data, std::size_t* length) override;
  void stop() override;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> pieces_;
  std::vector<std::uint8_t> current_;
  bool closed_ = false;
  bool stopped_ = false;
  PieceStatus closing_ = PieceStatus::end;
  std::uint32_t closing_end_ = 0;
  platform::RestoreStatus closing_status_;
};

// Reads the member from its source through the whole source on the thread that reads a
// streamed input, handing it to channel: used when a worker decodes a streamed member.
void pump_member(StreamSource* source, PieceChannel* channel);

}  // namespace unpack
