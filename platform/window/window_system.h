// The window system of the setup wizard: windows, messages, painting and resources.
//
// The wizard was written for a window system in which every window has a handle and a window
// procedure, messages carry a kind and two parameters, and a procedure that does not handle
// a message passes it on to the one it replaced, down to the default processing of the
// window's kind. This interface keeps that model; behind it stands an implementation on Qt 6
// Widgets (window/*.cc, mapped in window_layer.h). Code above this layer never names a type
// of the toolkit.
//
// Errors: as the wizard's window system reports them, and mostly left untested by its
// callers: a request that fails gives the empty handle 0, false, 0 or an empty result, and
// later requests on an empty handle do nothing. No error codes.
//
// Handles: 0 is the empty handle; every request on it, or on a handle whose window has been
// destroyed, does nothing and reports failure (false, 0 or an empty result). Handles are
// never reused within a process.
//
// Geometry: pixels, with the origin at the lower-left corner of the parent window and y
// growing upward. A rectangle includes its left column and bottom row and excludes its right
// column and top row. The conversion to the toolkit's top-left origin happens inside this
// layer only, with the parent's current height; a parent's resize keeps every child's
// lower-left corner where it was.
//
// Text: UTF-8 at this interface. The program's string table is kept in code page 866 and is
// converted when a string is loaded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::win {

using Handle = std::uint32_t;
using Param = std::intptr_t;
using Answer = std::intptr_t;
using Colour = std::uint32_t;  // 0xRRGGBB

inline constexpr Handle kNoWindow = 0;
inline constexpr Handle kDesktop = 1;  // the parent of top-level windows and message boxes

inline constexpr Colour kBlack = 0x000000;
inline constexpr Colour kPaleGrey = 0xCCCCCC;

// ---------------------------------------------------------------------------------------
// Messages

enum class Msg : std::uint16_t {
  create,            // p1: creation data, p2: 0; answer 0 lets the creation go on
  destroy,           // the window is about to be destroyed
  size,              // p1: old size, p2: new size (make_param(cx, cy) each)
  paint,             // the window needs painting; use begin_paint
  erase_background,  // p1: paint handle, p2: const Rect*; non-zero: the layer erases
  command,           // p1: make_param(id, 0), p2: make_param(CommandSource, 0)
  control,           // p1: make_param(id, notification), p2: control data
  key,               // p1: flags | repeat << 16 | scan << 24, p2: character | vkey << 16
  mouse_move,        // p1: make_param(x, y) in window coordinates, p2: 0
  button1_down,
  button1_up,
  button1_dblclk,
  button2_down,
  button2_up,
  button2_dblclk,
  query_track_info,  // p1: 0, p2: TrackInfo*; answer non-zero when filled in
  close,             // the user asked to close the window; the default posts quit
  quit,              // ends the message loop when fetched
};

constexpr Param make_param(int low, int high) {
  return static_cast<Param>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(low)) |
                            (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16));
}
constexpr std::int16_t param_low(Param p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p & 0xFFFF));
}
constexpr std::int16_t param_high(Param p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((p >> 16) & 0xFFFF));
}

enum CommandSource : std::uint16_t {
  kSourcePushButton = 1,
  kSourceMenu = 2,
  kSourceAccelerator = 3,
};

// Key messages: one kind for press and release. A key that produces a character has the
// character flag and its character; a key with a virtual-key code has the virtual-key flag,
// its code and, as character field, its scan code times 256. Control and Alt combinations
// of character keys carry the character without the character flag.
inline constexpr std::uint16_t kKeyChar = 0x0001;
inline constexpr std::uint16_t kKeyVirtual = 0x0002;
inline constexpr std::uint16_t kKeyScanCode = 0x0004;
inline constexpr std::uint16_t kKeyShift = 0x0008;
inline constexpr std::uint16_t kKeyCtrl = 0x0010;
inline constexpr std::uint16_t kKeyAlt = 0x0020;
inline constexpr std::uint16_t kKeyUp = 0x0040;        // the key was released
inline constexpr std::uint16_t kKeyPrevDown = 0x0080;  // auto-repeat: the key was down
inline constexpr std::uint16_t kKeyLone = 0x0100;      // released with no other key between
inline constexpr std::uint16_t kKeyToggle = 0x1000;    // flips on every press of the key

enum VirtualKey : std::uint16_t {
  kVkNone = 0,
  kVkBackspace = 0x05,
  kVkTab = 0x06,
  kVkNewLine = 0x08,
  kVkShift = 0x09,
  kVkCtrl = 0x0A,
  kVkAlt = 0x0B,
  kVkEsc = 0x0F,
  kVkSpace = 0x10,
  kVkPageUp = 0x11,
  kVkPageDown = 0x12,
  kVkEnd = 0x13,
  kVkHome = 0x14,
  kVkLeft = 0x15,
  kVkUp = 0x16,
  kVkRight = 0x17,
  kVkDown = 0x18,
  kVkInsert = 0x1A,
  kVkDelete = 0x1B,
  kVkF1 = 0x20,
  kVkF2, kVkF3, kVkF4, kVkF5, kVkF6, kVkF7, kVkF8, kVkF9, kVkF10, kVkF11, kVkF12,
  kVkEnter = 0x1E,
};

struct KeyInfo {
  std::uint16_t flags = 0;
  std::uint8_t repeat = 1;
  std::uint8_t scan = 0;
  std::uint16_t character = 0;
  std::uint16_t vkey = kVkNone;
};

constexpr Param key_param1(const KeyInfo& k) {
  return static_cast<Param>(static_cast<std::uint32_t>(k.flags) |
                            (static_cast<std::uint32_t>(k.repeat) << 16) |
                            (static_cast<std::uint32_t>(k.scan) << 24));
}
constexpr Param key_param2(const KeyInfo& k) {
  return static_cast<Param>(static_cast<std::uint32_t>(k.character) |
                            (static_cast<std::uint32_t>(k.vkey) << 16));
}
constexpr KeyInfo key_info(Param p1, Param p2) {
  KeyInfo k;
  k.flags = static_cast<std::uint16_t>(p1 & 0xFFFF);
  k.repeat = static_cast<std::uint8_t>((p1 >> 16) & 0xFF);
  k.scan = static_cast<std::uint8_t>((p1 >> 24) & 0xFF);
  k.character = static_cast<std::uint16_t>(p2 & 0xFFFF);
  k.vkey = static_cast<std::uint16_t>((p2 >> 16) & 0xFFFF);
  return k;
}

struct TrackInfo {
  int min_cx = 0;
  int min_cy = 0;
  int max_cx = 0;
  int max_cy = 0;
};

struct Rect {
  int left = 0;
  int bottom = 0;
  int right = 0;
  int top = 0;
};

struct Placement {
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
};

using Procedure = Answer (*)(Handle, Msg, Param, Param);

// The end of every chain of procedures: the processing of the window's own kind. A procedure
// passes what it does not handle to the procedure it replaced, and the last one to this.
Answer default_window_proc(Handle window, Msg msg, Param p1, Param p2);

// Calls the window's procedure now and returns its answer; 0 for an empty handle.
Answer send(Handle window, Msg msg, Param p1, Param p2);
// Queues the message for the message loop; false for an empty handle.
bool post(Handle window, Msg msg, Param p1, Param p2);
// Queues the quit message.
void post_quit();

struct QueueMessage {
  Handle window = kNoWindow;
  Msg msg = Msg::quit;
  Param p1 = 0;
  Param p2 = 0;
};
// Waits for the next queued message, handling the window system's own events meanwhile.
// False when the message fetched is quit.
bool get_message(QueueMessage& message);
Answer dispatch_message(const QueueMessage& message);

// ---------------------------------------------------------------------------------------
// Connection and queue

using Connection = std::uint32_t;  // 0: no connection
using Queue = std::uint32_t;       // 0: no queue

Connection connect();
void disconnect(Connection connection);
Queue create_queue(Connection connection);
void destroy_queue(Queue queue);

// ---------------------------------------------------------------------------------------
// Classes and windows

inline constexpr std::uint32_t kClassSizeRedraw = 0x0004;  // repaint the whole on resize

bool register_class(const char* name, Procedure procedure, std::uint32_t class_style,
                    std::uint16_t window_data_bytes);

// Parts of a frame window.
inline constexpr std::uint32_t kFrameTitleBar = 0x0001;
inline constexpr std::uint32_t kFrameSystemMenu = 0x0002;
inline constexpr std::uint32_t kFrameSizeBorder = 0x0008;
inline constexpr std::uint32_t kFrameMinButton = 0x0010;
inline constexpr std::uint32_t kFrameMaxButton = 0x0020;
inline constexpr std::uint32_t kFrameTaskList = 0x0800;
inline constexpr std::uint32_t kFrameAutoIcon = 0x40000000;

inline constexpr std::uint32_t kStyleVisible = 0x80000000;  // every child kind
inline constexpr std::uint32_t kStyleDisabled = 0x40000000;

// Creates a top-level frame with a client window of the registered class; the client's
// creation message arrives before this returns. The frame is created hidden unless
// kStyleVisible is in frame_style. Returns the frame and sets *client; both empty on failure.
Handle create_frame(const char* class_name, const char* title, std::uint32_t frame_style,
                    std::uint32_t frame_flags, std::uint16_t id, Handle* client);

enum class Kind : std::uint8_t {
  frame,
  client,
  static_text,
  picture,      // text "#n" names bitmap resource n
  push_button,  // "~" marks the mnemonic character, shown underlined
  entry_field,
  text_view,    // multi-line text
  container,    // plain window that children sit on
};

// Styles of static text (low byte).
inline constexpr std::uint32_t kTextTitle = 0x01;      // one line, centred both ways
inline constexpr std::uint32_t kTextParagraph = 0x02;  // wrapped at words, top left
inline constexpr std::uint32_t kTextLabel = 0x03;      // one line, left, centred vertically
// Styles of entry fields.
inline constexpr std::uint32_t kEntryMargin = 0x0010;
inline constexpr std::uint32_t kEntryAutoScroll = 0x0020;
// Styles of text views.
inline constexpr std::uint32_t kViewReadOnly = 0x0001;
inline constexpr std::uint32_t kViewBorder = 0x0002;
inline constexpr std::uint32_t kViewVScroll = 0x0004;
inline constexpr std::uint32_t kViewHScroll = 0x0008;
inline constexpr std::uint32_t kViewWordWrap = 0x0010;

Handle create_child(Handle parent, Kind kind, std::uint32_t style, const char* text,
                    std::uint16_t id, Handle owner);
bool destroy_window(Handle window);  // with all its children
bool window_exists(Handle window);
Handle window_from_id(Handle parent, std::uint16_t id);
Handle parent_of(Handle window);
std::uint16_t id_of(Handle window);

// Returns the procedure that was installed (for a window not yet replaced, the
// default_window_proc); the replacement passes what it does not handle to it.
Procedure replace_procedure(Handle window, Procedure procedure);

// ---------------------------------------------------------------------------------------
// Window state

inline constexpr std::uint32_t kPosSize = 0x0001;
inline constexpr std::uint32_t kPosMove = 0x0002;
inline constexpr std::uint32_t kPosZOrder = 0x0004;  // with kOnTop: above its siblings
inline constexpr std::uint32_t kPosShow = 0x0008;
inline constexpr std::uint32_t kPosHide = 0x0010;
inline constexpr std::uint32_t kPosActivate = 0x0080;

// Moves, sizes, shows or hides in one request; negative sizes count as 0.
bool set_window_pos(Handle window, int x, int y, int cx, int cy, std::uint32_t flags);
bool query_window_pos(Handle window, Placement& placement);
// The window's own rectangle: (0, 0, width, height); all zero for an empty handle.
Rect query_window_rect(Handle window);
// A child that is shown but has no area (a size of 0) shows nothing: it takes no focus, no
// keys and no mnemonics, and assistive technologies do not report it as showing.
bool show_window(Handle window, bool show);
// True when the window and every parent up to its frame are shown.
bool is_window_visible(Handle window);
// Gives the keyboard focus to the window (the focus window of its frame, which gets it when
// the frame is active); false for a window that cannot take it: not showing, disabled, or
// of a kind that takes no focus (static text, pictures, containers).
bool set_focus(Handle window);
Handle query_focus();
bool enable_window(Handle window, bool enable);
bool is_window_enabled(Handle window);
bool set_window_text(Handle window, const char* text);
// Copies at most buffer_size - 1 bytes (whole characters only) and a terminating zero;
// returns the number of bytes copied.
int query_window_text(Handle window, int buffer_size, char* buffer);

enum class ColourRole : std::uint8_t { background, foreground, border };
bool set_colour(Handle window, ColourRole role, Colour colour);

// Makes the static text the label of the control: assistive technologies name the control
// by the label's text and report the label as labelling it. The label shows as before.
bool set_label_of(Handle label, Handle control);

// Requests to entry fields and text views. An entry field's limit counts characters (code
// points): text typed beyond it is refused, text set beyond it is cut.
bool entry_set_text_limit(Handle field, int limit);
bool view_set_text_limit(Handle view, int limit);
bool view_set_text_colour(Handle view, Colour colour);
bool view_reset_undo(Handle view);
// Inserts text (lines separated by CR LF or LF) at the cursor, within the text limit;
// returns the number of characters inserted.
int view_insert(Handle view, const char* text);
bool view_set_selection(Handle view, int anchor, int cursor);
int view_cursor(Handle view);

// ---------------------------------------------------------------------------------------
// Resources of the program

struct StringResource {
  std::uint16_t id;
  const char* text;  // code page 866
};
struct BinaryResource {
  std::uint16_t id;
  const unsigned char* data;  // an image file (bitmap or icon in a format the layer reads)
  std::size_t size;
};
struct ResourceSet {
  const StringResource* strings;
  std::size_t string_count;
  const BinaryResource* bitmaps;
  std::size_t bitmap_count;
  const BinaryResource* icons;
  std::size_t icon_count;
};

// Makes the set the program's resources; it must outlive every request that uses it.
void set_program_resources(const ResourceSet* resources);
// Loads string id into the buffer as UTF-8 (whole characters only, zero-terminated);
// returns the number of bytes loaded, 0 when the string is missing or empty.
int load_string(std::uint16_t id, int buffer_size, char* buffer);

using Icon = std::uint32_t;  // 0: none
Icon load_icon(std::uint16_t id);
bool set_frame_icon(Handle frame, Icon icon);

// ---------------------------------------------------------------------------------------
// Dialogue

inline constexpr std::uint32_t kBoxOk = 0x0000;
inline constexpr std::uint32_t kBoxError = 0x0040;
inline constexpr std::uint32_t kBoxMoveable = 0x4000;

// Shows a modal message box. With no display, or on a display nobody sees, the text goes
// to standard error instead, as "title: text".
void message_box(Handle parent, Handle owner, const char* text, const char* title,
                 std::uint16_t id, std::uint32_t style);
void beep(int frequency, int milliseconds);
void wait_milliseconds(int milliseconds);

// ---------------------------------------------------------------------------------------
// Painting: only inside the handling of a paint message; elsewhere begin_paint gives 0 and
// every request on 0 does nothing.

using PaintHandle = std::uintptr_t;

PaintHandle begin_paint(Handle window, Rect* update);
void end_paint(PaintHandle paint);
void set_paint_colours(PaintHandle paint, Colour foreground, Colour background);
void fill_rect(PaintHandle paint, const Rect& rect, Colour colour);

inline constexpr std::uint32_t kDrawCentre = 0x0100;
inline constexpr std::uint32_t kDrawVCentre = 0x0200;
inline constexpr std::uint32_t kDrawWordBreak = 0x4000;
inline constexpr std::uint32_t kDrawEraseRect = 0x8000;

// Draws text on one line in the rectangle. With kDrawWordBreak, a text wider than the
// rectangle is cut after the last whole word that fits. Returns the number of bytes drawn.
int draw_text(PaintHandle paint, const char* text, const Rect& rect, Colour foreground,
              Colour background, std::uint32_t flags);
// Draws a border inside the rectangle: cx pixels thick on the left and right, cy on the
// bottom and top; the interior is left as it is.
void draw_border(PaintHandle paint, const Rect& rect, int cx, int cy, Colour colour);
// Asks for the whole window to be painted again.
bool invalidate(Handle window);
// Makes the mouse pointer visible.
void show_pointer();

// Width in pixels of the text in the window's font.
int text_width(Handle window, const char* text);

// ---------------------------------------------------------------------------------------
// Help manager

using HelpInstance = std::uint32_t;  // 0: none

struct HelpInit {
  const char* title = nullptr;
  std::uint16_t help_table = 0;
  const char* library = nullptr;  // empty: no help file is opened by name
};

HelpInstance help_create(const HelpInit& init, std::uint32_t* error);
bool help_associate(HelpInstance help, Handle window);
bool help_destroy(HelpInstance help);

}  // namespace platform::win
