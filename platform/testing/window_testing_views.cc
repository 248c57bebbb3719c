// Test support of the wizard's window system: pictures of windows, the state of text views,
// and the number of windows alive.
#include <QImage>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QWidget>

#include "platform/testing/window_testing.h"
#include "platform/window/window_layer.h"

namespace platform::win {

namespace {

// Returns nullptr for an unknown handle, for a window of another kind and for a widget already
// gone. The kind check is what makes the static cast valid, so it must stay ahead of it. The
// queries below turn nullptr into 0, false or an empty string.
QPlainTextEdit* view_widget(Handle view) {
  detail::WindowRecord* r = detail::find(view);
  if (!r || r->kind != Kind::text_view || !r->widget) return nullptr;
  return static_cast<QPlainTextEdit*>(r->widget.data());
}

}  // namespace

// The picture is reset before the window is looked up, so a failed call leaves it empty rather
// than holding an earlier image.
bool render_window(Handle window, Picture& picture) {
  QWidget* w = detail::widget_of(window);
  picture = Picture{};
  if (!w) return false;
  // RGB32 gives each pixel one 32-bit QRgb, which the cast of the scan lines below relies on. The
  // size comes from the grabbed image, which on a scaled display is larger than the widget's
  // logical size.
  const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  picture.width = image.width();
  picture.height = image.height();
  picture.pixels.resize(static_cast<std::size_t>(picture.width) *
                        static_cast<std::size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < picture.width; ++x) {
      // Pixels lie row by row from the top: in a picture 100 wide, x 5 of row 2 is element 205.
      // The mask drops the alpha byte, so 0xFF336699 becomes 0x336699.
      picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) +
                     static_cast<std::size_t>(x)] = line[x] & 0xFFFFFFu;
    }
  }
  return true;
}

bool save_window_png(Handle window, const char* path) {
  QWidget* w = detail::widget_of(window);
  if (!w || !path) return false;
  return w->grab().save(QString::fromUtf8(path), "PNG");
}

int view_scroll_position(Handle view, bool vertical) {
  QPlainTextEdit* v = view_widget(view);
  if (!v) return 0;
  return vertical ? v->verticalScrollBar()->value() : v->horizontalScrollBar()->value();
}

int view_scroll_maximum(Handle view, bool vertical) {
  QPlainTextEdit* v = view_widget(view);
  if (!v) return 0;
  return vertical ? v->verticalScrollBar()->maximum() : v->horizontalScrollBar()->maximum();
}

// The toolkit calls a scroll bar visible only while its ancestors are shown too, so a view in a
// hidden window gives false however long its text is.
bool view_scroll_bar_visible(Handle view, bool vertical) {
  QPlainTextEdit* v = view_widget(view);
  if (!v) return false;
  return vertical ? v->verticalScrollBar()->isVisible() : v->horizontalScrollBar()->isVisible();
}

bool view_is_read_only(Handle view) {
  QPlainTextEdit* v = view_widget(view);
  return v && v->isReadOnly();
}

// The length is passed on explicitly, so a zero character inside the text does not cut the result
// short.
std::string view_text(Handle view) {
  QPlainTextEdit* v = view_widget(view);
  if (!v) return std::string();
  const QByteArray bytes = v->toPlainText().toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The anchor is the fixed end of the selection, counted in the toolkit's UTF-16 units, not in
// UTF-8 bytes.
int view_anchor(Handle view) {
  QPlainTextEdit* v = view_widget(view);
  return v ? v->textCursor().anchor() : 0;
}

bool view_cursor_visible(Handle view) {
  QPlainTextEdit* v = view_widget(view);
  return v && (v->textInteractionFlags() & Qt::TextSelectableByKeyboard);
}

// Counts records, hidden windows included, not the widgets seen on the screen.
int live_window_count() { return static_cast<int>(detail::layer().windows.size()); }

}  // namespace platform::win
