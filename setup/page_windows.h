// The page windows' own procedure, the placement of each page's controls, and the filter
// on the agreement view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/window/window_system.h"
#include "setup/wizard_layout.h"

namespace setup {

// One control of a page: its place as factors of the page window's width and height.
struct ControlPlacement {
  std::uint16_t id;
  double x;
  double y;
  double cx;
  double cy;
};

// The placement table of a page window (empty for any other id).
std::span<const ControlPlacement> placement_table(std::uint16_t page_id);
Box compute_control_box(const ControlPlacement& row, int w, int h);

platform::win::Answer page_window_proc(platform::win::Handle window, platform::win::Msg msg,
                                       platform::win::Param p1, platform::win::Param p2);
// Places the page's controls from the page window's current rectangle.
void place_page_controls(platform::win::Handle page);

platform::win::Answer agreement_view_filter(platform::win::Handle window,
                                            platform::win::Msg msg, platform::win::Param p1,
                                            platform::win::Param p2);

// The keys that the agreement view ignores: the first press of Ctrl+F, and of F3.
bool is_find_key(const platform::win::KeyInfo& key);
bool is_find_again_key(const platform::win::KeyInfo& key);

}  // namespace setup
