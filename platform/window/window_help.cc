// The help manager: instances exist and are associated with a window; no help viewer is
// shown.
#include "platform/window/window_layer.h"

namespace platform::win {

HelpInstance help_create(const HelpInit& init, std::uint32_t* error) {
  if (error) *error = 0;
  if (!detail::layer().app) {
    if (error) *error = 1;
    return 0;
  }
  detail::WindowLayer& state = detail::layer();
  const HelpInstance id = state.next_help++;
  state.help[id] = detail::HelpRecord{init.title ? init.title : "", init.help_table, kNoWindow};
  return id;
}

bool help_associate(HelpInstance help, Handle window) {
  auto& help_records = detail::layer().help;
  auto it = help_records.find(help);
  if (it == help_records.end() || !window_exists(window)) return false;
  it->second.window = window;
  return true;
}

bool help_destroy(HelpInstance help) { return detail::layer().help.erase(help) == 1; }

}  // namespace platform::win
