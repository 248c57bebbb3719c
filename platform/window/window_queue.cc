// The connection to the window system and the message queue.
//
// Connecting makes the toolkit's application object (owned by the layer's record); the
// queue of posted messages is ours, and get_message lets the toolkit handle its own events
// while the queue is empty.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFont>

#include <cstdlib>
#include <string>

#include "platform/window/window_layer.h"

namespace platform::win {

namespace {

void wake_the_loop() {
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) d->wakeUp();
}

}  // namespace

namespace detail {

bool queue_empty() { return layer().queue.empty(); }

}  // namespace detail

// ---------------------------------------------------------------------------------------
// Messages

bool post(Handle window, Msg msg, Param p1, Param p2) {
  detail::WindowLayer& state = detail::layer();
  if (!state.queue_live || !detail::find(window)) return false;
  state.queue.push_back(QueueMessage{window, msg, p1, p2});
  wake_the_loop();
  return true;
}

void post_quit() {
  detail::WindowLayer& state = detail::layer();
  if (!state.queue_live) return;
  state.queue.push_back(QueueMessage{kNoWindow, Msg::quit, 0, 0});
  wake_the_loop();
}

bool get_message(QueueMessage& message) {
  detail::WindowLayer& state = detail::layer();
  while (state.queue.empty()) {
    if (!state.app || !state.queue_live) {
      message = QueueMessage{};
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  message = state.queue.front();
  state.queue.pop_front();
  return message.msg != Msg::quit;
}

Answer dispatch_message(const QueueMessage& message) {
  if (message.msg == Msg::quit) return 0;
  return send(message.window, message.msg, message.p1, message.p2);
}

// ---------------------------------------------------------------------------------------
// Connection and queue

Connection connect() {
  detail::WindowLayer& state = detail::layer();
  if (state.app) return 1;
  if (detail::refused(detail::Refusable::connect)) return 0;
  // The toolkit ends the process when its platform cannot be reached, so the platform list
  // always ends with the offscreen one; reaching it unasked means there is no display.
  const char* requested = std::getenv("QT_QPA_PLATFORM");
  const std::string original = requested ? requested : "";
  state.offscreen_requested = original.find("offscreen") != std::string::npos;
  if (!state.offscreen_requested) {
    const std::string list = (original.empty() ? std::string("xcb") : original) + ";offscreen";
    ::setenv("QT_QPA_PLATFORM", list.c_str(), 1);
  }
  state.app = std::make_unique<QApplication>(state.argc, state.argv);
  if (!state.offscreen_requested) {
    if (requested) {
      ::setenv("QT_QPA_PLATFORM", original.c_str(), 1);
    } else {
      ::unsetenv("QT_QPA_PLATFORM");
    }
  }
  if (!state.offscreen_requested && detail::offscreen_display()) {
    state.app.reset();
    return 0;
  }
  QApplication::setQuitOnLastWindowClosed(false);
  detail::install_access_factory();
  if (!std::getenv("QT_STYLE_OVERRIDE")) QApplication::setStyle(QStringLiteral("Fusion"));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(12);
  QApplication::setFont(font);
  return 1;
}

void disconnect(Connection connection) {
  detail::WindowLayer& state = detail::layer();
  if (connection == 0 || !state.app) return;
  std::vector<Handle> tops;
  for (auto& [handle, record] : state.windows) {
    if (record->parent == kDesktop) tops.push_back(handle);
  }
  for (Handle h : tops) destroy_window(h);
  state.classes.clear();
  state.help.clear();
  detail::release_icons();
  state.queue.clear();
  state.queue_live = false;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  state.app.reset();
}

Queue create_queue(Connection connection) {
  detail::WindowLayer& state = detail::layer();
  if (connection == 0 || !state.app || detail::refused(detail::Refusable::create_queue)) return 0;
  state.queue.clear();
  state.queue_live = true;
  return 1;
}

void destroy_queue(Queue queue) {
  if (queue == 0) return;
  detail::WindowLayer& state = detail::layer();
  state.queue.clear();
  state.queue_live = false;
}

}  // namespace platform::win
