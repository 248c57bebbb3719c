// unpack: lists, tests and restores the members of packed files made by pack.
#include <cstdint>
#include <cstdio>

#include "pack/archive/format/lead_bytes.h"
#include "platform/nls/posix_code_page.h"
#include "platform/restore/restore_service.h"
#include "unpack/stored_path.h"
#include "unpack/unpack_run.h"

int main(int argc, char** argv) {
  // Stored names are in the code page the packer ran in: take its lead bytes the same way
  // (KURV_CODEPAGE or the locale's code set), from the host's national-language tables
  // alone, and which of its characters are controls, never to be printed as they are.
  std::uint8_t pairs[pack::archive::kLeadByteRangesSize] = {};
  if (platform::posix_nls_service()->query_dbcs_ranges(pairs, sizeof pairs) == 0) {
    unpack::set_lead_byte_ranges(pairs, sizeof pairs);
  }
  unpack::set_name_code_page(platform::restore_service().name_code_page());
  return unpack::unpack_main(argc, argv, stdout, stderr);
}
