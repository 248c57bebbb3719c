// The windows: classes, creating a frame or a child of each kind, finding a window by its
// handle, id or widget, replacing its procedure, and destroying it with its children.
//
// Every window is a record (window_layer.h) with a widget of its kind, kept in the layer's
// record by handle. A top-level window's widget is owned by its record; a child's widget by
// its parent's widget, as the toolkit arranges it.
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>

#include "platform/window/window_layer.h"

namespace platform::win {

using detail::WindowRecord;

namespace detail {

// The pointer is good only until the record is erased by destroy_window. Code that runs a window
// procedure in between should keep the handle and look it up again.
WindowRecord* find(Handle window) {
  if (window == kNoWindow) return nullptr;
  WindowLayer& state = layer();
  auto it = state.windows.find(window);
  if (it == state.windows.end()) return nullptr;
  return it->second.get();
}

// The way leads through the handle, so a widget whose record is gone yields null.
WindowRecord* find_widget(const QObject* widget) {
  WindowLayer& state = layer();
  auto it = state.by_widget.find(widget);
  return it == state.by_widget.end() ? nullptr : find(it->second);
}

QWidget* widget_of(Handle window) {
  WindowRecord* r = find(window);
  return r ? r->widget.data() : nullptr;
}

// Placements count y upwards from the bottom edge, while the toolkit counts downwards from the
// top, so y is turned over here. A child's result depends on the parent's present height and goes
// stale when that changes.
void apply_placement(WindowRecord& r) {
  QWidget* w = r.widget;
  if (!w) return;
  if (r.kind == Kind::frame) {
    w->resize(r.place.cx, r.place.cy);
    // The resize comes first because the move uses the resulting height, title bar and borders
    // included. On a screen 1000 high, y 100 and an outer height of 400 put the top at 500.
    w->move(r.place.x, screen_height() - r.place.y - w->frameGeometry().height());
    return;
  }
  QWidget* parent = w->parentWidget();
  const int parent_height = parent ? parent->height() : 0;
  // In a parent 400 high, y 10 and height 30 put the child's top at 360.
  w->setGeometry(r.place.x, parent_height - r.place.y - r.place.cy, r.place.cx, r.place.cy);
  // A child without area is hidden even when its record says shown. The client is exempt and
  // follows its shown flag alone.
  const bool has_area = r.kind == Kind::client || (r.place.cx > 0 && r.place.cy > 0);
  // The toolkit does nothing when the widget already is as asked.
  w->setVisible(r.shown && has_area);
}

}  // namespace detail

namespace {

// Lists a window before its children, depth first: A with children B and D, where B holds C, gives
// A, B, C, D. destroy_window sends its messages in this order.
void collect(Handle window, std::vector<Handle>& out) {
  WindowRecord* r = detail::find(window);
  if (!r) return;
  out.push_back(window);
  for (Handle child : r->children) collect(child, out);
}

WindowRecord& add_record(Kind kind, QWidget* widget, Handle parent, Handle owner,
                         std::uint16_t id, std::uint32_t style) {
  detail::WindowLayer& state = detail::layer();
  auto record = std::make_unique<WindowRecord>();
  record->handle = state.next_handle++;
  record->kind = kind;
  record->widget = widget;
  record->parent = parent;
  record->owner = owner;
  record->id = id;
  record->style = style;
  // The reference is taken before the record moves into the map. Moving the unique_ptr leaves the
  // record itself in place, so the reference stays good.
  WindowRecord& r = *record;
  state.by_widget[widget] = r.handle;
  state.windows[r.handle] = std::move(record);
  // Children are appended, so the list keeps the order of creation, which window_from_id relies on
  // for equal ids.
  if (WindowRecord* p = detail::find(parent)) p->children.push_back(r.handle);
  return r;
}

}  // namespace

bool register_class(const char* name, Procedure procedure, std::uint32_t class_style,
                    std::uint16_t /*window_data_bytes*/) {
  detail::WindowLayer& state = detail::layer();
  if (!state.app || !name || !*name || !procedure ||
      detail::refused(detail::Refusable::register_class)) {
    return false;
  }
  // Registering a name again replaces its entry. Existing windows are unaffected, since
  // create_frame copies the procedure into the client's record.
  state.classes[name] = detail::ClassInfo{procedure, class_style};
  return true;
}

// Makes two windows, a frame and the client inside it. The class supplies the client's procedure,
// and the frame's handle is returned.
Handle create_frame(const char* class_name, const char* title, std::uint32_t frame_style,
                    std::uint32_t frame_flags, std::uint16_t id, Handle* client) {
  detail::WindowLayer& state = detail::layer();
  // Cleared first, so that every early return leaves the caller with no client handle.
  if (client) *client = kNoWindow;
  if (!state.app || !class_name) return kNoWindow;
  auto cls = state.classes.find(class_name);
  if (cls == state.classes.end() || detail::refused(detail::Refusable::create_frame)) {
    return kNoWindow;
  }

  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint;
  if (frame_flags & kFrameTitleBar) flags |= Qt::WindowTitleHint;
  if (frame_flags & kFrameSystemMenu) flags |= Qt::WindowSystemMenuHint;
  if (frame_flags & kFrameMinButton) flags |= Qt::WindowMinimizeButtonHint;
  if (frame_flags & kFrameMaxButton) flags |= Qt::WindowMaximizeButtonHint;
  auto owned_frame = std::make_unique<detail::FrameWidget>(flags);
  detail::FrameWidget* frame_widget = owned_frame.get();
  WindowRecord& frame = add_record(Kind::frame, frame_widget, kDesktop, kDesktop, id, frame_style);
  // Until here the local pointer owns the widget; from now on the record does, and destroy_window
  // takes it from there.
  frame.top_level = std::move(owned_frame);
  frame_widget->handle = frame.handle;
  frame.text = title ? title : "";
  frame_widget->setWindowTitle(QString::fromUtf8(frame.text.c_str()));
  if (!(frame_flags & kFrameSizeBorder)) frame_widget->setFixedSize(frame_widget->size());

  auto* client_widget = new detail::Hosted<QWidget>(frame_widget);  // the frame owns it
  const Handle frame_handle = frame.handle;
  WindowRecord& c =
      add_record(Kind::client, client_widget, frame_handle, frame_handle, detail::kClientId, 0);
  c.shown = true;
  client_widget->handle = c.handle;
  c.procedure = cls->second.procedure;
  c.size_redraw = (cls->second.style & kClassSizeRedraw) != 0;
  // With static contents the toolkit repaints only the newly exposed part on a resize. A class
  // that asks for a redraw on sizing needs the whole client painted, so the attribute is off for
  // it.
  client_widget->setAttribute(Qt::WA_StaticContents, !c.size_redraw);
  const Handle client_handle = c.handle;
  if (WindowRecord* f = detail::find(frame_handle)) f->client = client_handle;
  if (client) *client = client_handle;

  // The client's procedure runs inside this call, with both records complete and linked. A
  // non-zero answer refuses the creation: the frame is destroyed, both windows get the destroy
  // message, and the client handle is cleared again.
  if (send(client_handle, Msg::create, 0, 0) != 0) {
    destroy_window(frame_handle);
    if (client) *client = kNoWindow;
    return kNoWindow;
  }
  if (frame_style & kStyleVisible) frame_widget->show();
  return frame_handle;
}

// The switch builds the widget for the kind; the steps after it are common to all kinds: record,
// limits, placement, enabling. An owner of zero means the parent.
Handle create_child(Handle parent, Kind kind, std::uint32_t style, const char* text,
                    std::uint16_t id, Handle owner) {
  WindowRecord* p = detail::find(parent);
  if (!p || !p->widget) return kNoWindow;
  if (kind == Kind::container && detail::refused(detail::Refusable::create_container)) {
    return kNoWindow;
  }
  QWidget* pw = p->widget;
  const std::string given = text ? text : "";
  const QString qtext = QString::fromUtf8(given.c_str());
  // Every child widget is made with its parent widget, which owns it from then on.
  QWidget* widget = nullptr;
  // Each hosted widget is a different type, so the address of its handle member is kept and filled
  // in once the record has given a number.
  Handle* handle_slot = nullptr;

  switch (kind) {
    case Kind::static_text:
    case Kind::picture: {
      auto* label = new detail::Hosted<QLabel>(pw);
      handle_slot = &label->handle;
      // Plain text keeps the label from reading markup in the caller's string.
      label->setTextFormat(Qt::PlainText);
      if (kind == Kind::picture) {
        QPixmap pixmap;
        // The text "#12" names bitmap 12. Without the leading sign, or when loading fails, the
        // label stays without a picture.
        const bool named = given.size() > 1 && given[0] == '#';
        if (named && detail::load_bitmap(static_cast<std::uint16_t>(std::atoi(given.c_str() + 1)),
                                         &pixmap)) {
          label->setPixmap(pixmap);
        }
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      } else {
        // Only the low byte chooses the layout; the higher bits carry other style flags.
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
      detail::set_entry_limit(field, 32);
      // The text is cut beforehand because the validator just installed does not hold back
      // setText.
      field->setText(detail::cut_to_characters(qtext, 32));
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
        // setReadOnly sets the interaction flags itself, so this must follow it for selection by
        // keyboard to remain.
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
      // A client or frame asked for as a child is recorded as a container, so apply_placement
      // positions it within its parent and not on the screen.
      kind = Kind::container;
      break;
    }
  }

  WindowRecord& r = add_record(kind, widget, parent, owner ? owner : parent, id, style);
  *handle_slot = r.handle;
  r.text = given;
  // A view gets 32 as well and is raised to 8192 on the next line, so the order matters. For an
  // entry field the number must agree with the limit given to the widget above.
  if (kind == Kind::entry_field || kind == Kind::text_view) r.text_limit = 32;
  if (kind == Kind::text_view) r.text_limit = 8192;
  r.place = Placement{};
  r.shown = (style & kStyleVisible) != 0;
  // Placement and the shown flag must be set before this call, which reads both.
  detail::apply_placement(r);
  if (style & kStyleDisabled) widget->setEnabled(false);

  if (kind == Kind::push_button) {
    // The lambda keeps the handle and not the record, so a click after the record is gone finds
    // nothing and is dropped. The owner and id are read at the time of the click.
    const Handle self = r.handle;
    QObject::connect(static_cast<QPushButton*>(widget), &QPushButton::clicked, widget, [self] {
      WindowRecord* b = detail::find(self);
      if (!b) return;
      post(b->owner, Msg::command, make_param(b->id, 0), make_param(kSourcePushButton, 0));
    });
  }
  return r.handle;
}


bool destroy_window(Handle window) {
  WindowRecord* r = detail::find(window);
  if (!r) return false;
  // Handles are collected and not record pointers, because the procedures called next may destroy
  // windows of the list themselves.
  std::vector<Handle> all;
  collect(window, all);
  for (Handle h : all) send(h, Msg::destroy, 0, 0);
  // Looked up again for the same reason: if a procedure has already destroyed this window, there
  // is nothing left to do and the answer is false.
  r = detail::find(window);
  if (!r) return false;
  if (WindowRecord* p = detail::find(r->parent)) {
    auto& siblings = p->children;
    // Only the top of the destroyed tree is taken out of its parent's list; the lists below it
    // vanish with their records.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
  }
  // The widget goes last, with the widgets of all its children, once no record is left
  // that an event of the dying widgets could reach: a top-level window's widget from its
  // record, a child's from its parent widget.
  std::unique_ptr<QWidget> widget =
      r->top_level ? std::move(r->top_level) : std::unique_ptr<QWidget>(r->widget.data());
  detail::WindowLayer& state = detail::layer();
  for (Handle h : all) {
    // The widget's address is the key here, so this entry must go while the record still holds it.
    if (WindowRecord* each = detail::find(h)) state.by_widget.erase(each->widget.data());
    state.windows.erase(h);
  }
  widget.reset();
  return true;
}

bool window_exists(Handle window) { return detail::widget_of(window) != nullptr; }

// Searches direct children only, and the first one created wins when ids repeat. A frame's client
// is found under kClientId.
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

// Zero is also the answer for an unknown window, so it does not prove that the window exists.
std::uint16_t id_of(Handle window) {
  WindowRecord* r = detail::find(window);
  return r ? r->id : 0;
}

// The previous procedure is returned so that the new one can pass messages on to it. For an
// unknown window or a null procedure nothing changes, and the default procedure is returned.
Procedure replace_procedure(Handle window, Procedure procedure) {
  WindowRecord* r = detail::find(window);
  if (!r || !procedure) return default_window_proc;
  Procedure previous = r->procedure;
  r->procedure = procedure;
  return previous;
}

}  // namespace platform::win
