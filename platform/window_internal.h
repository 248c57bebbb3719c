// Inside the wizard's window system: the records behind the handles and the widgets that
// stand for the window kinds. Only window_*.cc include this.
#pragma once

#include <QEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/window_input.h"
#include "platform/window_system.h"

class QPixmap;

namespace platform::win::detail {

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
  Placement place;           // as last set, y upward in the parent
  std::string text;          // buttons, static text, frames: the text as given
  int text_limit = 32;       // entry fields and text views
  bool size_redraw = false;  // clients of a class that repaints on every resize
  std::vector<Handle> children;
};

WindowRecord* find(Handle window);
WindowRecord* find_widget(const QObject* widget);
QWidget* widget_of(Handle window);

// Runs the window's procedure chain for a toolkit event. Returns false when the event has no
// message of its own; otherwise sets *result to what the toolkit's event handler returns.
// native runs the toolkit's own handling and is called when the chain reaches the default.
bool route_event(Handle window, QEvent* event, const std::function<bool(QEvent*)>& native,
                 bool* result);

// Places a child's widget from its record, with the parent's current height.
void apply_placement(WindowRecord& record);

// Strings and images of the program's resources.
QString decode_cp866(const char* text);
QString button_label(const std::string& text);  // "~" marks the mnemonic
bool load_bitmap(std::uint16_t id, QPixmap* pixmap);
void release_icons();  // before the toolkit goes

bool failing(FailPoint point);
bool queue_empty();
bool offscreen_display();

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

}  // namespace platform::win::detail
