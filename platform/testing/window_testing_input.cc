// Test support of the wizard's window system: input through the toolkit's own delivery path
// (keys, mouse, resizing and closing as the user does them), and running the events and
// the queue.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <cctype>

#include "platform/testing/window_testing.h"
#include "platform/window/window_layer.h"

// The toolkit's entry points for input as the window system delivers it: shortcuts first,
// then the focus window and its parents for keys, the window under the pointer for mouse
// buttons. They are exported for the toolkit's own test library.
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key,
                                    Qt::KeyboardModifiers modifiers, const QString& text,
                                    bool autorep, ushort count);
// In the calls below, state holds the buttons down once the event has happened and button the one
// that caused it: a press passes the button in both, its release passes NoButton as state.
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local,
                                      const QPointF& global, Qt::MouseButtons state,
                                      Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers modifiers, int timestamp);

namespace platform::win {

namespace {

// The made-up clock, in milliseconds, that stamps the mouse events. send_mouse moves it on by 1
// per event, and clicks and drags first jump it by 10000, so the spacing does not depend on how
// fast the test runs.
int g_mouse_time = 1000;

Qt::KeyboardModifiers modifiers_of(std::uint16_t modifiers) {
  Qt::KeyboardModifiers m;
  if (modifiers & kModShift) m |= Qt::ShiftModifier;
  if (modifiers & kModCtrl) m |= Qt::ControlModifier;
  if (modifiers & kModAlt) m |= Qt::AltModifier;
  return m;
}

// What one virtual key sends: the toolkit's key code and the text the event carries, empty for
// keys that type nothing.
struct VirtualRow {
  VirtualKey vkey;
  int qt_key;
  const char* text;
};

constexpr VirtualRow VIRTUAL_KEYS[] = {
    //  virtual key     toolkit key          text
    {kVkBackspace, Qt::Key_Backspace, "\b"}, {kVkTab, Qt::Key_Tab, "\t"},
    {kVkNewLine, Qt::Key_Return, "\r"},      {kVkEnter, Qt::Key_Enter, "\r"},
    {kVkEsc, Qt::Key_Escape, "\x1b"},        {kVkSpace, Qt::Key_Space, " "},
    {kVkPageUp, Qt::Key_PageUp, ""},         {kVkPageDown, Qt::Key_PageDown, ""},
    {kVkEnd, Qt::Key_End, ""},               {kVkHome, Qt::Key_Home, ""},
    {kVkLeft, Qt::Key_Left, ""},             {kVkUp, Qt::Key_Up, ""},
    {kVkRight, Qt::Key_Right, ""},           {kVkDown, Qt::Key_Down, ""},
    {kVkInsert, Qt::Key_Insert, ""},         {kVkDelete, Qt::Key_Delete, "\x7f"},
    {kVkF1, Qt::Key_F1, ""},                 {kVkF2, Qt::Key_F2, ""},
    {kVkF3, Qt::Key_F3, ""},                 {kVkF4, Qt::Key_F4, ""},
    {kVkF5, Qt::Key_F5, ""},                 {kVkF6, Qt::Key_F6, ""},
    {kVkF7, Qt::Key_F7, ""},                 {kVkF8, Qt::Key_F8, ""},
    {kVkF9, Qt::Key_F9, ""},                 {kVkF10, Qt::Key_F10, ""},
    {kVkF11, Qt::Key_F11, ""},               {kVkF12, Qt::Key_F12, ""},
};

// Picks the window that gets the keys: that of the focus widget, else the active window, else a
// visible top-level window (the last one listed, as the loop does not stop at the first). Null
// when there is none or it has no native window yet.
QWindow* key_window() {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) focus = QApplication::activeWindow();
  if (!focus) {
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget* top : tops) {
      if (top->isVisible()) focus = top;
    }
  }
  return focus ? focus->window()->windowHandle() : nullptr;
}

void send_key(QEvent::Type type, VirtualKey vkey, QChar character, std::uint16_t modifiers) {
  QWindow* window = key_window();
  if (!window) return;
  // A virtual key that is neither in the table nor kVkNone is still sent, with key 0 and no text.
  int key = 0;
  QString text;
  for (const VirtualRow& row : VIRTUAL_KEYS) {
    if (row.vkey == vkey) {
      key = row.qt_key;
      text = QString::fromLatin1(row.text);
    }
  }
  if (vkey == kVkNone) {
    // As the X display gives them: an Alt combination keeps its character as text, a Ctrl
    // combination has the control character.
    key = character.toUpper().unicode();
    text = QString(character);
    // Masking with 0x1F gives the control character: Ctrl with 'c' (0x63) sends the text 0x03,
    // while the key stays 'C' (0x43).
    if (modifiers & kModCtrl) text = QString(QChar(character.toLower().unicode() & 0x1F));
  }
  qt_handleKeyEvent(window, type, key, modifiers_of(modifiers), text, false, 1);
}

// Delivers one mouse event at a point of the target, given with y upward. Without a widget or a
// native window the event is dropped and the clock stays as it is.
void send_mouse(Handle target, int x, int y, QEvent::Type type, Qt::MouseButton button,
                Qt::MouseButtons state) {
  QWidget* w = detail::widget_of(target);
  if (!w) return;
  QWidget* top = w->window();
  QWindow* window = top->windowHandle();
  if (!window) return;
  // Turns y over, as the toolkit counts rows from the top: in a window 100 high, y 0 is row 99 and
  // y 99 is row 0. The point is then mapped to the top-level widget, whose native window receives
  // the event.
  const QPoint local = w->mapTo(top, QPoint(x, w->height() - 1 - y));
  const QPoint global = top->mapToGlobal(local);
  qt_handleMouseEvent(window, QPointF(local), QPointF(global), state, button, type,
                      Qt::NoModifier, g_mouse_time);
  g_mouse_time += 1;
}

// Every number other than 2 means the left button.
Qt::MouseButton button_of(int button) { return button == 2 ? Qt::RightButton : Qt::LeftButton; }

}  // namespace

bool input_focus(Handle window) {
  QWidget* w = detail::widget_of(window);
  if (!w) return false;
  // Activation is handled before the focus is set, because a widget in an inactive window gets the
  // keyboard only once that window becomes active. The result true says that the widget exists,
  // not that it gained the focus.
  w->window()->activateWindow();
  process_events();
  w->setFocus(Qt::OtherFocusReason);
  process_events();
  return true;
}

Handle input_focus_window() {
  QWidget* focus = QApplication::focusWidget();
  detail::WindowRecord* r = focus ? detail::find_widget(focus) : nullptr;
  // kNoWindow also when the focus is on a widget that has no window record.
  return r ? r->handle : kNoWindow;
}

// The character is taken as Latin-1, so other characters need input_text. Pending events are not
// run here, unlike in input_key.
void input_key_press(VirtualKey vkey, char character, std::uint16_t modifiers) {
  send_key(QEvent::KeyPress, vkey, QChar::fromLatin1(character), modifiers);
}

void input_key_release(VirtualKey vkey, char character, std::uint16_t modifiers) {
  send_key(QEvent::KeyRelease, vkey, QChar::fromLatin1(character), modifiers);
}

// Press and release each look up the key window, so when the press moves the focus to another
// window, the release goes there.
void input_key(VirtualKey vkey, char character, std::uint16_t modifiers) {
  input_key_press(vkey, character, modifiers);
  input_key_release(vkey, character, modifiers);
  process_events();
}

void input_text(const char* text) {
  if (!text) return;
  // One key per character: a character beyond the first plane comes as one key whose text
  // is its two UTF-16 units, as the keyboard (or an input method) gives it.
  const QList<uint> characters = QString::fromUtf8(text).toUcs4();
  for (uint code : characters) {
    const char32_t c = static_cast<char32_t>(code);
    if (!QChar::requiresSurrogates(c)) {
      const QChar single(static_cast<char16_t>(c));
      // Only upper-case letters carry Shift: 'A' does, '!' does not.
      const std::uint16_t modifiers = single.isUpper() ? kModShift : 0;
      send_key(QEvent::KeyPress, kVkNone, single, modifiers);
      send_key(QEvent::KeyRelease, kVkNone, single, modifiers);
      continue;
    }
    // Looked up for each character, since an earlier one may have moved the focus or closed the
    // window.
    QWindow* window = key_window();
    if (!window) continue;
    const QString units = QString::fromUcs4(&c, 1);
    qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, units, false, 1);
    qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, units, false, 1);
  }
  process_events();
}

void input_click(Handle window, int x, int y, int button) {
  g_mouse_time += 10000;  // far enough from the last click not to make a double-click
  const Qt::MouseButton b = button_of(button);
  send_mouse(window, x, y, QEvent::MouseButtonPress, b, b);
  send_mouse(window, x, y, QEvent::MouseButtonRelease, b, Qt::NoButton);
  process_events();
}

// The clock jumps once only, so the four events are 1 ms apart (from 1000: 11000 to 11003) and the
// toolkit itself makes the second press a double-click.
void input_double_click(Handle window, int x, int y, int button) {
  g_mouse_time += 10000;
  const Qt::MouseButton b = button_of(button);
  send_mouse(window, x, y, QEvent::MouseButtonPress, b, b);
  send_mouse(window, x, y, QEvent::MouseButtonRelease, b, Qt::NoButton);
  send_mouse(window, x, y, QEvent::MouseButtonPress, b, b);
  send_mouse(window, x, y, QEvent::MouseButtonRelease, b, Qt::NoButton);
  process_events();
}

void input_mouse_move(Handle window, int x, int y) {
  send_mouse(window, x, y, QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
  process_events();
}

// Moves in four equal steps, so the target sees the pointer travel. Multiplying before dividing
// keeps the steps even: from x 10 to 20 the moves go to 12, 15, 17 and 20, the last one being the
// release point.
void input_drag(Handle window, int x1, int y1, int x2, int y2) {
  g_mouse_time += 10000;
  send_mouse(window, x1, y1, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
  for (int step = 1; step <= 4; ++step) {
    send_mouse(window, x1 + (x2 - x1) * step / 4, y1 + (y2 - y1) * step / 4, QEvent::MouseMove,
               Qt::NoButton, Qt::LeftButton);
  }
  send_mouse(window, x2, y2, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
  process_events();
}

void input_system_resize(Handle frame, int cx, int cy) {
  QWidget* w = detail::widget_of(frame);
  if (!w || !w->windowHandle()) return;
  // Resizes the native window and not the widget, so the widget learns of its new size from
  // outside. A window without a native one is left alone.
  w->windowHandle()->resize(cx, cy);
  process_events();
}

void input_close(Handle frame) {
  QWidget* w = detail::widget_of(frame);
  if (!w) return;
  // The widget may refuse the close event, so the window can still be there afterwards.
  w->close();
  process_events();
}

void process_events() {
  if (!QCoreApplication::instance()) return;
  // Handling an event may post others, hence several rounds; the fixed number ends the loop even
  // if handlers keep posting.
  for (int round = 0; round < 4; ++round) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
  }
}

// Runs for at least the given time and may overrun it by a pass. The short sleep keeps the loop
// from spinning, as processEvents does not wait for events.
void process_events_for(int milliseconds) {
  if (!QCoreApplication::instance()) return;
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents();
    QThread::msleep(5);
  }
  process_events();
}

bool drain_queue() {
  if (!QCoreApplication::instance()) return false;
  // Window-system events may queue messages, so they are handled before the queue is first tested
  // and again after each dispatch.
  process_events();
  while (!detail::queue_empty()) {
    QueueMessage message;
    // A false result is the quit; messages queued behind it stay there.
    if (!get_message(message)) return true;
    dispatch_message(message);
    process_events();
  }
  return false;
}

}  // namespace platform::win
