// The wizard's frame: the client window procedure with its buttons and page windows, page
// navigation, and the filter on the main window's frame.
#pragma once

#include "platform/window/window_system.h"

namespace setup {

inline constexpr char kNextFallback[] = "Next";
inline constexpr char kBackFallback[] = "Previous";
inline constexpr char kCancelFallback[] = "Cancel";
inline constexpr char kYesLabel[] = "Yes";
inline constexpr char kNoLabel[] = "No";
inline constexpr char kHelpLabel[] = "Help";

// The smallest main window the user can drag.
inline constexpr int kMinimumTrackWidth = 540;
inline constexpr int kMinimumTrackHeight = 400;

platform::win::Answer client_window_proc(platform::win::Handle window, platform::win::Msg msg,
                                         platform::win::Param p1, platform::win::Param p2);
platform::win::Answer frame_filter_proc(platform::win::Handle window, platform::win::Msg msg,
                                        platform::win::Param p1, platform::win::Param p2);

void go_back();
void go_next();
void relayout();
void request_quit();
// Gives the focus to the first control of the current page: the agreement view, the owner
// name field, or Next on the ready page.
void focus_current_page();

// True for the release of F1 pressed on its own.
bool is_lone_f1_release(const platform::win::KeyInfo& key);

}  // namespace setup
