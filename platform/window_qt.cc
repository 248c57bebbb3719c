// The wizard's window system on Qt 6 Widgets: handles, procedures, the message queue, the
// connection, window state and painting.
//
// Every window is a record (window_internal.h) with a widget of its kind. Toolkit events
// reach the widget's event handler, which hands them to route_event: the event becomes a
// message, the message goes through the window's chain of procedures, and only when the
// chain reaches default_window_proc does the toolkit's own handling of the event run. A
// procedure that handles the message itself therefore keeps the event from the toolkit
// (and, for keys and mouse buttons, from the parents that would see it next).
//
// The queue of posted messages is ours; get_message lets the toolkit handle its own events
// while the queue is empty.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>

#include <QCursor>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>

#include "platform/window_internal.h"

namespace platform::win {

using detail::WindowRecord;

namespace {

// ---------------------------------------------------------------------------------------
// Process-wide state of the layer

QApplication* g_app = nullptr;
// Set by connect from QT_QPA_PLATFORM. When it is true the offscreen platform counts as a display;
// when false, ending up on that platform means the connection failed.
bool g_offscreen_requested = false;
// True from create_queue until destroy_queue or disconnect. While it is false, post returns false,
// post_quit does nothing and get_message returns false instead of waiting.
bool g_queue_live = false;
std::deque<QueueMessage> g_queue;
// Handles only count up and are not handed out again, so a handle kept after its window is
// destroyed finds no record rather than a newer window.
Handle g_next_handle = 16;
// Owns the records. Each record is its own allocation, so a WindowRecord reference stays good
// while further windows are added and ends when destroy_window erases the entry.
std::unordered_map<Handle, std::unique_ptr<WindowRecord>> g_windows;
// The way back from a widget to its handle. destroy_window must erase the entry together with the
// record, because a later widget could be allocated at the same address.
std::unordered_map<const QObject*, Handle> g_by_widget;
// One switch per FailPoint. failing only reads it, so a switch stays on until fail_next turns it
// off again.
std::array<bool, static_cast<std::size_t>(FailPoint::count)> g_fail{};

// create_frame copies the procedure into the client's record, so registering a class name again
// affects only frames created afterwards.
struct ClassInfo {
  Procedure procedure;
  std::uint32_t style;
};
std::map<std::string, ClassInfo> g_classes;

struct HelpRecord {
  std::string title;
  std::uint16_t table = 0;
  Handle window = kNoWindow;
};
std::map<HelpInstance, HelpRecord> g_help;
HelpInstance g_next_help = 1;

// The event whose handling is running through a procedure chain.
struct NativeCall {
  Handle handle;
  Msg msg;
  QEvent* event;
  const std::function<bool(QEvent*)>* native;
  // Set by default_window_proc just before it runs the toolkit's handling, which limits that
  // handling to one run per event. Still false after the chain returns, it means a procedure kept
  // the event for itself.
  bool reached;
  bool result;
  // The call that was running when this one began. Handling one event can raise another, so the
  // calls form a stack linked through locals, and each must put its outer call back before it
  // returns.
  NativeCall* outer;
};
// The innermost running call, or null when no toolkit event is passing through a chain.
// default_window_proc compares each message with this one only.
NativeCall* g_native = nullptr;

// The widget whose paint event is being handled, and the region to paint.
struct PaintState {
  QPainter painter;
  QWidget* widget = nullptr;
  // Height of the widget when painting began; the drawing functions use it to turn upward y
  // coordinates into the toolkit's downward ones.
  int height = 0;
  Colour foreground = kBlack;
  Colour background = kPaleGrey;
};
// The open paint states. A PaintHandle is the address of one of them, and paint_state looks the
// address up here before use, so an ended or unknown handle yields null without being
// dereferenced.
std::vector<PaintState*> g_paints;
constexpr std::uint16_t kClientId = 0x8000;  // the id of every frame's client window
// Set by route_event only while a paint event is handled. begin_paint accepts no other widget, and
// g_paint_rect is the region it reports.
QWidget* g_paint_widget = nullptr;
QRect g_paint_rect;

// QApplication keeps references to argc and argv for as long as it lives, so they need static
// storage rather than locals of connect.
int argc_storage = 1;
char program_name[] = "qlsreg2";
char* argv_storage[] = {program_name, nullptr};

// A Colour holds red, green and blue in its low 24 bits; the top byte is forced to 0xFF to make it
// opaque. 0x00336699 becomes 0xFF336699.
QColor to_qcolor(Colour c) { return QColor(static_cast<QRgb>(0xFF000000u | c)); }

// Turns a rectangle with y upward into the toolkit's, with y downward from the top. With height
// 100, left 10, bottom 20, right 50, top 40 becomes x 10, y 60, width 40, height 20. An empty or
// inverted rectangle gives an empty QRect.
QRect to_qrect(const Rect& r, int height) {
  if (r.right <= r.left || r.top <= r.bottom) return QRect();
  return QRect(r.left, height - r.top, r.right - r.left, r.top - r.bottom);
}

// The inverse of to_qrect: x 10, y 60, width 40, height 20 in a height of 100 gives bottom 20 and
// top 40. The edges are computed from top plus height because QRect::bottom() is one less than the
// true edge.
Rect to_rect(const QRect& q, int height) {
  if (q.isEmpty()) return Rect{};
  return Rect{q.left(), height - (q.top() + q.height()), q.left() + q.width(), height - q.top()};
}

int screen_height() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().height() : 0;
}

// ---------------------------------------------------------------------------------------
// Keys: the toolkit's key codes become scan codes and virtual keys of the host's keyboard.

struct KeyRow {
  int qt_key;
  std::uint8_t scan;
  std::uint16_t vkey;  // kVkNone for character keys
};

// Scan codes of the standard PC keyboard layout.
constexpr KeyRow KEY_TABLE[] = {
    //  toolkit key       scan  virtual key
    {Qt::Key_Escape, 0x01, kVkEsc},       {Qt::Key_1, 0x02, kVkNone},
    {Qt::Key_2, 0x03, kVkNone},           {Qt::Key_3, 0x04, kVkNone},
    {Qt::Key_4, 0x05, kVkNone},           {Qt::Key_5, 0x06, kVkNone},
    {Qt::Key_6, 0x07, kVkNone},           {Qt::Key_7, 0x08, kVkNone},
    {Qt::Key_8, 0x09, kVkNone},           {Qt::Key_9, 0x0A, kVkNone},
    {Qt::Key_0, 0x0B, kVkNone},           {Qt::Key_Minus, 0x0C, kVkNone},
    {Qt::Key_Equal, 0x0D, kVkNone},       {Qt::Key_Backspace, 0x0E, kVkBackspace},
    {Qt::Key_Tab, 0x0F, kVkTab},          {Qt::Key_Q, 0x10, kVkNone},
    {Qt::Key_W, 0x11, kVkNone},           {Qt::Key_E, 0x12, kVkNone},
    {Qt::Key_R, 0x13, kVkNone},           {Qt::Key_T, 0x14, kVkNone},
    {Qt::Key_Y, 0x15, kVkNone},           {Qt::Key_U, 0x16, kVkNone},
    {Qt::Key_I, 0x17, kVkNone},           {Qt::Key_O, 0x18, kVkNone},
    {Qt::Key_P, 0x19, kVkNone},           {Qt::Key_BracketLeft, 0x1A, kVkNone},
    {Qt::Key_BracketRight, 0x1B, kVkNone}, {Qt::Key_Return, 0x1C, kVkNewLine},
    {Qt::Key_Control, 0x1D, kVkCtrl},     {Qt::Key_A, 0x1E, kVkNone},
    {Qt::Key_S, 0x1F, kVkNone},           {Qt::Key_D, 0x20, kVkNone},
    {Qt::Key_F, 0x21, kVkNone},           {Qt::Key_G, 0x22, kVkNone},
    {Qt::Key_H, 0x23, kVkNone},           {Qt::Key_J, 0x24, kVkNone},
    {Qt::Key_K, 0x25, kVkNone},           {Qt::Key_L, 0x26, kVkNone},
    {Qt::Key_Semicolon, 0x27, kVkNone},   {Qt::Key_Apostrophe, 0x28, kVkNone},
    {Qt::Key_QuoteLeft, 0x29, kVkNone},   {Qt::Key_Shift, 0x2A, kVkShift},
    {Qt::Key_Backslash, 0x2B, kVkNone},   {Qt::Key_Z, 0x2C, kVkNone},
    {Qt::Key_X, 0x2D, kVkNone},           {Qt::Key_C, 0x2E, kVkNone},
    {Qt::Key_V, 0x2F, kVkNone},           {Qt::Key_B, 0x30, kVkNone},
    {Qt::Key_N, 0x31, kVkNone},           {Qt::Key_M, 0x32, kVkNone},
    {Qt::Key_Comma, 0x33, kVkNone},       {Qt::Key_Period, 0x34, kVkNone},
    {Qt::Key_Slash, 0x35, kVkNone},       {Qt::Key_Alt, 0x38, kVkAlt},
    {Qt::Key_Space, 0x39, kVkSpace},      {Qt::Key_F1, 0x3B, kVkF1},
    {Qt::Key_F2, 0x3C, kVkF2},            {Qt::Key_F3, 0x3D, kVkF3},
    {Qt::Key_F4, 0x3E, kVkF4},            {Qt::Key_F5, 0x3F, kVkF5},
    {Qt::Key_F6, 0x40, kVkF6},            {Qt::Key_F7, 0x41, kVkF7},
    {Qt::Key_F8, 0x42, kVkF8},            {Qt::Key_F9, 0x43, kVkF9},
    {Qt::Key_F10, 0x44, kVkF10},          {Qt::Key_Home, 0x47, kVkHome},
    {Qt::Key_Up, 0x48, kVkUp},            {Qt::Key_PageUp, 0x49, kVkPageUp},
    {Qt::Key_Left, 0x4B, kVkLeft},        {Qt::Key_Right, 0x4D, kVkRight},
    {Qt::Key_End, 0x4F, kVkEnd},          {Qt::Key_Down, 0x50, kVkDown},
    {Qt::Key_PageDown, 0x51, kVkPageDown}, {Qt::Key_Insert, 0x52, kVkInsert},
    {Qt::Key_Delete, 0x53, kVkDelete},    {Qt::Key_F11, 0x57, kVkF11},
    {Qt::Key_F12, 0x58, kVkF12},          {Qt::Key_Enter, 0x5A, kVkEnter},
};

// Returns null for a key that is not in the table; translate_key then leaves out the scan code and
// its flag and relies on the key's text.
const KeyRow* key_row(int qt_key) {
  for (const KeyRow& row : KEY_TABLE) {
    if (row.qt_key == qt_key) return &row;
  }
  return nullptr;
}

// State of the keyboard as the key messages report it.
int g_lone_candidate = 0;
// Flips on every first press of a key, not on auto-repeat, and is keyed by the toolkit's key code.
// A key not seen before starts as off, so its first press reports on and its second reports off.
std::map<int, bool> g_toggle;
// A press already translated for its shortcut test, waiting for the press itself.
struct PendingPress {
  bool valid = false;
  int key = 0;
  Qt::KeyboardModifiers modifiers;
  KeyInfo info;
};
// The toolkit tests a press for shortcuts before delivering it. Translating the same press twice
// would flip its toggle state back, so the first result is kept here for the second event.
PendingPress g_pending_press;
// The last event translated, so that the parents to which the toolkit hands the same event
// on get the same message. The toolkit reuses the storage of its events, so an event counts
// as the same only when it is handed on (not spontaneous) and nothing about it differs.
struct KeyIdentity {
  // Compared as an address only and never dereferenced, since the event may be long gone.
  const QEvent* event = nullptr;
  QEvent::Type type = QEvent::None;
  int key = 0;
  Qt::KeyboardModifiers modifiers;
  quint64 timestamp = 0;
  bool operator==(const KeyIdentity&) const = default;
};
KeyIdentity g_last_key;
KeyInfo g_last_key_info;

// Builds the key message and also updates g_lone_candidate and g_toggle, so it must run once per
// physical press or release. Go through key_message_of, which keeps that rule, rather than calling
// it directly.
KeyInfo translate_key(const QKeyEvent* e, bool press) {
  KeyInfo k;
  const KeyRow* row = key_row(e->key());
  if (row) {
    k.scan = row->scan;
    k.flags |= kKeyScanCode;
  }
  const Qt::KeyboardModifiers mods = e->modifiers();
  if (mods & Qt::ShiftModifier) k.flags |= kKeyShift;
  if (mods & Qt::ControlModifier) k.flags |= kKeyCtrl;
  if (mods & Qt::AltModifier) k.flags |= kKeyAlt;
  // Clamped to 1 to 255 to fit the byte: a count of 0 is sent as 1 and 300 as 255.
  k.repeat = static_cast<std::uint8_t>(e->count() < 1 ? 1 : (e->count() > 255 ? 255 : e->count()));
  const QString text = e->text();
  const bool combination = (mods & (Qt::ControlModifier | Qt::AltModifier)) != 0;
  if (row && row->vkey != kVkNone) {
    k.flags |= kKeyVirtual;
    k.vkey = row->vkey;
    // Without a printable character the scan code goes into the high byte: F1, scan 0x3B, gives
    // 0x3B00. Space has printable text, so it becomes 0x20 with kKeyChar set. Return's text is a
    // control character below 0x20, so it keeps 0x1C00.
    k.character = static_cast<std::uint16_t>(row->scan << 8);
    if (!combination && !text.isEmpty() && text.at(0).unicode() >= 0x20) {
      k.flags |= kKeyChar;
      k.character = text.at(0).unicode();
    }
  } else if (combination && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) {
    // With Ctrl held the toolkit's text is a control character, so the letter is derived from the
    // key code: Ctrl+C gives 'a' + 2, which is 'c'. kKeyChar stays off, which tells a combination
    // from typed text.
    const char base = (mods & Qt::ShiftModifier) ? 'A' : 'a';
    k.character = static_cast<std::uint16_t>(base + (e->key() - Qt::Key_A));
  } else if (!text.isEmpty()) {
    k.flags |= kKeyChar;
    k.character = text.at(0).unicode();
  }
  if (press) {
    if (e->isAutoRepeat()) {
      k.flags |= kKeyPrevDown;
    } else {
      // The latest key pressed is the candidate for a lone press. Alt down then Alt up is lone;
      // with Alt down, F4 down, F4 up, Alt up, the F4 release is lone but the Alt release is not,
      // because F4 replaced Alt and its release cleared the candidate.
      g_lone_candidate = e->key();
      g_toggle[e->key()] = !g_toggle[e->key()];
    }
  } else {
    k.flags |= kKeyUp;
    if (g_lone_candidate == e->key()) k.flags |= kKeyLone;
    g_lone_candidate = 0;
  }
  if (g_toggle[e->key()]) k.flags |= kKeyToggle;
  return k;
}

// Gives every event of one key action the same KeyInfo while translate_key runs once. A shortcut
// test translates and stores, the press that follows takes the stored result, and a release is
// translated on its own.
KeyInfo key_message_of(const QKeyEvent* e) {
  const KeyIdentity identity{e, e->type(), e->key(), e->modifiers(), e->timestamp()};
  // The same event handed on to a parent. Translating it again would flip the toggle once per
  // parent and lose the lone state that the first release already cleared.
  if (!e->spontaneous() && identity == g_last_key) return g_last_key_info;
  KeyInfo k;
  if (e->type() == QEvent::ShortcutOverride) {
    k = translate_key(e, true);
    g_pending_press = PendingPress{true, e->key(), e->modifiers(), k};
  } else if (e->type() == QEvent::KeyPress) {
    if (g_pending_press.valid && g_pending_press.key == e->key() &&
        g_pending_press.modifiers == e->modifiers()) {
      k = g_pending_press.info;
    } else {
      k = translate_key(e, true);
    }
    // Cleared even when it did not match, so that a stale shortcut test cannot supply the data for
    // a later press.
    g_pending_press.valid = false;
  } else {
    k = translate_key(e, false);
  }
  g_last_key = identity;
  g_last_key_info = k;
  return k;
}

// What the agreement view's chain decided for a key at its shortcut test.
struct ViewKeyMemo {
  const QWidget* view = nullptr;
  int key = 0;
  Qt::KeyboardModifiers modifiers;
  // True when the chain handled the key without reaching the default, in which case the key press
  // that follows must not reach the widget either.
  bool drop = false;
};
ViewKeyMemo g_view_memo;

// The event must be a mouse event, since it is cast before its type is checked. Presses, releases
// and double clicks of buttons other than left and right return false, which leaves them to the
// toolkit; a move needs no button.
bool mouse_message(const QEvent* e, Msg* msg) {
  const auto* me = static_cast<const QMouseEvent*>(e);
  const bool first = me->button() == Qt::LeftButton;
  const bool second = me->button() == Qt::RightButton;
  switch (e->type()) {
    case QEvent::MouseMove:
      *msg = Msg::mouse_move;
      return true;
    case QEvent::MouseButtonPress:
      if (first) *msg = Msg::button1_down;
      else if (second) *msg = Msg::button2_down;
      else return false;
      return true;
    case QEvent::MouseButtonRelease:
      if (first) *msg = Msg::button1_up;
      else if (second) *msg = Msg::button2_up;
      else return false;
      return true;
    case QEvent::MouseButtonDblClick:
      if (first) *msg = Msg::button1_dblclk;
      else if (second) *msg = Msg::button2_dblclk;
      else return false;
      return true;
    default:
      return false;
  }
}

// Sends the message with a NativeCall in place, so that default_window_proc can recognise it and
// run native. native is held by pointer and must outlive the call. *result is the toolkit's own
// result if the default was reached, otherwise true.
Answer run_chain(Handle window, Msg msg, Param p1, Param p2, QEvent* e,
                 const std::function<bool(QEvent*)>& native, bool* result) {
  NativeCall call{window, msg, e, &native, false, false, g_native};
  g_native = &call;
  const Answer answer = send(window, msg, p1, p2);
  g_native = call.outer;
  if (call.reached) {
    *result = call.result;
  } else {
    // A procedure kept the event. Marking it accepted stops the toolkit from offering it to the
    // parent widget.
    e->accept();
    *result = true;
  }
  return answer;
}

// Asks the frame's chain for its smallest size and applies it to the widget. An answer of 0 leaves
// the present minimum alone; default_window_proc answers 1 with a minimum of 0 by 0, which is no
// limit.
void enforce_minimum(WindowRecord& frame) {
  QWidget* w = frame.widget;
  if (!w) return;
  TrackInfo info;
  if (send(frame.handle, Msg::query_track_info, 0, reinterpret_cast<Param>(&info)) == 0) return;
  const QSize minimum(info.min_cx > 0 ? info.min_cx : 0, info.min_cy > 0 ? info.min_cy : 0);
  if (w->minimumSize() != minimum) w->setMinimumSize(minimum);
  if (w->width() < minimum.width() || w->height() < minimum.height()) {
    // The resize is queued because this runs while the frame is still handling a resize or show
    // event. The guard covers a widget destroyed before the queued call runs. Only the short side
    // grows: 300 by 500 with a minimum of 400 by 200 becomes 400 by 500.
    QPointer<QWidget> guard = w;
    QMetaObject::invokeMethod(
        w,
        [guard, minimum] {
          if (guard) guard->resize(guard->size().expandedTo(minimum));
        },
        Qt::QueuedConnection);
  }
}

// Gives the client's chain a chance to draw its background before the paint message. The paint
// handle travels in the first parameter and the region in the second. The painter must be closed
// again before the paint message, as a widget can have only one active painter and begin_paint
// opens its own.
void erase_for_paint(WindowRecord& r, const QPaintEvent* pe) {
  QWidget* w = r.widget;
  auto* state = new PaintState;
  state->widget = w;
  state->height = w->height();
  g_paints.push_back(state);
  state->painter.begin(w);
  Rect update = to_rect(pe->rect(), w->height());
  const Answer erase = send(r.handle, Msg::erase_background,
                            static_cast<Param>(reinterpret_cast<std::uintptr_t>(state)),
                            reinterpret_cast<Param>(&update));
  // A nonzero answer asks for a fill with the window's background colour. default_window_proc
  // answers 0, so a client that passes the message on gets no fill here.
  if (erase != 0 && w) state->painter.fillRect(pe->rect(), w->palette().color(QPalette::Window));
  end_paint(reinterpret_cast<PaintHandle>(state));
}

// The frame: a top-level widget whose client fills it. Closing it posts quit and leaves the
// window in place until it is destroyed.
class FrameWidget : public QWidget {
 public:
  explicit FrameWidget(Qt::WindowFlags flags) : QWidget(nullptr, flags) {}
  Handle handle = kNoWindow;

 protected:
  bool event(QEvent* e) override {
    bool result = false;
    WindowRecord* r = detail::find(handle);
    if (!r) return QWidget::event(e);
    if (e->type() == QEvent::Close) {
      // Runs only if the chain reaches the default, so a frame procedure that handles close itself
      // holds back the quit message.
      const std::function<bool(QEvent*)> native = [](QEvent* ev) {
        ev->ignore();
        post_quit();
        return true;
      };
      run_chain(handle, Msg::close, 0, 0, e, native, &result);
      // run_chain accepts the event when a procedure handles it, and an accepted close would make
      // the toolkit hide the frame, so it is refused again here.
      e->ignore();
      return true;
    }
    if (e->type() == QEvent::Resize) {
      // The client's record must get the new size before route_event runs, because that places
      // every child from its record and would otherwise give the client its old size again.
      if (WindowRecord* client = detail::find(r->client)) {
        client->place = Placement{0, 0, width(), height()};
        detail::apply_placement(*client);
      }
    }
    const bool routed = detail::route_event(
        handle, e, [this](QEvent* ev) { return QWidget::event(ev); }, &result);
    // The minimum is asked for again after each resize and show, so a procedure may answer
    // differently over time and is heard at these points.
    if (e->type() == QEvent::Resize || e->type() == QEvent::Show) {
      if (WindowRecord* again = detail::find(handle)) enforce_minimum(*again);
    }
    return routed ? result : QWidget::event(e);
  }
};

// Appends the window and everything below it, parents before their children. destroy_window relies
// on this list to notify and remove the whole tree.
void collect(Handle window, std::vector<Handle>& out) {
  WindowRecord* r = detail::find(window);
  if (!r) return;
  out.push_back(window);
  for (Handle child : r->children) collect(child, out);
}

std::string utf8_of(const QString& s) {
  const QByteArray bytes = s.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Copies as much as fits with the terminator, without splitting a UTF-8 character, and returns the
// bytes copied without the terminator. For "aé", bytes 61 C3 A9, and a buffer of 3, n starts at 2,
// where A9 is a continuation byte, so it steps back to 1 and only "a" is copied.
int copy_whole_characters(const std::string& text, int buffer_size, char* buffer) {
  if (!buffer || buffer_size <= 0) return 0;
  std::size_t n = text.size();
  if (n > static_cast<std::size_t>(buffer_size - 1)) {
    n = static_cast<std::size_t>(buffer_size - 1);
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

PaintState* paint_state(PaintHandle paint) {
  for (PaintState* s : g_paints) {
    if (reinterpret_cast<PaintHandle>(s) == paint) return s;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Records and routing

namespace detail {

// The pointer is good only until the window is destroyed. Any send can run a procedure that
// destroys windows, so code that needs a record after a send should find it again by handle.
WindowRecord* find(Handle window) {
  if (window == kNoWindow) return nullptr;
  auto it = g_windows.find(window);
  if (it == g_windows.end()) return nullptr;
  return it->second.get();
}

WindowRecord* find_widget(const QObject* widget) {
  auto it = g_by_widget.find(widget);
  return it == g_by_widget.end() ? nullptr : find(it->second);
}

// Null both for an unknown handle and for a record whose widget the toolkit has already deleted,
// as the record's QPointer clears itself.
QWidget* widget_of(Handle window) {
  WindowRecord* r = find(window);
  return r ? r->widget.data() : nullptr;
}

bool failing(FailPoint point) { return g_fail[static_cast<std::size_t>(point)]; }

bool queue_empty() { return g_queue.empty(); }

bool offscreen_display() {
  return g_app && QGuiApplication::platformName() == QLatin1String("offscreen");
}

// Turns the recorded place, y upward from the parent's bottom edge, into widget geometry. With a
// parent 200 high, y 10 and cy 30 put the widget's top at 200 - 10 - 30 = 160. The result depends
// on the parent's height, so it must be run again when that changes.
void apply_placement(WindowRecord& r) {
  QWidget* w = r.widget;
  if (!w) return;
  if (r.kind == Kind::frame) {
    // Resized before moved, because the position is worked out from the height of the frame with
    // its decoration, which follows the new size.
    w->resize(r.place.cx, r.place.cy);
    w->move(r.place.x, screen_height() - r.place.y - w->frameGeometry().height());
    return;
  }
  QWidget* parent = w->parentWidget();
  const int parent_height = parent ? parent->height() : 0;
  w->setGeometry(r.place.x, parent_height - r.place.y - r.place.cy, r.place.cx, r.place.cy);
}

bool route_event(Handle window, QEvent* e, const std::function<bool(QEvent*)>& native,
                 bool* result) {
  WindowRecord* r = find(window);
  if (!r || !r->widget) return false;
  QWidget* w = r->widget;
  Msg msg = Msg::paint;
  Param p1 = 0;
  Param p2 = 0;
  switch (e->type()) {
    case QEvent::Resize: {
      const auto* re = static_cast<QResizeEvent*>(e);
      // Children keep their distance from the bottom edge, so a new height moves them: with y 10
      // and cy 30, growing from 200 to 250 moves the top from 160 to 210. They are placed before
      // the size message, so the procedure finds them in their new positions.
      for (Handle child : r->children) {
        if (WindowRecord* c = find(child)) apply_placement(*c);
      }
      // The first resize of a widget carries an invalid old size, which is reported as 0 by 0.
      const QSize old = re->oldSize().isValid() ? re->oldSize() : QSize(0, 0);
      msg = Msg::size;
      p1 = make_param(old.width(), old.height());
      p2 = make_param(re->size().width(), re->size().height());
      break;
    }
    case QEvent::Paint: {
      const auto* pe = static_cast<QPaintEvent*>(e);
      // Kept on the stack and put back afterwards, so a paint event handled within this one does
      // not lose the outer widget and region.
      QWidget* outer_widget = g_paint_widget;
      const QRect outer_rect = g_paint_rect;
      g_paint_widget = w;
      g_paint_rect = pe->rect();
      if (r->kind == Kind::client) erase_for_paint(*r, pe);
      run_chain(window, Msg::paint, 0, 0, e, native, result);
      g_paint_widget = outer_widget;
      g_paint_rect = outer_rect;
      return true;
    }
    case QEvent::ShortcutOverride: {
      // Other kinds leave the shortcut test to the toolkit and see the key when the press itself
      // arrives. The text view must decide here, because a window shortcut could take the key
      // before any press is delivered.
      if (r->kind != Kind::text_view) return false;
      auto* ke = static_cast<QKeyEvent*>(e);
      const KeyInfo k = key_message_of(ke);
      // The same steps as run_chain, written out because call.reached is needed afterwards for the
      // memo.
      NativeCall call{window, Msg::key, e, &native, false, false, g_native};
      g_native = &call;
      send(window, Msg::key, key_param1(k), key_param2(k));
      g_native = call.outer;
      // Carries the chain's decision over to the key press that follows, so the procedures see one
      // message for one press and not two.
      g_view_memo = ViewKeyMemo{w, ke->key(), ke->modifiers(), !call.reached};
      if (call.reached) {
        *result = call.result;
      } else {
        e->accept();  // the view claims the key, so no window shortcut takes it
        *result = true;
      }
      return true;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* ke = static_cast<QKeyEvent*>(e);
      if (e->type() == QEvent::KeyPress && r->kind == Kind::text_view && g_view_memo.view == w &&
          g_view_memo.key == ke->key() && g_view_memo.modifiers == ke->modifiers()) {
        // Already decided when the press was tested for shortcuts.
        const bool drop = g_view_memo.drop;
        // Used once and cleared, so the next press is decided anew. The pending press is dropped
        // with it, since key_message_of, which would have consumed it, is not called on this path.
        g_view_memo = ViewKeyMemo{};
        g_pending_press.valid = false;
        if (drop) {
          e->accept();
          *result = true;
        } else {
          *result = native(e);
        }
        return true;
      }
      const KeyInfo k = key_message_of(ke);
      msg = Msg::key;
      p1 = key_param1(k);
      p2 = key_param2(k);
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
      if (!mouse_message(e, &msg)) return false;
      const auto* me = static_cast<QMouseEvent*>(e);
      const QPoint at = me->position().toPoint();
      // Turns the pixel row to count upward from 0: in a widget 100 high, row 0 at the top becomes
      // 99 and row 99 becomes 0. The extra 1 is there because this is a pixel and not an edge,
      // unlike the rectangles in to_rect.
      p1 = make_param(at.x(), w->height() - 1 - at.y());
      break;
    }
    default:
      return false;
  }
  run_chain(window, msg, p1, p2, e, native, result);
  return true;
}

// Hands route_event the viewport's own handler as the native step, not the widget's event handler,
// so the default leads to normal text selection. Events that have no message, such as a middle
// button press, fall through to the same handler.
bool HostedView::viewportEvent(QEvent* e) {
  bool result = false;
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
      if (handle != kNoWindow &&
          route_event(handle, e, [this](QEvent* ev) { return QPlainTextEdit::viewportEvent(ev); },
                      &result)) {
        return result;
      }
      break;
    default:
      break;
  }
  return QPlainTextEdit::viewportEvent(e);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------
// Procedures and messages

Answer default_window_proc(Handle window, Msg msg, Param /*p1*/, Param p2) {
  // Matches only the message that stands for the running toolkit event. The same message sent by
  // hand to another window, or arriving a second time, falls through to the plain answers below.
  if (g_native && g_native->handle == window && g_native->msg == msg && !g_native->reached) {
    // Set before the toolkit's handling runs, so a nested send of the same message from inside it
    // cannot start that handling again.
    g_native->reached = true;
    g_native->result = (*g_native->native)(g_native->event);
    return g_native->result ? 1 : 0;
  }
  WindowRecord* r = detail::find(window);
  switch (msg) {
    // Reports no lower limit and returns 1 to say that the structure was filled in;
    // enforce_minimum treats 0 as no answer.
    case Msg::query_track_info: {
      auto* info = reinterpret_cast<TrackInfo*>(p2);
      if (!info) return 0;
      info->min_cx = 0;
      info->min_cy = 0;
      info->max_cx = 32767;
      info->max_cy = 32767;
      return 1;
    }
    // Reached by a close message that was sent or posted without a toolkit event behind it; for a
    // frame it has the same effect as closing it from the title bar.
    case Msg::close:
      if (r && r->kind == Kind::frame) post_quit();
      return 0;
    default:
      return 0;
  }
}

// Calls the procedure at once and returns its answer. A window that no longer exists answers 0,
// which a caller cannot tell from a procedure that returned 0.
Answer send(Handle window, Msg msg, Param p1, Param p2) {
  WindowRecord* r = detail::find(window);
  if (!r || !r->procedure) return 0;
  return r->procedure(window, msg, p1, p2);
}

// Queues the message for a later get_message and wakes the event dispatcher in case get_message is
// waiting in it. The window is checked now but may be gone by dispatch time; send then answers 0.
bool post(Handle window, Msg msg, Param p1, Param p2) {
  if (!g_queue_live || !detail::find(window)) return false;
  g_queue.push_back(QueueMessage{window, msg, p1, p2});
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) d->wakeUp();
  return true;
}

// The quit message belongs to no window and joins the end of the queue, so messages posted earlier
// are still delivered first.
void post_quit() {
  if (!g_queue_live) return;
  g_queue.push_back(QueueMessage{kNoWindow, Msg::quit, 0, 0});
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) d->wakeUp();
}

// Returns the oldest queued message, letting the toolkit work while there is none. The result is
// false for quit and also when the queue or the connection is gone; that is tested on every round
// because handling an event may end either.
bool get_message(QueueMessage& message) {
  while (g_queue.empty()) {
    if (!g_app || !g_queue_live) {
      message = QueueMessage{};
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // processEvents does not deliver deferred deletions by itself, and there is no
    // QApplication::exec loop here to do it, so objects released with deleteLater are deleted at
    // this point.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  message = g_queue.front();
  g_queue.pop_front();
  return message.msg != Msg::quit;
}

Answer dispatch_message(const QueueMessage& message) {
  if (message.msg == Msg::quit) return 0;
  return send(message.window, message.msg, message.p1, message.p2);
}

// ---------------------------------------------------------------------------------------
// Connection and queue

Connection connect() {
  // A second call succeeds without creating anything. Connections are not counted, so a single
  // disconnect ends the connection for all callers.
  if (g_app) return 1;
  if (detail::failing(FailPoint::connect)) return 0;
  // The toolkit ends the process when its platform cannot be reached, so the platform list
  // always ends with the offscreen one; reaching it unasked means there is no display.
  const char* requested = std::getenv("QT_QPA_PLATFORM");
  // Copied at once, since the setenv below may invalidate the pointer that getenv returned.
  const std::string original = requested ? requested : "";
  g_offscreen_requested = original.find("offscreen") != std::string::npos;
  if (!g_offscreen_requested) {
    // Qt tries the platforms in order. An unset variable becomes "xcb;offscreen" and "wayland"
    // becomes "wayland;offscreen".
    const std::string list = (original.empty() ? std::string("xcb") : original) + ";offscreen";
    ::setenv("QT_QPA_PLATFORM", list.c_str(), 1);
  }
  g_app = new QApplication(argc_storage, argv_storage);
  // The platform is chosen while QApplication is constructed, so the variable can be put back now;
  // child processes and later readers then see what was there before.
  if (!g_offscreen_requested) {
    if (requested) {
      ::setenv("QT_QPA_PLATFORM", original.c_str(), 1);
    } else {
      ::unsetenv("QT_QPA_PLATFORM");
    }
  }
  if (!g_offscreen_requested && detail::offscreen_display()) {
    delete g_app;
    g_app = nullptr;
    return 0;
  }
  // Without this the toolkit would quit when the last window closes; here the program's end comes
  // through post_quit and the message queue.
  QApplication::setQuitOnLastWindowClosed(false);
  if (!std::getenv("QT_STYLE_OVERRIDE")) QApplication::setStyle(QStringLiteral("Fusion"));
  QFont font(QStringLiteral("DejaVu Sans"));
  // Sized in pixels, so the text does not grow with the screen's resolution setting while windows
  // are placed in pixels.
  font.setPixelSize(12);
  QApplication::setFont(font);
  return 1;
}

void disconnect(Connection connection) {
  if (connection == 0 || !g_app) return;
  // The handles are gathered first because destroy_window erases entries from the map that this
  // loop walks. Destroying a frame takes its children with it.
  std::vector<Handle> tops;
  for (auto& [handle, record] : g_windows) {
    if (record->parent == kDesktop) tops.push_back(handle);
  }
  for (Handle h : tops) destroy_window(h);
  g_classes.clear();
  g_help.clear();
  detail::release_icons();
  g_queue.clear();
  g_queue_live = false;
  // Widgets and pixmaps have to be gone before QApplication is, so windows, icons and pending
  // deletions are all dealt with before it is deleted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  delete g_app;
  g_app = nullptr;
}

// There is one queue for the process. Calling this again empties it and returns the same value, so
// messages still waiting are lost.
Queue create_queue(Connection connection) {
  if (connection == 0 || !g_app || detail::failing(FailPoint::create_queue)) return 0;
  g_queue.clear();
  g_queue_live = true;
  return 1;
}

void destroy_queue(Queue queue) {
  if (queue == 0) return;
  g_queue.clear();
  g_queue_live = false;
}

// ---------------------------------------------------------------------------------------
// Classes and windows

bool register_class(const char* name, Procedure procedure, std::uint32_t class_style,
                    std::uint16_t /*window_data_bytes*/) {
  if (!g_app || !name || !*name || !procedure || detail::failing(FailPoint::register_class)) {
    return false;
  }
  g_classes[name] = ClassInfo{procedure, class_style};
  return true;
}

namespace {

// Registers the widget under a new handle and links it to its parent, if the parent has a record.
// The caller must still store the handle in the widget; until then the widget's events go straight
// to the toolkit.
WindowRecord& add_record(Kind kind, QWidget* widget, Handle parent, Handle owner,
                         std::uint16_t id, std::uint32_t style) {
  auto record = std::make_unique<WindowRecord>();
  record->handle = g_next_handle++;
  record->kind = kind;
  record->widget = widget;
  record->parent = parent;
  record->owner = owner;
  record->id = id;
  record->style = style;
  // Stays valid after the move below, which hands over the pointer and leaves the record where it
  // is.
  WindowRecord& r = *record;
  g_by_widget[widget] = r.handle;
  g_windows[r.handle] = std::move(record);
  if (WindowRecord* p = detail::find(parent)) p->children.push_back(r.handle);
  return r;
}

}  // namespace

Handle create_frame(const char* class_name, const char* title, std::uint32_t frame_style,
                    std::uint32_t frame_flags, std::uint16_t id, Handle* client) {
  if (client) *client = kNoWindow;
  if (!g_app || !class_name) return kNoWindow;
  auto cls = g_classes.find(class_name);
  if (cls == g_classes.end() || detail::failing(FailPoint::create_frame)) return kNoWindow;

  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint;
  if (frame_flags & kFrameTitleBar) flags |= Qt::WindowTitleHint;
  if (frame_flags & kFrameSystemMenu) flags |= Qt::WindowSystemMenuHint;
  if (frame_flags & kFrameMinButton) flags |= Qt::WindowMinimizeButtonHint;
  if (frame_flags & kFrameMaxButton) flags |= Qt::WindowMaximizeButtonHint;
  auto* frame_widget = new FrameWidget(flags);
  WindowRecord& frame = add_record(Kind::frame, frame_widget, kDesktop, kDesktop, id, frame_style);
  frame_widget->handle = frame.handle;
  frame.text = title ? title : "";
  frame_widget->setWindowTitle(QString::fromUtf8(frame.text.c_str()));
  if (!(frame_flags & kFrameSizeBorder)) frame_widget->setFixedSize(frame_widget->size());

  auto* client_widget = new detail::Hosted<QWidget>(frame_widget);
  const Handle frame_handle = frame.handle;
  WindowRecord& c =
      add_record(Kind::client, client_widget, frame_handle, frame_handle, kClientId, 0);
  client_widget->handle = c.handle;
  c.procedure = cls->second.procedure;
  c.size_redraw = (cls->second.style & kClassSizeRedraw) != 0;
  // With static contents the toolkit repaints only the newly exposed parts after a resize; a class
  // with kClassSizeRedraw gets its whole client repainted.
  client_widget->setAttribute(Qt::WA_StaticContents, !c.size_redraw);
  const Handle client_handle = c.handle;
  // The frame's resize handling finds its client through this field, so it is set before create is
  // sent, whose procedure may already resize the frame.
  if (WindowRecord* f = detail::find(frame_handle)) f->client = client_handle;
  if (client) *client = client_handle;

  // A nonzero answer to create refuses the window: the frame is destroyed with its client, and the
  // caller gets kNoWindow in both places.
  if (send(client_handle, Msg::create, 0, 0) != 0) {
    destroy_window(frame_handle);
    if (client) *client = kNoWindow;
    return kNoWindow;
  }
  // Shown only after create has returned, so controls made by the procedure are in place when the
  // frame first appears.
  if (frame_style & kStyleVisible) frame_widget->show();
  return frame_handle;
}

Handle create_child(Handle parent, Kind kind, std::uint32_t style, const char* text,
                    std::uint16_t id, Handle owner) {
  WindowRecord* p = detail::find(parent);
  if (!p || !p->widget) return kNoWindow;
  if (kind == Kind::container && detail::failing(FailPoint::create_container)) return kNoWindow;
  QWidget* pw = p->widget;
  const std::string given = text ? text : "";
  const QString qtext = QString::fromUtf8(given.c_str());
  QWidget* widget = nullptr;
  Handle* handle_slot = nullptr;

  switch (kind) {
    case Kind::static_text:
    case Kind::picture: {
      auto* label = new detail::Hosted<QLabel>(pw);
      handle_slot = &label->handle;
      label->setTextFormat(Qt::PlainText);
      if (kind == Kind::picture) {
        QPixmap pixmap;
        // A picture is named by number: "#12" loads bitmap 12. A bare "#", other text or a bitmap
        // that fails to load leaves the label empty, but the window is still created.
        const bool named = given.size() > 1 && given[0] == '#';
        if (named && detail::load_bitmap(static_cast<std::uint16_t>(std::atoi(given.c_str() + 1)),
                                         &pixmap)) {
          label->setPixmap(pixmap);
        }
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      } else {
        // The low byte of the style selects one text kind; unlisted values give a single line
        // aligned left and centred vertically.
        switch (style & 0xFF) {
          case kTextTitle:
            label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
            break;
          case kTextParagraph:
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
            break;
          default:
            label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            break;
        }
        label->setText(qtext);
      }
      widget = label;
      break;
    }
    case Kind::push_button: {
      auto* button = new detail::Hosted<QPushButton>(pw);
      handle_slot = &button->handle;
      button->setAutoDefault(false);
      button->setDefault(false);
      button->setText(detail::button_label(given));
      widget = button;
      break;
    }
    case Kind::entry_field: {
      auto* field = new detail::Hosted<QLineEdit>(pw);
      handle_slot = &field->handle;
      field->setFrame((style & kEntryMargin) != 0);
      field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      // Set before the text, so the initial text is already cut to the limit.
      field->setMaxLength(32);
      field->setText(qtext);
      widget = field;
      break;
    }
    case Kind::text_view: {
      auto* view = new detail::HostedView(pw);
      handle_slot = &view->handle;
      view->setLineWrapMode((style & kViewWordWrap) ? QPlainTextEdit::WidgetWidth
                                                    : QPlainTextEdit::NoWrap);
      view->setVerticalScrollBarPolicy((style & kViewVScroll) ? Qt::ScrollBarAlwaysOn
                                                              : Qt::ScrollBarAlwaysOff);
      view->setHorizontalScrollBarPolicy((style & kViewHScroll) ? Qt::ScrollBarAlwaysOn
                                                                : Qt::ScrollBarAlwaysOff);
      view->setFrameShape((style & kViewBorder) ? QFrame::Box : QFrame::NoFrame);
      if (style & kViewReadOnly) {
        view->setReadOnly(true);
        view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      }
      view->setPlainText(qtext);
      widget = view;
      break;
    }
    case Kind::container:
    case Kind::client:
    case Kind::frame: {
      auto* plain = new detail::Hosted<QWidget>(pw);
      handle_slot = &plain->handle;
      widget = plain;
      // A client or frame asked for as a child becomes a plain container, since only create_frame
      // sets up those two kinds.
      kind = Kind::container;
      break;
    }
  }

  // Without an owner given, the parent is the owner, which is the window that receives a button's
  // command message.
  WindowRecord& r = add_record(kind, widget, parent, owner ? owner : parent, id, style);
  *handle_slot = r.handle;
  r.text = given;
  if (kind == Kind::entry_field || kind == Kind::text_view) r.text_limit = 32;
  if (kind == Kind::text_view) r.text_limit = 8192;
  // The new child starts with a default Placement; callers give it its place and size through
  // set_window_pos.
  r.place = Placement{};
  detail::apply_placement(r);
  widget->setVisible((style & kStyleVisible) != 0);
  if (style & kStyleDisabled) widget->setEnabled(false);

  if (kind == Kind::push_button) {
    // The click handler captures the handle and not the record, so a button whose record is gone
    // is simply not found.
    const Handle self = r.handle;
    QObject::connect(static_cast<QPushButton*>(widget), &QPushButton::clicked, widget, [self] {
      WindowRecord* b = detail::find(self);
      if (!b) return;
      // Posted rather than sent, so the command runs from the message loop after the button's own
      // click handling has returned, and the procedure may then destroy the button.
      post(b->owner, Msg::command, make_param(b->id, 0), make_param(kSourcePushButton, 0));
    });
  }
  return r.handle;
}

bool destroy_window(Handle window) {
  WindowRecord* r = detail::find(window);
  if (!r) return false;
  std::vector<Handle> all;
  collect(window, all);
  // Every window of the tree hears destroy while all records and widgets still exist, parents
  // first, so procedures can still query their children.
  for (Handle h : all) send(h, Msg::destroy, 0, 0);
  // Looked up again because a procedure may have destroyed this window while handling the message;
  // the work is then already done.
  r = detail::find(window);
  if (!r) return false;
  if (WindowRecord* p = detail::find(r->parent)) {
    auto& siblings = p->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
  }
  // Taken out before the records are erased. The records go first, so events that the toolkit
  // raises while deleting the widget find no record and reach no procedure. Child widgets are
  // deleted with their parent, so one delete is enough.
  QWidget* widget = r->widget;
  for (Handle h : all) {
    if (WindowRecord* each = detail::find(h)) g_by_widget.erase(each->widget.data());
    g_windows.erase(h);
  }
  delete widget;
  return true;
}

bool window_exists(Handle window) { return detail::widget_of(window) != nullptr; }

// Searches direct children only. If several share an id, the one created first is returned.
Handle window_from_id(Handle parent, std::uint16_t id) {
  WindowRecord* p = detail::find(parent);
  if (!p) return kNoWindow;
  for (Handle child : p->children) {
    WindowRecord* c = detail::find(child);
    if (c && c->id == id) return child;
  }
  return kNoWindow;
}

Handle parent_of(Handle window) {
  WindowRecord* r = detail::find(window);
  return r ? r->parent : kNoWindow;
}

std::uint16_t id_of(Handle window) {
  WindowRecord* r = detail::find(window);
  return r ? r->id : 0;
}

// Returns the procedure that the new one should call for messages it does not handle. On failure
// it returns default_window_proc, so the result can be called without a null test, but failure
// cannot be told from a window that had the default.
Procedure replace_procedure(Handle window, Procedure procedure) {
  WindowRecord* r = detail::find(window);
  if (!r || !procedure) return default_window_proc;
  Procedure previous = r->procedure;
  r->procedure = procedure;
  return previous;
}

// ---------------------------------------------------------------------------------------
// Window state

bool set_window_pos(Handle window, int x, int y, int cx, int cy, std::uint32_t flags) {
  WindowRecord* r = detail::find(window);
  if (!r || !r->widget) return false;
  QWidget* w = r->widget;
  if (cx < 0) cx = 0;
  if (cy < 0) cy = 0;
  if (r->kind == Kind::frame) {
    // The size goes first, because the move below uses the height of the whole frame, which
    // depends on it.
    if (flags & kPosSize) w->resize(cx, cy);
    if (flags & kPosMove) w->move(x, screen_height() - y - w->frameGeometry().height());
  } else if (flags & (kPosMove | kPosSize)) {
    // Only the flagged half of the record changes and the other keeps its last value. Both are
    // then applied together, since the widget's top depends on y and cy alike.
    if (flags & kPosMove) {
      r->place.x = x;
      r->place.y = y;
    }
    if (flags & kPosSize) {
      r->place.cx = cx;
      r->place.cy = cy;
    }
    detail::apply_placement(*r);
  }
  if (flags & kPosZOrder) w->raise();
  if (flags & kPosShow) w->show();
  if (flags & kPosHide) w->hide();
  if (flags & kPosActivate) w->activateWindow();
  return true;
}

bool query_window_pos(Handle window, Placement& placement) {
  WindowRecord* r = detail::find(window);
  if (!r || !r->widget) return false;
  QWidget* w = r->widget;
  if (r->kind == Kind::frame) {
    // The position is that of the decorated frame, the size that of the area inside, matching
    // set_window_pos. On a screen 1000 high, a frame at y 100, 330 high with decoration, gives
    // 1000 - 100 - 330 = 570; passing 570 back moves it to 100 again.
    const QRect g = w->frameGeometry();
    placement = Placement{g.x(), screen_height() - g.y() - g.height(), w->width(), w->height()};
    return true;
  }
  const QRect g = w->geometry();
  const int parent_height = w->parentWidget() ? w->parentWidget()->height() : 0;
  placement = Placement{g.x(), parent_height - g.y() - g.height(), g.width(), g.height()};
  return true;
}

Rect query_window_rect(Handle window) {
  QWidget* w = detail::widget_of(window);
  if (!w) return Rect{};
  return Rect{0, 0, w->width(), w->height()};
}

bool show_window(Handle window, bool show) {
  QWidget* w = detail::widget_of(window);
  if (!w) return false;
  w->setVisible(show);
  return true;
}

bool is_window_visible(Handle window) {
  QWidget* w = detail::widget_of(window);
  // The toolkit reports a child as not visible while any window above it is hidden, even if the
  // child itself was shown.
  return w && w->isVisible();
}

bool enable_window(Handle window, bool enable) {
  QWidget* w = detail::widget_of(window);
  if (!w) return false;
  w->setEnabled(enable);
  return true;
}

bool is_window_enabled(Handle window) {
  QWidget* w = detail::widget_of(window);
  // Likewise false while a parent is disabled, whatever was last set on this window.
  return w && w->isEnabled();
}

bool set_window_text(Handle window, const char* text) {
  WindowRecord* r = detail::find(window);
  if (!r || !r->widget) return false;
  const std::string given = text ? text : "";
  const QString qtext = QString::fromUtf8(given.c_str());
  QWidget* w = r->widget;
  switch (r->kind) {
    case Kind::frame:
      w->setWindowTitle(qtext);
      break;
    case Kind::static_text:
      static_cast<QLabel*>(w)->setText(qtext);
      break;
    case Kind::push_button:
      static_cast<QPushButton*>(w)->setText(detail::button_label(given));
      break;
    case Kind::entry_field:
      static_cast<QLineEdit*>(w)->setText(qtext);
      // Users can edit these kinds, so the widget holds the text and the record's copy is left
      // alone; query_window_text reads the widget for the same reason.
      return true;
    case Kind::text_view:
      // Cut to the view's limit, counted in UTF-16 units and not in bytes.
      static_cast<QPlainTextEdit*>(w)->setPlainText(qtext.left(r->text_limit));
      return true;
    default:
      break;
  }
  // Keeps the text as given, including a button's "~", which the label on the widget no longer
  // shows. For a picture or container only this copy changes.
  r->text = given;
  return true;
}

int query_window_text(Handle window, int buffer_size, char* buffer) {
  // Emptied first, so a caller that ignores the return value reads an empty string when the window
  // is unknown.
  if (buffer && buffer_size > 0) buffer[0] = '\0';
  WindowRecord* r = detail::find(window);
  if (!r || !r->widget) return 0;
  std::string text;
  switch (r->kind) {
    case Kind::entry_field:
      text = utf8_of(static_cast<QLineEdit*>(r->widget.data())->text());
      break;
    case Kind::text_view:
      text = utf8_of(static_cast<QPlainTextEdit*>(r->widget.data())->toPlainText());
      break;
    default:
      text = r->text;
      break;
  }
  return copy_whole_characters(text, buffer_size, buffer);
}

bool set_colour(Handle window, ColourRole role, Colour colour) {
  WindowRecord* r = detail::find(window);
  if (!r || !r->widget) return false;
  QWidget* w = r->widget;
  QPalette palette = w->palette();
  const QColor c = to_qcolor(colour);
  switch (role) {
    case ColourRole::background:
      // Editing widgets paint their background from the Base colour, the others from Window.
      if (r->kind == Kind::text_view || r->kind == Kind::entry_field) {
        palette.setColor(QPalette::Base, c);
      } else {
        palette.setColor(QPalette::Window, c);
        // Labels, buttons and containers fill their background only when told to. A client is left
        // out because its background is drawn in answer to erase_background.
        if (r->kind != Kind::frame && r->kind != Kind::client) w->setAutoFillBackground(true);
      }
      break;
    case ColourRole::foreground:
      palette.setColor(QPalette::WindowText, c);
      palette.setColor(QPalette::Text, c);
      break;
    case ColourRole::border:
      // The view's edge is drawn by the style, which shows it in any colour.
      return true;
  }
  w->setPalette(palette);
  return true;
}

bool entry_set_text_limit(Handle field, int limit) {
  WindowRecord* r = detail::find(field);
  if (!r || r->kind != Kind::entry_field || !r->widget || limit < 0) return false;
  r->text_limit = limit;
  // The line edit also cuts text it already holds if that is longer than the new limit.
  static_cast<QLineEdit*>(r->widget.data())->setMaxLength(limit);
  return true;
}

namespace {

// Null unless the window is a text view with a living widget, which is what makes the cast
// correct. record is written only on success.
QPlainTextEdit* view_widget(Handle view, WindowRecord** record = nullptr) {
  WindowRecord* r = detail::find(view);
  if (!r || r->kind != Kind::text_view || !r->widget) return nullptr;
  if (record) *record = r;
  return static_cast<QPlainTextEdit*>(r->widget.data());
}

}  // namespace

bool view_set_text_limit(Handle view, int limit) {
  WindowRecord* r = nullptr;
  if (!view_widget(view, &r) || limit < 0) return false;
  // Only recorded here: text already in the view stays, and set_window_text and view_insert cut
  // later text to it.
  r->text_limit = limit;
  return true;
}

bool view_set_text_colour(Handle view, Colour colour) {
  QPlainTextEdit* v = view_widget(view);
  if (!v) return false;
  QPalette palette = v->palette();
  palette.setColor(QPalette::Text, to_qcolor(colour));
  v->setPalette(palette);
  return true;
}

bool view_reset_undo(Handle view) {
  QPlainTextEdit* v = view_widget(view);
  if (!v) return false;
  v->document()->clearUndoRedoStacks();
  return true;
}

// Inserts at the cursor as much as the limit allows and returns the number of characters inserted.
// With a limit of 8192 and 8190 used, a text of 5 is cut to 2 and 2 is returned.
int view_insert(Handle view, const char* text) {
  WindowRecord* r = nullptr;
  QPlainTextEdit* v = view_widget(view, &r);
  if (!v || !text) return 0;
  QString insert = QString::fromUtf8(text);
  // Done before the length is measured, so each line end counts as one character, as it does in
  // the view.
  insert.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const int used = static_cast<int>(v->toPlainText().size());
  const int room = r->text_limit > used ? r->text_limit - used : 0;
  if (insert.size() > room) insert.truncate(room);
  v->textCursor().insertText(insert);
  return static_cast<int>(insert.size());
}

bool view_set_selection(Handle view, int anchor, int cursor) {
  QPlainTextEdit* v = view_widget(view);
  if (!v) return false;
  // The document counts one final paragraph mark beyond the text, so "abc" counts 4 and the last
  // cursor position is 3. Positions outside 0 to 3 are clamped, and equal positions leave no
  // selection.
  const int end = static_cast<int>(v->document()->characterCount()) - 1;
  QTextCursor c(v->document());
  c.setPosition(std::clamp(anchor, 0, end));
  c.setPosition(std::clamp(cursor, 0, end), QTextCursor::KeepAnchor);
  v->setTextCursor(c);
  v->ensureCursorVisible();
  // Making the cursor visible may stop short of the very edge, so a cursor at the start also
  // scrolls the view fully to the top left.
  if (c.position() == 0) {
    v->verticalScrollBar()->setValue(0);
    v->horizontalScrollBar()->setValue(0);
  }
  return true;
}

int view_cursor(Handle view) {
  QPlainTextEdit* v = view_widget(view);
  return v ? v->textCursor().position() : 0;
}

// ---------------------------------------------------------------------------------------
// Dialogue

void message_box(Handle /*parent*/, Handle /*owner*/, const char* text, const char* title,
                 std::uint16_t /*id*/, std::uint32_t style) {
  const char* shown_text = text ? text : "";
  const char* shown_title = title ? title : "";
  // A box on the offscreen platform would wait for a click that nobody can give.
  if (!g_app || detail::offscreen_display()) {
    std::fprintf(stderr, "%s: %s\n", shown_title, shown_text);
    std::fflush(stderr);
    return;
  }
  QMessageBox box((style & kBoxError) ? QMessageBox::Critical : QMessageBox::NoIcon,
                  QString::fromUtf8(shown_title), QString::fromUtf8(shown_text), QMessageBox::Ok);
  box.exec();
}

void beep(int /*frequency*/, int /*milliseconds*/) {
  if (g_app && !detail::offscreen_display()) QApplication::beep();
}

void wait_milliseconds(int milliseconds) {
  // Blocks the thread: no events are handled and nothing is repainted in the meantime. Zero or
  // less returns at once.
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---------------------------------------------------------------------------------------
// Painting

PaintHandle begin_paint(Handle window, Rect* update) {
  if (update) *update = Rect{};
  QWidget* w = detail::widget_of(window);
  // Painting works only while this very window is handling its paint event; at other times the
  // handle is 0 and the update rectangle stays empty. Each handle must go to end_paint before the
  // paint message returns.
  if (!w || w != g_paint_widget || !w->testAttribute(Qt::WA_WState_InPaintEvent)) return 0;
  auto* state = new PaintState;
  state->widget = w;
  state->height = w->height();
  g_paints.push_back(state);
  state->painter.begin(w);
  if (update) *update = to_rect(g_paint_rect, w->height());
  return reinterpret_cast<PaintHandle>(state);
}

void end_paint(PaintHandle paint) {
  PaintState* s = paint_state(paint);
  // An unknown or already ended handle is ignored, so ending twice does nothing.
  if (!s) return;
  if (s->painter.isActive()) s->painter.end();
  g_paints.erase(std::remove(g_paints.begin(), g_paints.end(), s), g_paints.end());
  delete s;
}

void set_paint_colours(PaintHandle paint, Colour foreground, Colour background) {
  PaintState* s = paint_state(paint);
  if (!s) return;
  s->foreground = foreground;
  s->background = background;
}

void fill_rect(PaintHandle paint, const Rect& rect, Colour colour) {
  PaintState* s = paint_state(paint);
  if (!s || !s->painter.isActive()) return;
  const QRect r = to_qrect(rect, s->height);
  if (!r.isEmpty()) s->painter.fillRect(r, to_qcolor(colour));
}

// Draws one line and returns how many UTF-8 bytes of the text were drawn, so a caller can wrap by
// calling again with the rest. With word break, if "one two" of "one two three" fits, 7 is
// returned; the space at the break is not counted, so the caller has to step over it.
int draw_text(PaintHandle paint, const char* text, const Rect& rect, Colour foreground,
              Colour background, std::uint32_t flags) {
  PaintState* s = paint_state(paint);
  if (!s || !text || !s->painter.isActive()) return 0;
  const QRect r = to_qrect(rect, s->height);
  if (flags & kDrawEraseRect) s->painter.fillRect(r, to_qcolor(background));
  const QString full = QString::fromUtf8(text);
  QString shown = full;
  const QFontMetrics metrics(s->widget->font());
  if ((flags & kDrawWordBreak) && metrics.horizontalAdvance(full) > r.width()) {
    // Only the words that fit on the one line; at least the first word, cut by the edge.
    qsizetype cut = -1;
    // Keeps the last space up to which the text still fits; for "one two three" the candidates are
    // 3 and 7, and the larger one that fits wins.
    for (qsizetype i = 0; i < full.size(); ++i) {
      if (full.at(i) == QLatin1Char(' ') && metrics.horizontalAdvance(full.left(i)) <= r.width()) {
        cut = i;
      }
    }
    if (cut < 0) {
      cut = full.indexOf(QLatin1Char(' '));
      if (cut < 0) cut = full.size();
    }
    shown = full.left(cut);
  }
  int align = Qt::TextSingleLine;
  align |= (flags & kDrawCentre) ? Qt::AlignHCenter : Qt::AlignLeft;
  align |= (flags & kDrawVCentre) ? Qt::AlignVCenter : Qt::AlignTop;
  // Saved and restored so that the clip rectangle, pen and font do not carry over to later drawing
  // on the same handle.
  s->painter.save();
  s->painter.setClipRect(r);
  s->painter.setPen(to_qcolor(foreground));
  s->painter.setFont(s->widget->font());
  s->painter.drawText(r, align, shown);
  s->painter.restore();
  return static_cast<int>(shown.toUtf8().size());
}

// Draws inside the rectangle, cx thick at the left and right and cy thick at the bottom and top.
// The thickness is clamped to the opposite edge: cx 20 in a width of 10 fills 0 to 10 and no
// further.
void draw_border(PaintHandle paint, const Rect& rect, int cx, int cy, Colour colour) {
  PaintState* s = paint_state(paint);
  if (!s || !s->painter.isActive() || rect.right <= rect.left || rect.top <= rect.bottom) return;
  const Rect sides[] = {
      {rect.left, rect.bottom, std::min(rect.left + cx, rect.right), rect.top},
      {std::max(rect.right - cx, rect.left), rect.bottom, rect.right, rect.top},
      {rect.left, rect.bottom, rect.right, std::min(rect.bottom + cy, rect.top)},
      {rect.left, std::max(rect.top - cy, rect.bottom), rect.right, rect.top},
  };
  for (const Rect& side : sides) fill_rect(paint, side, colour);
}

bool invalidate(Handle window) {
  QWidget* w = detail::widget_of(window);
  if (!w) return false;
  // Only requests a repaint. The paint message comes later, when get_message lets the toolkit
  // handle its events, and several requests may be merged into one.
  w->update();
  return true;
}

void show_pointer() {
  if (!g_app) return;
  // Override cursors form a stack. Blank ones are removed from the top until another shape or an
  // empty stack shows, so a busy pointer set by other code stays.
  while (QGuiApplication::overrideCursor() &&
         QGuiApplication::overrideCursor()->shape() == Qt::BlankCursor) {
    QGuiApplication::restoreOverrideCursor();
  }
}

int text_width(Handle window, const char* text) {
  QWidget* w = detail::widget_of(window);
  if (!w || !text) return 0;
  return QFontMetrics(w->font()).horizontalAdvance(QString::fromUtf8(text));
}

// ---------------------------------------------------------------------------------------
// Help manager: instances exist and are associated; no help viewer is shown.

HelpInstance help_create(const HelpInit& init, std::uint32_t* error) {
  // Reports 0 on success and 1 when there is no connection; the returned instance is 0 only in the
  // latter case.
  if (error) *error = 0;
  if (!g_app) {
    if (error) *error = 1;
    return 0;
  }
  const HelpInstance id = g_next_help++;
  g_help[id] = HelpRecord{init.title ? init.title : "", init.help_table, kNoWindow};
  return id;
}

bool help_associate(HelpInstance help, Handle window) {
  auto it = g_help.find(help);
  if (it == g_help.end() || !window_exists(window)) return false;
  it->second.window = window;
  return true;
}

bool help_destroy(HelpInstance help) { return g_help.erase(help) == 1; }

// ---------------------------------------------------------------------------------------
// Test support that needs the layer's own state

void fail_next(FailPoint point, bool fail) {
  // FailPoint::count is the size of the array and not a valid point, so it is ignored along with
  // anything above it.
  if (point < FailPoint::count) g_fail[static_cast<std::size_t>(point)] = fail;
}

// Counts records of every kind, so a frame without controls counts as two: itself and its client.
int live_window_count() { return static_cast<int>(g_windows.size()); }

// A null value removes the variable, which is different from setting it to an empty string.
void set_environment(const char* name, const char* value) {
  if (!name) return;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace platform::win
