// Reading a member's header start (see member_reader.h).
#include "pack/archive/format/member_reader.h"

#include <cassert>

namespace pack::archive {

MemberRead read_header_start(ByteSource& source, std::uint64_t offset, std::uint8_t* bytes,
                             std::size_t wanted, HeaderKind* kind) {
  assert(bytes != nullptr && kind != nullptr && wanted <= kHeaderNameView);
  const std::int64_t got = source.read_at(offset, bytes, wanted);
  // Must precede the cast: a negative count as size_t would be huge and pass recognise_header's
  // length check. *kind stays unwritten on this path.
  if (got < 0) return MemberRead::read_failed;
  *kind = recognise_header(bytes, static_cast<std::size_t>(got), wanted);
  // Also reached after a short read: 10 bytes of 24 wanted give ok with *kind not_packed.
  return MemberRead::ok;
}

}  // namespace pack::archive
