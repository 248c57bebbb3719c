// The POSIX host's code page: the lead bytes and the upper-case table that path names and
// the national-language service use. Internal to the POSIX host.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/files/kurv_names.h"
#include "platform/nls/nls_service.h"

namespace platform {

struct PosixCodePage {
  LeadByteFlags lead = no_lead_bytes();
  std::vector<std::uint8_t> dbcs_pairs;  // (first, last) pairs, ended by (0, 0)
  CaseTable upper = ascii_case_table();
};

// Chosen from KURV_CODEPAGE or the locale's code set on first use.
const PosixCodePage& posix_code_page();
// Chooses it again (the next posix_code_page() sees the new one).
void load_posix_code_page();

// The process's national-language service, on this code page.
NlsService* posix_nls_service();

}  // namespace platform
