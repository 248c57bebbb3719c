// The wizard's process-wide state and its string-table loads.
#include "setup/wizard_state.h"

namespace setup {

WizardState wizard;
char string_buffer[kStringBufferSize];

const char* load_string_or(std::uint16_t id, const char* fallback) {
  if (win::load_string(id, static_cast<int>(kStringBufferSize), string_buffer) > 0) {
    return string_buffer;
  }
  return fallback;
}

}  // namespace setup
