// The window-system requests that the layer may be told to refuse, as a window system
// refuses them when it has no room left. Before each such request the layer asks its entry
// in the table of its state record (WindowLayer::refusals): the layer's own entries are
// empty and allow every request; the window layer's test support (platform/testing) puts
// in entries that refuse, so that a test can see the wizard cope with each refusal.
#pragma once

#include <cstdint>

namespace platform::win::detail {

enum class Refusable : std::uint8_t {
  connect,
  create_queue,
  register_class,
  create_frame,
  create_container,
  count
};

// Answers true to refuse the request.
using RefusalCheck = bool (*)();

}  // namespace platform::win::detail
