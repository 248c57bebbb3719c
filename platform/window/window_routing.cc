// Routing: toolkit events through the windows' chains of procedures.
//
// Toolkit events reach the widget's event handler, which hands them to route_event: the
// event becomes a message, the message goes through the window's chain of procedures, and
// only when the chain reaches default_window_proc does the toolkit's own handling of the
// event run. A procedure that handles the message itself therefore keeps the event from the
// toolkit (and, for keys and mouse buttons, from the parents that would see it next).
#include <QGuiApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>

#include "platform/window/window_layer.h"

namespace platform::win {

namespace detail {

namespace {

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

}  // namespace

Answer run_chain(Handle window, Msg msg, Param p1, Param p2, QEvent* e,
                 const std::function<bool(QEvent*)>& native, bool* result) {
  WindowLayer& state = layer();
  NativeCall call{window, msg, e, &native, false, false, state.native};
  state.native = &call;
  const Answer answer = send(window, msg, p1, p2);
  state.native = call.outer;
  if (call.reached) {
    *result = call.result;
  } else {
    e->accept();
    *result = true;
  }
  return answer;
}

namespace {

// The part of the screen that windows may take (without panels and docks), and how much a
// frame's title bar and borders add to its size.
QRect free_area(const QWidget* w) {
  QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

QSize decoration(const QWidget* w) { return w->frameGeometry().size() - w->size(); }

}  // namespace

void fit_on_screen(WindowRecord& frame) {
  QWidget* w = frame.widget;
  if (!w) return;
  const QRect area = free_area(w);
  if (area.isEmpty()) return;
  const QSize largest = area.size() - decoration(w);
  if (w->width() > largest.width() || w->height() > largest.height()) {
    w->resize(w->size().boundedTo(largest));
  }
  const QRect outer = w->frameGeometry();
  QPoint at = outer.topLeft();
  at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
  if (at != outer.topLeft()) w->move(at);
}

void enforce_minimum(WindowRecord& frame) {
  QWidget* w = frame.widget;
  if (!w) return;
  TrackInfo info;
  if (send(frame.handle, Msg::query_track_info, 0, reinterpret_cast<Param>(&info)) == 0) return;
  QSize minimum(info.min_cx > 0 ? info.min_cx : 0, info.min_cy > 0 ? info.min_cy : 0);
  // On a screen smaller than the minimum, the minimum is the screen, so that the title bar
  // and the bottom edge of the window both stay on it.
  const QRect area = free_area(w);
  if (!area.isEmpty()) minimum = minimum.boundedTo(area.size() - decoration(w));
  if (w->minimumSize() != minimum) w->setMinimumSize(minimum);
  if (w->width() < minimum.width() || w->height() < minimum.height()) {
    QPointer<QWidget> guard = w;
    QMetaObject::invokeMethod(
        w,
        [guard, minimum] {
          if (guard) guard->resize(guard->size().expandedTo(minimum));
        },
        Qt::QueuedConnection);
  }
}

bool route_event(Handle window, QEvent* e, const std::function<bool(QEvent*)>& native,
                 bool* result) {
  WindowRecord* r = find(window);
  if (!r || !r->widget) return false;
  WindowLayer& state = layer();
  QWidget* w = r->widget;
  Msg msg = Msg::paint;
  Param p1 = 0;
  Param p2 = 0;
  switch (e->type()) {
    case QEvent::Resize: {
      const auto* re = static_cast<QResizeEvent*>(e);
      for (Handle child : r->children) {
        if (WindowRecord* c = find(child)) apply_placement(*c);
      }
      const QSize old = re->oldSize().isValid() ? re->oldSize() : QSize(0, 0);
      msg = Msg::size;
      p1 = make_param(old.width(), old.height());
      p2 = make_param(re->size().width(), re->size().height());
      break;
    }
    case QEvent::Paint: {
      const auto* pe = static_cast<QPaintEvent*>(e);
      QWidget* outer_widget = state.paint_widget;
      const QRect outer_rect = state.paint_rect;
      state.paint_widget = w;
      state.paint_rect = pe->rect();
      if (r->kind == Kind::client) erase_for_paint(*r, pe);
      run_chain(window, Msg::paint, 0, 0, e, native, result);
      state.paint_widget = outer_widget;
      state.paint_rect = outer_rect;
      return true;
    }
    case QEvent::ShortcutOverride: {
      if (r->kind != Kind::text_view) return false;
      auto* ke = static_cast<QKeyEvent*>(e);
      const KeyInfo k = key_message_of(ke);
      NativeCall call{window, Msg::key, e, &native, false, false, state.native};
      state.native = &call;
      send(window, Msg::key, key_param1(k), key_param2(k));
      state.native = call.outer;
      state.keys.view_memo = KeyboardState::ViewKeyMemo{w, ke->key(), ke->modifiers(), !call.reached};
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
      KeyboardState::ViewKeyMemo& memo = state.keys.view_memo;
      if (e->type() == QEvent::KeyPress && r->kind == Kind::text_view && memo.view == w &&
          memo.key == ke->key() && memo.modifiers == ke->modifiers()) {
        // Already decided when the press was tested for shortcuts.
        const bool drop = memo.drop;
        memo = KeyboardState::ViewKeyMemo{};
        state.keys.pending_press.valid = false;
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
      p1 = make_param(at.x(), w->height() - 1 - at.y());
      break;
    }
    default:
      return false;
  }
  run_chain(window, msg, p1, p2, e, native, result);
  return true;
}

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

bool FrameWidget::event(QEvent* e) {
  bool result = false;
  WindowRecord* r = detail::find(handle);
  if (!r) return QWidget::event(e);
  if (e->type() == QEvent::Close) {
    const std::function<bool(QEvent*)> native = [](QEvent* ev) {
      ev->ignore();
      post_quit();
      return true;
    };
    run_chain(handle, Msg::close, 0, 0, e, native, &result);
    e->ignore();
    return true;
  }
  if (e->type() == QEvent::Resize) {
    if (WindowRecord* client = detail::find(r->client)) {
      client->place = Placement{0, 0, width(), height()};
      detail::apply_placement(*client);
    }
  }
  const bool routed =
      detail::route_event(handle, e, [this](QEvent* ev) { return QWidget::event(ev); }, &result);
  if (e->type() == QEvent::Resize || e->type() == QEvent::Show) {
    if (WindowRecord* again = detail::find(handle)) {
      enforce_minimum(*again);
      if (e->type() == QEvent::Show) fit_on_screen(*again);
    }
  }
  return routed ? result : QWidget::event(e);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------
// Procedures

namespace {

// An Alt combination of a character key is a command, not text (its key message carries no
// character flag): an entry field does not type it, whether or not a mnemonic took it, and
// passes it on to its owner as every key that it does not use.
bool entry_field_passes_on(const detail::WindowRecord* r, Msg msg, Param p1) {
  if (!r || r->kind != Kind::entry_field || msg != Msg::key) return false;
  const std::uint16_t flags = static_cast<std::uint16_t>(p1 & 0xFFFF);
  return (flags & kKeyAlt) && !(flags & (kKeyCtrl | kKeyVirtual | kKeyUp));
}

}  // namespace

Answer default_window_proc(Handle window, Msg msg, Param p1, Param p2) {
  detail::NativeCall* native = detail::layer().native;
  detail::WindowRecord* r = detail::find(window);
  if (native && native->handle == window && native->msg == msg && !native->reached) {
    native->reached = true;
    if (entry_field_passes_on(r, msg, p1)) {
      native->event->ignore();
      native->result = false;
      return 0;
    }
    native->result = (*native->native)(native->event);
    return native->result ? 1 : 0;
  }
  switch (msg) {
    case Msg::query_track_info: {
      auto* info = reinterpret_cast<TrackInfo*>(p2);
      if (!info) return 0;
      info->min_cx = 0;
      info->min_cy = 0;
      info->max_cx = 32767;
      info->max_cy = 32767;
      return 1;
    }
    case Msg::close:
      if (r && r->kind == Kind::frame) post_quit();
      return 0;
    default:
      return 0;
  }
}

Answer send(Handle window, Msg msg, Param p1, Param p2) {
  detail::WindowRecord* r = detail::find(window);
  if (!r || !r->procedure) return 0;
  return r->procedure(window, msg, p1, p2);
}

}  // namespace platform::win
