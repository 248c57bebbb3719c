// The packer's national-language service: the lead bytes of the current double-byte code
// page and the upper-case table of the current country and code page. One interface with
// two implementations, the POSIX host (nls/posix_*.cc, from the locale or KURV_CODEPAGE)
// and the in-memory host of the tests (testing/memory_host_services.cc).
//
// Errors: every operation returns a HostCode (common/host_code.h), 0 for success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/common/host_code.h"

namespace platform {

class NlsService {
 public:
  virtual ~NlsService() = default;
  // Up to size bytes of (first, last) lead-byte pairs of the current code page, ended by a
  // pair whose first byte is 0. A single-byte code page gives just the (0, 0) pair.
  virtual HostCode query_dbcs_ranges(std::uint8_t* pairs, std::size_t size) = 0;
  // Replaces every byte of the 256-byte table by its upper-case form.
  virtual HostCode query_case_map(std::uint8_t* table) = 0;
};

}  // namespace platform
