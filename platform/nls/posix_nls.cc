// The POSIX host's national-language tables: the lead-byte ranges and the upper-case table
// of the code page that the configuration chose (locale or KURV_CODEPAGE).
#include <cassert>
#include <cstring>

#include "platform/nls/nls_service.h"
#include "platform/nls/posix_code_page.h"

namespace platform {

namespace {

class PosixNls final : public NlsService {
 public:
  HostCode query_dbcs_ranges(std::uint8_t* pairs, std::size_t size) override {
    const std::vector<std::uint8_t>& ranges = posix_code_page().dbcs_pairs;
    assert(ranges.size() >= 2 && ranges.size() % 2 == 0);
    if (pairs == nullptr || size < ranges.size()) return kInvalidParameter;
    std::memcpy(pairs, ranges.data(), ranges.size());
    return kOk;
  }
  HostCode query_case_map(std::uint8_t* table) override {
    if (table == nullptr) return kInvalidParameter;
    const CaseTable& upper = posix_code_page().upper;
    for (std::size_t i = 0; i < 256; ++i) table[i] = upper[table[i]];
    return kOk;
  }
};

PosixNls nls_service;

}  // namespace

NlsService* posix_nls_service() { return &nls_service; }

}  // namespace platform
