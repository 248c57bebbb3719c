// Inside the wizard's window system: the records behind the handles, the one record of the
// layer's process-wide state, and the widgets that stand for the window kinds. Only
// window/*.cc and the window layer's test support (testing/window_testing_*.cc) include
// this.
//
// Where things are:
//   window_layer_state.cc  the state record, geometry and text conversions
//   window_keys.cc         the toolkit's keys as key messages (scan codes, virtual keys)
//   window_routing.cc      toolkit events through the procedure chains; send; the default
//   window_queue.cc        the connection and the message queue
//   window_tree.cc         classes, creating, finding and destroying windows
//   window_properties.cc   position, size, visibility, text and colours of a window
//   window_text_views.cc   requests to entry fields and multi-line text views
//   window_paint.cc        painting
//   window_dialogue.cc     message boxes, beeps and waits
//   window_help.cc         the help manager
//   window_resources.cc    strings, bitmaps and icons of the program
//   window_access.cc       assistive technologies: the frame's role, labels of controls
#pragma once

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/window/window_refusals.h"
#include "platform/window/window_system.h"

class QPaintEvent;
class QPixmap;

namespace platform::win::detail {

// ---------------------------------------------------------------------------------------
// Records

struct WindowRecord {
  Handle handle = kNoWindow;
  Kind kind = Kind::container;
  std::uint32_t style = 0;
  std::uint16_t id = 0;
  Handle parent = kNoWindow;
  Handle owner = kNoWindow;
  Handle client = kNoWindow;  // frames: their client window
  Procedure procedure = default_window_proc;
  QPointer<QWidget> widget;
  // Top-level windows: their widget, which no parent widget owns. Child widgets belong to
  // their parent widget.
  std::unique_ptr<QWidget> top_level;
  Placement place;           // as last set, y upward in the parent
  // Children: shown as the program asked (the window system's visibility flag). The toolkit
  // shows the widget only while it is shown and has an area (apply_placement).
  bool shown = false;
  std::string text;          // buttons, static text, frames: the text as given
  int text_limit = 32;       // entry fields and text views
  bool size_redraw = false;  // clients of a class that repaints on every resize
  std::vector<Handle> children;
};

struct ClassInfo {
  Procedure procedure;
  std::uint32_t style;
};

struct HelpRecord {
  std::string title;
  std::uint16_t table = 0;
  Handle window = kNoWindow;
};

// The event whose handling is running through a procedure chain: when the chain reaches
// default_window_proc, the toolkit's own handling (native) runs for it.
struct NativeCall {
  Handle handle;
  Msg msg;
  QEvent* event;
  const std::function<bool(QEvent*)>* native;
  bool reached;
  bool result;
  NativeCall* outer;
};

// One painting between begin_paint and end_paint; its address is the paint handle.
struct PaintState {
  QPainter painter;
  QWidget* widget = nullptr;
  int height = 0;
  Colour foreground = kBlack;
  Colour background = kPaleGrey;
};

// The keyboard as the key messages report it (window_keys.cc).
struct KeyboardState {
  int lone_candidate = 0;       // the key pressed last, while no other came between
  std::map<int, bool> toggle;   // keys whose toggle flips on every press
  // A press already translated for its shortcut test, waiting for the press itself.
  struct PendingPress {
    bool valid = false;
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    KeyInfo info;
  } pending_press;
  // The last event translated, so that the parents to which the toolkit hands the same event
  // on get the same message. The toolkit reuses the storage of its events, so an event counts
  // as the same only when it is handed on (not spontaneous) and nothing about it differs.
  struct KeyIdentity {
    const QEvent* event = nullptr;
    QEvent::Type type = QEvent::None;
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    quint64 timestamp = 0;
    bool operator==(const KeyIdentity&) const = default;
  } last_key;
  KeyInfo last_key_info;
  // What the agreement view's chain decided for a key at its shortcut test.
  struct ViewKeyMemo {
    const QWidget* view = nullptr;
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    bool drop = false;
  } view_memo;
};


// ---------------------------------------------------------------------------------------
// The layer's process-wide state, all of it, in one record (window_layer_state.cc).

struct WindowLayer {
  WindowLayer() = default;
  ~WindowLayer();
  WindowLayer(const WindowLayer&) = delete;
  WindowLayer& operator=(const WindowLayer&) = delete;

  // The connection: the toolkit's application object, and the arguments it keeps.
  std::unique_ptr<QApplication> app;
  bool offscreen_requested = false;
  int argc = 1;
  char program_name[8] = "qlsreg2";
  char* argv[2] = {program_name, nullptr};

  // The message queue.
  bool queue_live = false;
  std::deque<QueueMessage> queue;

  // Windows and classes; handles are never reused.
  Handle next_handle = 16;
  std::unordered_map<Handle, std::unique_ptr<WindowRecord>> windows;
  std::unordered_map<const QObject*, Handle> by_widget;
  std::map<std::string, ClassInfo> classes;

  // Routing and the keyboard.
  NativeCall* native = nullptr;
  KeyboardState keys;

  // Painting: the paintings begun, and the widget whose paint event is being handled with
  // the region to paint.
  std::vector<std::unique_ptr<PaintState>> paints;
  QWidget* paint_widget = nullptr;
  QRect paint_rect;

  // Help instances.
  std::map<HelpInstance, HelpRecord> help;
  HelpInstance next_help = 1;

  // The program's resources; icon n is icons[n - 1].
  const ResourceSet* resources = nullptr;
  std::vector<QIcon> icons;

  // The requests that the layer is told to refuse (window_refusals.h); empty: none.
  std::array<RefusalCheck, static_cast<std::size_t>(Refusable::count)> refusals{};
};

WindowLayer& layer();

// The id of every frame's client window.
inline constexpr std::uint16_t kClientId = 0x8000;

// ---------------------------------------------------------------------------------------
// Inside the layer

WindowRecord* find(Handle window);
WindowRecord* find_widget(const QObject* widget);
QWidget* widget_of(Handle window);

// True when the entry for the request refuses it.
bool refused(Refusable request);
bool queue_empty();
bool offscreen_display();

// Runs the window's procedure chain for a toolkit event. Returns false when the event has no
// message of its own; otherwise sets *result to what the toolkit's event handler returns.
// native runs the toolkit's own handling and is called when the chain reaches the default.
bool route_event(Handle window, QEvent* event, const std::function<bool(QEvent*)>& native,
                 bool* result);
// Sends msg through the chain for event; *result as route_event gives it.
Answer run_chain(Handle window, Msg msg, Param p1, Param p2, QEvent* event,
                 const std::function<bool(QEvent*)>& native, bool* result);

// The key message of a toolkit key event (window_keys.cc).
KeyInfo key_message_of(const QKeyEvent* event);

// Places a child's widget from its record, with the parent's current height, and shows it
// in the toolkit only while it is shown and has an area: a window of no area cannot be
// seen, so it takes no focus, keys or mnemonics, and assistive technologies do not report it
// as showing. The client of a frame always fills it.
void apply_placement(WindowRecord& record);
// Keeps a frame on its screen: never larger than the screen's free area, and placed so that
// all of it, title bar and bottom edge, lies on the screen.
void fit_on_screen(WindowRecord& frame);
// Keeps a frame at least as large as its procedure's tracking information asks.
void enforce_minimum(WindowRecord& frame);

// Painting (window_paint.cc): the erase-background message of a client's paint event, and
// the painting that a paint handle names (nullptr for none).
void erase_for_paint(WindowRecord& record, const QPaintEvent* event);
PaintState* paint_state(PaintHandle paint);

// Conversions between the layer's geometry (y upward) and the toolkit's (y downward).
QColor to_qcolor(Colour c);
QRect to_qrect(const Rect& r, int height);
Rect to_rect(const QRect& q, int height);
int screen_height();

// Text.
std::string utf8_of(const QString& s);
// Copies at most buffer_size - 1 bytes of UTF-8 (whole characters) and a zero.
int copy_whole_characters(const std::string& text, int buffer_size, char* buffer);
QString decode_cp866(const char* text);
QString button_label(const std::string& text);  // "~" marks the mnemonic
// The text that a static text shows: as given, or with every "&" doubled once it labels a
// control (the toolkit then takes a single "&" for a mnemonic).
QString static_text_label(const QWidget* label, const std::string& text);

// Entry fields count their limit in characters (code points), not in the toolkit's UTF-16
// units: a field of 80 takes 80 characters of any plane. Cuts the text to the limit.
void set_entry_limit(QWidget* field, int limit);
QString cut_to_characters(const QString& text, int limit);

// Assistive technologies (window_access.cc): the frame is reported as a frame window.
void install_access_factory();

// Resources (window_resources.cc).
bool load_bitmap(std::uint16_t id, QPixmap* pixmap);
void release_icons();  // before the toolkit goes

// ---------------------------------------------------------------------------------------
// Widgets that stand for the window kinds: every event goes to route_event first.

template <class Base>
class Hosted : public Base {
 public:
  using Base::Base;
  Handle handle = kNoWindow;

 protected:
  bool event(QEvent* e) override {
    bool result = false;
    if (handle != kNoWindow &&
        route_event(handle, e, [this](QEvent* ev) { return Base::event(ev); }, &result)) {
      return result;
    }
    return Base::event(e);
  }
};

// The text view: mouse events arrive at its viewport, so they are routed from there.
class HostedView : public Hosted<QPlainTextEdit> {
 public:
  using Hosted<QPlainTextEdit>::Hosted;

 protected:
  bool viewportEvent(QEvent* e) override;
};

// The frame: a top-level widget whose client fills it. Closing it posts quit and leaves the
// window in place until it is destroyed.
class FrameWidget : public QWidget {
 public:
  explicit FrameWidget(Qt::WindowFlags flags) : QWidget(nullptr, flags) {}
  Handle handle = kNoWindow;

 protected:
  bool event(QEvent* e) override;
};

}  // namespace platform::win::detail
