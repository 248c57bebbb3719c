// Test support of the wizard's window system: what the toolkit's accessibility interface
// reports of a window, as assistive technologies would read it.
#include <QAccessible>
#include <QWidget>

#include "platform/testing/window_testing.h"
#include "platform/window/window_layer.h"

namespace platform::win {

namespace {

// Reads a window's role, name, labels and state from the toolkit's accessibility interface into an
// AccessibleReport. accessible_report turns the handle into a widget, queries its interface and
// translates the role through ROLE_NAMES; a role without a row there stays "other". The report is
// reset first and filled only once the interface proves valid, so a false return leaves the
// defaults.
struct RoleName {
  QAccessible::Role role;
  const char* name;
};

constexpr RoleName ROLE_NAMES[] = {
    //  toolkit role                 name
    {QAccessible::Window, "frame window"},    {QAccessible::Client, "client"},
    {QAccessible::EditableText, "editable text"}, {QAccessible::StaticText, "static text"},
    {QAccessible::Button, "push button"},     {QAccessible::Graphic, "graphic"},
};

}  // namespace

bool accessible_report(Handle window, AccessibleReport& report) {
  report = AccessibleReport{};
  QWidget* w = detail::widget_of(window);
  if (!w) return false;
  // The toolkit owns the interface, so it is not deleted here.
  QAccessibleInterface* access = QAccessible::queryAccessibleInterface(w);
  if (!access || !access->isValid()) return false;
  report.role = "other";
  for (const RoleName& row : ROLE_NAMES) {
    if (row.role == access->role()) report.role = row.name;
  }
  report.name = detail::utf8_of(access->text(QAccessible::Name));
  for (const auto& [label, relation] : access->relations(QAccessible::Label)) {
    if (!label || !(relation & QAccessible::Label)) continue;
    detail::WindowRecord* r = detail::find_widget(label->object());
    // Labels without a window record have no handle to report and are left out.
    if (r) report.labelled_by.push_back(r->handle);
  }
  const QAccessible::State state = access->state();
  // Only the invisible flag counts; a window that is merely off screen still reports as showing.
  report.showing = !state.invisible;
  report.focused = state.focused;
  return true;
}

}  // namespace platform::win
