// Painting: a painting is begun inside the handling of a paint message and ended by the
// procedure that began it; its paint handle is the address of its record, which the layer
// owns in its list of paintings. Elsewhere begin_paint gives 0, and every request on 0 does
// nothing.
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPalette>

#include <algorithm>

#include "platform/window/window_layer.h"

namespace platform::win {

using detail::PaintState;
using detail::paint_state;
using detail::to_qcolor;
using detail::to_qrect;
using detail::to_rect;

namespace detail {

namespace {

// Begins a painting of w, owned by the layer until end_paint.
PaintState* start_painting(QWidget* w) {
  // Each record has its own allocation, so its address, which serves as the paint handle, stays
  // the same when the list grows.
  auto owned = std::make_unique<PaintState>();
  PaintState* state = owned.get();
  state->widget = w;
  // The height at the start is kept for the whole painting; the drawing requests turn y upward
  // into y downward with it.
  state->height = w->height();
  layer().paints.push_back(std::move(owned));
  state->painter.begin(w);
  return state;
}

}  // namespace

// The handle is compared with the addresses of the open paintings and never dereferenced, so 0
// finds nothing and gives nullptr.
PaintState* paint_state(PaintHandle paint) {
  for (const std::unique_ptr<PaintState>& s : layer().paints) {
    if (reinterpret_cast<PaintHandle>(s.get()) == paint) return s.get();
  }
  return nullptr;
}

// Opens a painting just for the erase message and passes its handle and the update rectangle, both
// valid only until this returns. A nonzero answer asks for the fill with the palette's window
// colour; zero leaves the background as the procedures left it.
void erase_for_paint(WindowRecord& r, const QPaintEvent* pe) {
  QWidget* w = r.widget;
  PaintState* state = start_painting(w);
  Rect update = to_rect(pe->rect(), w->height());
  const Answer erase = send(r.handle, Msg::erase_background,
                            static_cast<Param>(reinterpret_cast<std::uintptr_t>(state)),
                            reinterpret_cast<Param>(&update));
  if (erase != 0 && w) state->painter.fillRect(pe->rect(), w->palette().color(QPalette::Window));
  // Ended before the paint message proper, because the toolkit allows one active painter on a
  // widget at a time.
  end_paint(reinterpret_cast<PaintHandle>(state));
}

}  // namespace detail

PaintHandle begin_paint(Handle window, Rect* update) {
  if (update) *update = Rect{};
  QWidget* w = detail::widget_of(window);
  detail::WindowLayer& state = detail::layer();
  // The toolkit permits painting on a widget only during its paint event, so the window must be
  // the one whose event is being handled now.
  if (!w || w != state.paint_widget || !w->testAttribute(Qt::WA_WState_InPaintEvent)) return 0;
  PaintState* painting = detail::start_painting(w);
  // In a widget 100 high, a region 20 high starting 10 below the top becomes bottom 70, top 90.
  if (update) *update = to_rect(state.paint_rect, w->height());
  return reinterpret_cast<PaintHandle>(painting);
}

void end_paint(PaintHandle paint) {
  PaintState* s = paint_state(paint);
  if (!s) return;
  // The painter must stop before its record is destroyed below. It may be inactive if it never
  // began on the widget.
  if (s->painter.isActive()) s->painter.end();
  auto& paints = detail::layer().paints;
  paints.erase(std::remove_if(paints.begin(), paints.end(),
                              [s](const std::unique_ptr<PaintState>& p) { return p.get() == s; }),
               paints.end());
}

// Stores the colours in the painting's record without touching its painter; fill_rect and
// draw_text go by the colours passed to them.
void set_paint_colours(PaintHandle paint, Colour foreground, Colour background) {
  PaintState* s = paint_state(paint);
  if (!s) return;
  s->foreground = foreground;
  s->background = background;
}

// With height 100, a rectangle from left 10, bottom 20 to right 60, top 50 is filled at x 10, y
// 50, 50 wide and 30 high. An empty or reversed one draws nothing.
void fill_rect(PaintHandle paint, const Rect& rect, Colour colour) {
  PaintState* s = paint_state(paint);
  if (!s || !s->painter.isActive()) return;
  const QRect r = to_qrect(rect, s->height);
  if (!r.isEmpty()) s->painter.fillRect(r, to_qcolor(colour));
}

// Draws one line and returns how many UTF-8 bytes of the text it took, so that a caller can go on
// with the rest. The space at which the text was cut is not counted.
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
    // The last space whose preceding text fits wins: if "one two" fits but "one two three" does
    // not, cut goes from 3 to 7.
    for (qsizetype i = 0; i < full.size(); ++i) {
      if (full.at(i) == QLatin1Char(' ') && metrics.horizontalAdvance(full.left(i)) <= r.width()) {
        cut = i;
      }
    }
    // Not even the first word is known to fit: take it whole, or the entire text if it has no
    // space, and let the clip below trim it.
    if (cut < 0) {
      cut = full.indexOf(QLatin1Char(' '));
      if (cut < 0) cut = full.size();
    }
    shown = full.left(cut);
  }
  int align = Qt::TextSingleLine;
  align |= (flags & kDrawCentre) ? Qt::AlignHCenter : Qt::AlignLeft;
  align |= (flags & kDrawVCentre) ? Qt::AlignVCenter : Qt::AlignTop;
  // Saving and restoring keeps the clip, pen and font from affecting later drawing in the same
  // painting.
  s->painter.save();
  s->painter.setClipRect(r);
  s->painter.setPen(to_qcolor(foreground));
  s->painter.setFont(s->widget->font());
  s->painter.drawText(r, align, shown);
  s->painter.restore();
  return static_cast<int>(shown.toUtf8().size());
}

void draw_border(PaintHandle paint, const Rect& rect, int cx, int cy, Colour colour) {
  PaintState* s = paint_state(paint);
  if (!s || !s->painter.isActive() || rect.right <= rect.left || rect.top <= rect.bottom) return;
  // The sides lie inside the rectangle and are limited to it: from left 10 to right 14 with cx 6,
  // the left and right sides both cover 10 to 14. A thickness of 0 gives empty sides, which
  // fill_rect skips.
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
  // This only schedules a repaint; the paint message comes later, from the event loop.
  w->update();
  return true;
}

void show_pointer() {
  if (!detail::layer().app) return;
  // Override cursors form a stack. Blank ones are taken off the top until another shape or none is
  // left, so a busy cursor on top stays.
  while (QGuiApplication::overrideCursor() &&
         QGuiApplication::overrideCursor()->shape() == Qt::BlankCursor) {
    QGuiApplication::restoreOverrideCursor();
  }
}

// Measures in the widget's own font, the one draw_text uses, so the two agree on what fits.
int text_width(Handle window, const char* text) {
  QWidget* w = detail::widget_of(window);
  if (!w || !text) return 0;
  return QFontMetrics(w->font()).horizontalAdvance(QString::fromUtf8(text));
}

}  // namespace platform::win
