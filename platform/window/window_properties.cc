// The state of a window: position and size (y upward in the parent; a frame's against the
// screen), visibility, enabling, text and colours.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/window/window_layer.h"

namespace platform::win {

using detail::WindowRecord;
using detail::screen_height;
using detail::to_qcolor;
using detail::utf8_of;
using detail::copy_whole_characters;

// Frames and child windows take different paths. A frame is moved and sized on its widget at once,
// while a child's request is first written to its record and then applied in one go. Fields whose
// flag is missing from flags are ignored, and when both kPosShow and kPosHide are given, hiding
// comes last and wins.
bool set_window_pos(Handle window, int x, int y, int cx, int cy, std::uint32_t flags) {
  WindowRecord* r = detail::find(window);
  if (!r || !r->widget) return false;
  QWidget* w = r->widget;
  if (cx < 0) cx = 0;
  if (cy < 0) cy = 0;
  if (r->kind == Kind::frame) {
    if (flags & kPosSize) w->resize(cx, cy);
    // Moving comes after resizing because the formula needs the new outer height. With a screen
    // 1080 high, y = 100 and an outer height of 400, the top edge goes to 1080 - 100 - 400 = 580.
    if (flags & kPosMove) w->move(x, screen_height() - y - w->frameGeometry().height());
    // This may shrink or shift the frame, so the final position can differ from the one asked for.
    if (flags & (kPosMove | kPosSize)) detail::fit_on_screen(*r);
    if (flags & kPosZOrder) w->raise();
    if (flags & kPosShow) w->show();
    if (flags & kPosHide) w->hide();
  } else {
    if (flags & kPosMove) {
      r->place.x = x;
      r->place.y = y;
    }
    if (flags & kPosSize) {
      r->place.cx = cx;
      r->place.cy = cy;
    }
    if (flags & kPosShow) r->shown = true;
    if (flags & kPosHide) r->shown = false;
    // Runs once place and shown both hold their new values, so a single call covers moving, sizing
    // and visibility.
    detail::apply_placement(*r);
    if (flags & kPosZOrder) w->raise();
  }
  if (flags & kPosActivate) w->activateWindow();
  return true;
}

bool query_window_pos(Handle window, Placement& placement) {
  WindowRecord* r = detail::find(window);
  if (!r || !r->widget) return false;
  QWidget* w = r->widget;
  if (r->kind == Kind::frame) {
    const QRect g = w->frameGeometry();
    // The position is that of the outer frame but the size excludes title bar and borders,
    // matching what set_window_pos hands to move and resize.
    placement = Placement{g.x(), screen_height() - g.y() - g.height(), w->width(), w->height()};
    return true;
  }
  const QRect g = w->geometry();
  const int parent_height = w->parentWidget() ? w->parentWidget()->height() : 0;
  // Reads the widget's actual geometry, not the recorded place. In a parent 300 high, a child with
  // top 20 and height 30 has y = 300 - 20 - 30 = 250.
  placement = Placement{g.x(), parent_height - g.y() - g.height(), g.width(), g.height()};
  return true;
}

Rect query_window_rect(Handle window) {
  QWidget* w = detail::widget_of(window);
  if (!w) return Rect{};
  return Rect{0, 0, w->width(), w->height()};
}

bool show_window(Handle window, bool show) {
  WindowRecord* r = detail::find(window);
  if (!r || !r->widget) return false;
  if (r->kind == Kind::frame) {
    r->widget->setVisible(show);
  } else {
    // The wish is kept in the record because is_window_visible answers from it for children.
    r->shown = show;
    detail::apply_placement(*r);
  }
  return true;
}

bool is_window_visible(Handle window) {
  // Shown itself and every parent up to a frame that is shown.
  for (WindowRecord* r = detail::find(window); r && r->widget; r = detail::find(r->parent)) {
    if (r->kind == Kind::frame) return r->widget->isVisible();
    if (!r->shown) return false;
  }
  // Reached for an unknown handle, or when the parents run out before a frame is found.
  return false;
}

bool set_focus(Handle window) {
  QWidget* w = detail::widget_of(window);
  // Qt's isVisible and isEnabled also take the parents into account, so a child of a hidden or
  // disabled window is refused too.
  if (!w || !w->isVisible() || !w->isEnabled() || w->focusPolicy() == Qt::NoFocus) return false;
  w->setFocus(Qt::OtherFocusReason);
  return true;
}

Handle query_focus() {
  if (!detail::layer().app) return kNoWindow;
  QWidget* focus = QApplication::focusWidget();
  // A window that is not active keeps the widget that will get the focus when it is.
  if (!focus) {
    for (auto& [handle, record] : detail::layer().windows) {
      if (record->kind == Kind::frame && record->widget) {
        focus = record->widget->focusWidget();
        if (focus) break;
      }
    }
  }
  // The focused widget may have no record of its own, which gives the empty handle.
  WindowRecord* r = focus ? detail::find_widget(focus) : nullptr;
  return r ? r->handle : kNoWindow;
}

bool enable_window(Handle window, bool enable) {
  QWidget* w = detail::widget_of(window);
  if (!w) return false;
  w->setEnabled(enable);
  return true;
}

bool is_window_enabled(Handle window) {
  QWidget* w = detail::widget_of(window);
  return w && w->isEnabled();
}

bool set_window_text(Handle window, const char* text) {
  WindowRecord* r = detail::find(window);
  if (!r || !r->widget) return false;
  // A null text counts as an empty one.
  const std::string given = text ? text : "";
  const QString qtext = QString::fromUtf8(given.c_str());
  QWidget* w = r->widget;
  switch (r->kind) {
    case Kind::frame:
      w->setWindowTitle(qtext);
      break;
    case Kind::static_text:
      static_cast<QLabel*>(w)->setText(detail::static_text_label(w, given));
      break;
    case Kind::push_button:
      static_cast<QPushButton*>(w)->setText(detail::button_label(given));
      break;
    case Kind::entry_field:
      // Entry fields and text views return without storing r->text: the user can edit them, so
      // query_window_text reads the widget instead.
      static_cast<QLineEdit*>(w)->setText(detail::cut_to_characters(qtext, r->text_limit));
      return true;
    case Kind::text_view:
      static_cast<QPlainTextEdit*>(w)->setPlainText(qtext.left(r->text_limit));
      return true;
    default:
      break;
  }
  // Keeps the text as given, with its "~" marks, so that query_window_text returns what the caller
  // set and not the converted label.
  r->text = given;
  return true;
}

int query_window_text(Handle window, int buffer_size, char* buffer) {
  // Emptied first, so that a failed request still leaves a terminated string.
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
  // Starts from the current palette so that roles not set here keep their colours.
  QPalette palette = w->palette();
  const QColor c = to_qcolor(colour);
  switch (role) {
    case ColourRole::background:
      if (r->kind == Kind::text_view || r->kind == Kind::entry_field) {
        // Editable text widgets paint their background from Base, other widgets from Window.
        palette.setColor(QPalette::Base, c);
      } else {
        palette.setColor(QPalette::Window, c);
        // A plain child widget does not fill its own background unless told to, and the new colour
        // would not show.
        if (r->kind != Kind::frame && r->kind != Kind::client) w->setAutoFillBackground(true);
      }
      break;
    case ColourRole::foreground:
      // Labels draw with WindowText, fields and views with Text, so both are set whatever the
      // kind.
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

}  // namespace platform::win
