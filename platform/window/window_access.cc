// Assistive technologies: what screen readers and other tools learn of the windows through
// the toolkit's accessibility interfaces (and, on this host, the AT-SPI bus).
//
// A frame is reported as a frame window named by its title; a control that a static text
// labels is named by the label's text and related to it. Which windows are showing follows
// from the toolkit's visibility (apply_placement): a window of no area is not showing.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

#include "platform/window/window_layer.h"

namespace platform::win {

namespace detail {

namespace {

QAccessibleInterface* frame_interface(const QString& /*class_name*/, QObject* object) {
  if (auto* frame = dynamic_cast<FrameWidget*>(object)) {
    return new QAccessibleWidget(frame, QAccessible::Window);
  }
  return nullptr;
}

}  // namespace

void install_access_factory() {
  // The toolkit forgets its factories with its application object, and takes each once.
  QAccessible::installFactory(frame_interface);
}

QString static_text_label(const QWidget* label, const std::string& text) {
  QString shown = QString::fromUtf8(text.c_str());
  if (static_cast<const QLabel*>(label)->buddy()) shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return shown;
}

}  // namespace detail

bool set_label_of(Handle label, Handle control) {
  detail::WindowRecord* l = detail::find(label);
  detail::WindowRecord* c = detail::find(control);
  if (!l || !c || !l->widget || !c->widget || l->kind != Kind::static_text) return false;
  auto* text = static_cast<QLabel*>(l->widget.data());
  text->setBuddy(c->widget);
  text->setText(detail::static_text_label(text, l->text));
  return true;
}

}  // namespace platform::win
