// The POSIX restore service's view of the code page of stored names: its control
// characters and its conversion to UTF-8, from the C library's iconv. Internal to the
// POSIX restore service (restore_posix.cc).
#pragma once

#include <string>

#include "platform/restore/restore_service.h"

namespace platform {

// The code page named by KURV_CODEPAGE (a code-set name, or a code-page number such as
// 850, tried as CP850 and IBM850), else the locale's code set (LC_ALL, LC_CTYPE, LANG).
NameCodePage posix_name_code_page();

// Converts a stored name of that code page to UTF-8; bytes that do not convert become
// U+FFFD. False when one did not, or when the host has no table for the code page (then
// only ASCII converts).
bool posix_name_to_utf8(const char* name, std::string* text);

}  // namespace platform
