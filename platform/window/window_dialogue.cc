// Dialogue: message boxes, beeps and timed waits.
#include <QApplication>
#include <QMessageBox>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/window/window_layer.h"

namespace platform::win {

void message_box(Handle /*parent*/, Handle /*owner*/, const char* text, const char* title,
                 std::uint16_t /*id*/, std::uint32_t style) {
  const char* shown_text = text ? text : "";
  const char* shown_title = title ? title : "";
  // A box on the offscreen platform would wait for a click that nobody can give.
  if (!detail::layer().app || detail::offscreen_display()) {
    std::fprintf(stderr, "%s: %s\n", shown_title, shown_text);
    std::fflush(stderr);
    return;
  }
  QMessageBox box((style & kBoxError) ? QMessageBox::Critical : QMessageBox::NoIcon,
                  QString::fromUtf8(shown_title), QString::fromUtf8(shown_text), QMessageBox::Ok);
  box.exec();
}

void beep(int /*frequency*/, int /*milliseconds*/) {
  if (detail::layer().app && !detail::offscreen_display()) QApplication::beep();
}

void wait_milliseconds(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform::win
