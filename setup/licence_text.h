// The licence agreement text compiled into the wizard: 48 lines, the longest 83 characters,
// 2456 characters in all, opening with a heading line and divided by upper-case section
// headings.
#pragma once

#include <cstddef>

namespace setup {

extern const char LICENCE_TEXT[];
extern const std::size_t LICENCE_TEXT_LENGTH;

}  // namespace setup
