// The window layer's one record of process-wide state, and the conversions that every part
// of the layer shares: colours, rectangles between y upward and y downward, UTF-8 text.
#include <QGuiApplication>
#include <QScreen>

#include <cstring>

#include "platform/window/window_layer.h"

namespace platform::win::detail {

namespace {
WindowLayer the_layer;
}  // namespace

WindowLayer& layer() { return the_layer; }

WindowLayer::~WindowLayer() {
  // A connection still open when the process ends is left to the end of the process: the
  // toolkit cannot be taken down while the program's static objects are being destroyed.
  if (app) {
    for (auto& [handle, record] : windows) static_cast<void>(record->top_level.release());
    static_cast<void>(app.release());
  }
}

bool refused(Refusable request) {
  const RefusalCheck check = layer().refusals[static_cast<std::size_t>(request)];
  return check != nullptr && check();
}

bool offscreen_display() {
  return layer().app && QGuiApplication::platformName() == QLatin1String("offscreen");
}

QColor to_qcolor(Colour c) { return QColor(static_cast<QRgb>(0xFF000000u | c)); }

QRect to_qrect(const Rect& r, int height) {
  if (r.right <= r.left || r.top <= r.bottom) return QRect();
  return QRect(r.left, height - r.top, r.right - r.left, r.top - r.bottom);
}

Rect to_rect(const QRect& q, int height) {
  if (q.isEmpty()) return Rect{};
  return Rect{q.left(), height - (q.top() + q.height()), q.left() + q.width(), height - q.top()};
}

int screen_height() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().height() : 0;
}

std::string utf8_of(const QString& s) {
  const QByteArray bytes = s.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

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

}  // namespace platform::win::detail
