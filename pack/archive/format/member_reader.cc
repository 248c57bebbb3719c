// Reading and decoding one member's streams (see member_reader.h).
#include "pack/archive/format/member_reader.h"

#include <cassert>
#include <new>

namespace pack::archive {

namespace {

using pack::compress::ReadError;

// Reads bytes->size() bytes at offset; the member must end within the file (`within`).
MemberRead read_into(ByteSource& source, std::uint64_t offset, bool within,
                     std::vector<std::uint8_t>* bytes) {
  const std::int64_t got = source.read_at(offset, bytes->data(), bytes->size());
  if (got < 0) return MemberRead::read_failed;
  if (static_cast<std::uint64_t>(got) != bytes->size() || !within) return MemberRead::ends_early;
  return MemberRead::ok;
}

}  // namespace

MemberRead read_header_start(ByteSource& source, std::uint64_t offset, std::uint8_t* bytes,
                             std::size_t wanted, HeaderKind* kind) {
  assert(bytes != nullptr && kind != nullptr && wanted <= kHeaderNameView);
  const std::int64_t got = source.read_at(offset, bytes, wanted);
  if (got < 0) return MemberRead::read_failed;
  *kind = recognise_header(bytes, static_cast<std::size_t>(got), wanted);
  return MemberRead::ok;
}

MemberRead read_member_streams(ByteSource& source, std::uint64_t file_size,
                               const MemberView& member, std::vector<std::uint8_t>* bytes) {
  assert(bytes != nullptr && member.end >= member.data_start);
  // The walker hands over a member before it checks the link to the next one: a member
  // whose end lies beyond the end of the file has been cut short (or its link is broken).
  // One that ends within the file is read and decoded: its streams may be whole.
  if (member.end > file_size) return MemberRead::cut_short;
  try {
    bytes->resize(member.end - member.data_start);
  } catch (const std::bad_alloc&) {
    return MemberRead::no_memory;
  }
  return read_into(source, member.data_start, true, bytes);
}

MemberRead read_ea_stream(ByteSource& source, std::uint64_t file_size, const MemberView& member,
                          std::vector<std::uint8_t>* bytes) {
  assert(bytes != nullptr && member.ea_offset != 0);
  const bool within = member.end <= file_size;
  try {
    bytes->clear();
    if (within) bytes->resize(member.end - member.ea_offset);
  } catch (const std::bad_alloc&) {
    return MemberRead::no_memory;
  }
  return read_into(source, member.ea_offset, within, bytes);
}

bool decode_ea_stream(const MemberView& member, const std::uint8_t* at, std::size_t available,
                      std::vector<ExtendedAttribute>* eas, std::string* problem) {
  // The walker keeps the EA offset inside the member and the list size in 5..65535.
  assert(member.ea_offset != 0 && member.ea_size <= kMaxEaList);
  std::vector<std::uint8_t> list;
  list.reserve(member.ea_size);
  const pack::compress::SinkCallback collect = [&list](const std::uint8_t* p, std::size_t n) {
    if (list.size() + n > kMaxEaList) return false;
    list.insert(list.end(), p, p + n);
    return true;
  };
  std::size_t consumed = 0;
  const ReadError error =
      pack::compress::read_stream(at, available, member.ea_size, collect, &consumed);
  if (error != ReadError::none) {
    *problem = std::string("extended-attribute stream: ") + pack::compress::describe(error);
    return false;
  }
  if (consumed != available) {
    *problem = "unexpected bytes behind the extended-attribute stream";
    return false;
  }
  if (!parse_ea_list(list.data(), list.size(), eas)) {
    *problem = "malformed extended-attribute list";
    return false;
  }
  return true;
}

bool decode_member(const MemberView& member, const std::vector<std::uint8_t>& bytes,
                   const pack::compress::SinkCallback& data_sink,
                   std::vector<ExtendedAttribute>* eas, std::string* problem) {
  eas->clear();
  std::size_t consumed = 0;
  const pack::compress::SinkCallback discard = [](const std::uint8_t*, std::size_t) {
    return true;
  };
  const ReadError error =
      pack::compress::read_stream(bytes.data(), bytes.size(), member.file_size,
                                  data_sink ? data_sink : discard, &consumed);
  if (error != ReadError::none) {
    *problem = std::string("data stream: ") + pack::compress::describe(error);
    return false;
  }
  assert(consumed <= bytes.size());
  const std::uint64_t data_end = std::uint64_t{member.data_start} + consumed;
  if (member.ea_offset == 0) {
    if (data_end != member.end) {
      *problem = "unexpected bytes behind the data stream";
      return false;
    }
    return true;
  }
  if (data_end != member.ea_offset) {
    *problem = "the extended-attribute stream does not follow the data stream";
    return false;
  }
  const std::size_t ea_at = member.ea_offset - member.data_start;
  assert(ea_at <= bytes.size());
  return decode_ea_stream(member, bytes.data() + ea_at, bytes.size() - ea_at, eas, problem);
}

}  // namespace pack::archive
