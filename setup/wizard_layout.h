// The client window's proportional layout and its painting: the picture area, the button
// row, the current page window, the banner and the separator rule.
#pragma once

#include <cstdint>

#include "platform/window/window_system.h"

namespace setup {

// A window's place: lower-left corner (x, y) in the client, y upward, and size.
struct Box {
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
};

struct ClientLayout {
  Box picture;
  Box back;
  Box next;
  Box cancel;
  Box help;
  Box pages[3];  // agreement, owner, ready
};

// Places every window for a client of w x h on the given page.
ClientLayout compute_client_layout(int w, int h, std::uint32_t page_index);

struct ClientPaintRects {
  platform::win::Rect banner;
  platform::win::Rect rule;
};
ClientPaintRects compute_client_paint(int w, int h);

// Stores the client size and places the picture, the buttons and the page windows.
void layout_pass(std::int16_t w, std::int16_t h);

// Paints the client: background, banner "Tervane Lab." and the rule above the buttons.
platform::win::Answer paint_client(platform::win::Handle client);

inline constexpr char kBannerText[] = "Tervane Lab.";

}  // namespace setup
