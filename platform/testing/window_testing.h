// Test support of the wizard's window system: input as the user would give it, pictures of
// windows, the state of text views, windows still alive, and requests that the window
// system refuses. Linked into tests only (kurv_window_testing); no program contains it.
//
// Key input goes through the toolkit's own path for the top-level window (window shortcuts
// first, then the key press to the focus window, then its parents); mouse input goes to the
// window under the given point of the target, as the pointer would deliver it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/window_refusals.h"
#include "platform/window/window_system.h"

namespace platform::win {

inline constexpr std::uint16_t kModShift = 0x1;
inline constexpr std::uint16_t kModCtrl = 0x2;
inline constexpr std::uint16_t kModAlt = 0x4;

// Gives the keyboard focus to the window (and activates its top-level window).
bool input_focus(Handle window);
Handle input_focus_window();
// Presses and releases a key: a virtual key, or a character key when vkey is kVkNone.
void input_key(VirtualKey vkey, char character, std::uint16_t modifiers);
void input_key_press(VirtualKey vkey, char character, std::uint16_t modifiers);
void input_key_release(VirtualKey vkey, char character, std::uint16_t modifiers);
// Types UTF-8 text into the focus window, one key per character.
void input_text(const char* text);
// A click (press and release) of button 1 or 2 at (x, y) of the window, y upward.
void input_click(Handle window, int x, int y, int button);
void input_double_click(Handle window, int x, int y, int button);
void input_mouse_move(Handle window, int x, int y);
// Presses button 1 at (x1, y1), moves to (x2, y2) with it held down and releases it there.
void input_drag(Handle window, int x1, int y1, int x2, int y2);
// A resize of a top-level window as the window system would make it (not by the program).
void input_system_resize(Handle frame, int cx, int cy);
// The user closing the top-level window.
void input_close(Handle frame);
// Handles every pending event of the window system without waiting; queued messages stay.
void process_events();
// Handles the window system's events for that long (a button pressed by its mnemonic is
// released by a timer, 100 ms later).
void process_events_for(int milliseconds);
// Dispatches queued messages and window-system events until the queue is empty or a quit
// is fetched; true when the quit was fetched.
bool drain_queue();

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Colour> pixels;  // row 0 is the top row
  // The pixel at (x, y) with y upward, as the window's own coordinates.
  Colour at(int x, int y) const {
    return pixels[static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};
// Renders the window with its children as it would show on the screen.
bool render_window(Handle window, Picture& picture);
bool save_window_png(Handle window, const char* path);

// The scroll positions of a text view (first visible line, first visible column).
int view_scroll_position(Handle view, bool vertical);
int view_scroll_maximum(Handle view, bool vertical);
bool view_scroll_bar_visible(Handle view, bool vertical);
bool view_is_read_only(Handle view);
std::string view_text(Handle view);
bool view_cursor_visible(Handle view);
int view_anchor(Handle view);  // the end of the selection that the cursor is not at

// The window-system requests that tests can have refused: connect, create_queue,
// register_class, create_frame, create_container (count ends the list). A refused request
// stays refused until fail_next(point, false).
using FailPoint = detail::Refusable;
void fail_next(FailPoint point, bool fail);

// How many windows exist (the desktop not counted).
int live_window_count();

// What assistive technologies learn of a window through the toolkit's accessibility
// interface.
struct AccessibleReport {
  // "frame window", "client", "editable text", "static text", "push button", "graphic",
  // or "other".
  std::string role;
  std::string name;
  std::vector<Handle> labelled_by;  // the windows reported as its labels
  bool showing = false;             // not reported as invisible
  bool focused = false;
};
bool accessible_report(Handle window, AccessibleReport& report);

// Sets or clears a variable of the process environment (for tests that start the wizard
// in-process with their own folders).
void set_environment(const char* name, const char* value);

}  // namespace platform::win
