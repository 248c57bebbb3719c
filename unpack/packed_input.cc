// The packed file as unpack reads it, and the bytes of one member (see packed_input.h).
#include "unpack/packed_input.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "pack/archive/format/member_walker.h"
#include "pack/archive/format/packed_format.h"
#include "unpack/unpack_options.h"

namespace unpack {

namespace {

// The trailer: the last bytes of a packed file, which no member holds.
constexpr std::size_t kTrailerBytes = pack::archive::kTrailerSize;

}  // namespace

// --- PackedInput -----------------------------------------------------------------------

platform::RestoreStatus PackedInput::open(const std::string& name) {
  close();
  platform::RestoreService& service = platform::restore_service();
  platform::RestoreStatus status;
  if (name == kStandardInputName) {
    status = service.open_standard_input(&handle_);
    streamed_ = true;
    size_ = pack::archive::kSizeUnknown;
  } else {
    status = service.open_packed(name.c_str(), &handle_, &size_);
    streamed_ = false;
  }
  open_ = status.ok();
  if (!open_) handle_ = 0;
  window_.clear();
  window_at_ = 0;
  at_end_ = false;
  went_back = false;
  return status;
}

void PackedInput::close() {
  if (open_) platform::restore_service().close_packed(handle_);
  open_ = false;
  handle_ = 0;
  std::vector<std::uint8_t>().swap(window_);
}

bool PackedInput::window_to(std::uint64_t offset, std::size_t count) {
  platform::RestoreService& service = platform::restore_service();
  const std::uint64_t window_end = window_at_ + window_.size();
  if (offset >= window_end) {
    // Bytes nobody asked for are read and dropped, a piece at a time.
    std::uint64_t skip = offset - window_end;
    window_.clear();
    window_at_ = window_end;
    std::uint8_t dropped[4096];
    while (skip > 0 && !at_end_) {
      const std::size_t want = skip < sizeof dropped ? static_cast<std::size_t>(skip)
                                                     : sizeof dropped;
      std::size_t got = 0;
      last_status = service.read_packed_next(handle_, dropped, want, &got);
      if (!last_status.ok()) return false;
      window_at_ += got;
      skip -= got;
      if (got < want) at_end_ = true;
    }
  } else {
    // The bytes in front of offset are no longer needed.
    window_.erase(window_.begin(), window_.begin() + static_cast<long>(offset - window_at_));
    window_at_ = offset;
  }
  if (window_at_ != offset) return true;  // the input ended in front of offset
  while (window_.size() < count && !at_end_) {
    const std::size_t had = window_.size();
    window_.resize(count);
    std::size_t got = 0;
    last_status = service.read_packed_next(handle_, window_.data() + had, count - had, &got);
    window_.resize(had + (last_status.ok() ? got : 0));
    if (!last_status.ok()) return false;
    if (got < count - had) at_end_ = true;
  }
  return true;
}

std::int64_t PackedInput::read_at(std::uint64_t offset, std::uint8_t* buffer,
                                  std::size_t count) {
  if (!streamed_) {
    std::size_t got = 0;
    last_status = platform::restore_service().read_packed(handle_, offset, buffer, count, &got);
    if (!last_status.ok()) return -1;
    return static_cast<std::int64_t>(got);
  }
  if (offset < window_at_) {
    // Standard input cannot be read again: a chain that leads back is refused before it
    // comes to this, so this is the last guard.
    went_back = true;
    last_status = platform::RestoreStatus{platform::RestoreError::io_failed, ESPIPE};
    return -1;
  }
  if (!window_to(offset, count)) return -1;
  if (offset < window_at_ || offset >= window_at_ + window_.size()) return 0;
  const std::size_t have = static_cast<std::size_t>(window_at_ + window_.size() - offset);
  const std::size_t n = std::min(count, have);
  std::memcpy(buffer, window_.data() + (offset - window_at_), n);
  return static_cast<std::int64_t>(n);
}

std::int64_t PackedInput::size_by_reading_to_end() {
  if (!streamed_) return static_cast<std::int64_t>(size_);
  while (!at_end_) {
    // Keep the last bytes read: they may be the trailer.
    const std::uint64_t window_end = window_at_ + window_.size();
    const std::uint64_t keep_from =
        window_end - std::min<std::uint64_t>(window_.size(), kTrailerBytes);
    if (!window_to(keep_from, kTrailerBytes + kPieceSize)) return -1;
  }
  size_ = window_at_ + window_.size();
  return static_cast<std::int64_t>(size_);
}

// --- OffsetSource ----------------------------------------------------------------------

OffsetSource::OffsetSource(const PackedInput& input, const pack::archive::MemberView& member,
                           std::uint32_t from)
    : handle_(input.handle()), file_size_(input.size()), at_(from), end_(member.end) {
  assert(!member.end_unknown && from <= member.end);
}

PieceStatus OffsetSource::next(const std::uint8_t** data, std::size_t* length) {
  // A member that ends beyond the end of the file has been cut short (or its link is
  // broken); one that ends within it is read and decoded: its streams may be whole.
  if (end_ > file_size_) return PieceStatus::cut_short;
  if (at_ >= end_) {
    end_offset = end_;
    return PieceStatus::end;
  }
  if (buffer_.empty()) buffer_.resize(kPieceSize);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, end_ - at_));
  std::size_t got = 0;
  read_status = platform::restore_service().read_packed(handle_, at_, buffer_.data(), want, &got);
  if (!read_status.ok()) return PieceStatus::read_failed;
  if (got == 0) return PieceStatus::cut_short;
  at_ += got;
  *data = buffer_.data();
  *length = got;
  return PieceStatus::piece;
}

// --- StreamSource ----------------------------------------------------------------------

StreamSource::StreamSource(PackedInput* input, const pack::archive::MemberView& member,
                           std::uint32_t from)
    : input_(input), at_(from), end_(member.end), end_unknown_(member.end_unknown) {}

PieceStatus StreamSource::next(const std::uint8_t** data, std::size_t* length) {
  if (!end_unknown_ && at_ >= end_) {
    end_offset = static_cast<std::uint32_t>(end_);
    return PieceStatus::end;
  }
  if (buffer_.empty()) buffer_.resize(kPieceSize + kTrailerBytes);
  std::size_t want = buffer_.size();
  if (!end_unknown_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, end_ - at_));
  const std::int64_t got = input_->read_at(at_, buffer_.data(), want);
  if (got < 0) {
    read_status = input_->last_status;
    return PieceStatus::read_failed;
  }
  std::size_t n = static_cast<std::size_t>(got);
  if (!end_unknown_) {
    if (n == 0) return PieceStatus::cut_short;
  } else {
    // The last member: the input's last 4 bytes are the trailer, so the last 4 bytes read
    // are held back until more follow them.
    const bool input_ended = n < want;
    n = n > kTrailerBytes ? n - kTrailerBytes : 0;
    if (input_ended) {
      end_ = at_ + n;
      end_unknown_ = false;
      if (end_ > 0xFFFFFFFFull) return PieceStatus::cut_short;  // beyond any packed file
    }
    if (n == 0) return next(data, length);
  }
  at_ += n;
  *data = buffer_.data();
  *length = n;
  return PieceStatus::piece;
}

// --- PieceChannel ----------------------------------------------------------------------

bool PieceChannel::put(const std::uint8_t* data, std::size_t length) {
  std::vector<std::uint8_t> piece(data, data + length);
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return stopped_ || pieces_.size() < kChannelPieces; });
  if (stopped_) return false;
  pieces_.push_back(std::move(piece));
  changed_.notify_all();
  return true;
}

void PieceChannel::close(PieceStatus status, std::uint32_t end, const platform::RestoreStatus& read) {
  const std::lock_guard<std::mutex> hold(lock_);
  closed_ = true;
  closing_ = status;
  closing_end_ = end;
  closing_status_ = read;
  changed_.notify_all();
}

PieceStatus PieceChannel::next(const std::uint8_t** data, std::size_t* length) {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return closed_ || !pieces_.empty(); });
  if (!pieces_.empty()) {
    current_ = std::move(pieces_.front());
    pieces_.pop_front();
    changed_.notify_all();
    *data = current_.data();
    *length = current_.size();
    return PieceStatus::piece;
  }
  end_offset = closing_end_;
  read_status = closing_status_;
  return closing_;
}

void PieceChannel::stop() {
  const std::lock_guard<std::mutex> hold(lock_);
  stopped_ = true;
  pieces_.clear();
  changed_.notify_all();
}

void pump_member(StreamSource* source, PieceChannel* channel) {
  for (;;) {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    const PieceStatus status = source->next(&data, &length);
    if (status != PieceStatus::piece) {
      channel->close(status, source->end_offset, source->read_status);
      return;
    }
    if (!channel->put(data, length)) {
      // The worker has stopped: the rest of the member is skipped by the next read.
      channel->close(PieceStatus::end, 0, {});
      return;
    }
  }
}

}  // namespace unpack
