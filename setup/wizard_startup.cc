// Start-up and shutdown of the setup wizard, each in a fixed order.
//
// Start-up: connect to the window system, create the message queue, open the product
// profile on the boot drive, register the client class, create the main window (whose
// client builds every child window while it is created), give it its icon, install the
// frame filter, create the help instance, colour the frame and show it at its initial place.
// A failure in the first steps is reported in a message box and ends the program with -1.
//
// Shutdown: destroy the help instance and the main window, pause, close the profile,
// destroy the queue and disconnect. The status is 0, or -1 when the finish step could not
// store the entries (it has told the user why).
#include "setup/wizard_startup.h"

#include "setup/wizard_frame.h"
#include "setup/wizard_ids.h"
#include "setup/wizard_resources.h"
#include "setup/wizard_state.h"

namespace setup {

namespace {

constexpr int kBeepFrequency = 100;   // Hz
constexpr int kBeepDuration = 100;    // ms
constexpr int kShutdownPause = 200;   // ms between destroying the window and closing the profile
constexpr int kHelpTitleSize = 20;

// Initial place of the main window: lower-left corner and size, in screen pixels, y upward.
constexpr int kInitialX = 20;
constexpr int kInitialY = 20;
constexpr int kInitialWidth = 550;
constexpr int kInitialHeight = 400;

constexpr std::uint32_t kMainFrameFlags = win::kFrameTitleBar | win::kFrameSystemMenu |
                                          win::kFrameSizeBorder | win::kFrameMinButton |
                                          win::kFrameMaxButton | win::kFrameTaskList |
                                          win::kFrameAutoIcon;

void report(const char* text) {
  win::message_box(win::kDesktop, win::kDesktop, text, kWizardTitle, kFrameId,
                   win::kBoxOk | win::kBoxError | win::kBoxMoveable);
}

// Destroys the message queue and disconnects from the window system, in that order.
void close_queue_and_connection() {
  win::destroy_queue(wizard.queue);
  win::disconnect(wizard.connection);
  wizard.queue = 0;
  wizard.connection = 0;
}

void start_help() {
  char title[kHelpTitleSize];
  if (win::load_string(kStrHelpTitle, kHelpTitleSize, title) <= 0) return;
  win::HelpInit init;
  init.title = title;
  init.help_table = kHelpTable;
  init.library = "";
  std::uint32_t error = 0;
  wizard.help = win::help_create(init, &error);
  if (wizard.help != 0 && error == 0 && win::help_associate(wizard.help, wizard.client)) {
    wizard.help_available = true;
  }
}

}  // namespace

std::string build_profile_path(bool drive_known, std::uint32_t drive) {
  if (!drive_known || drive < 1 || drive > 26) return kProfileBareName;
  std::string path = kProfileTemplate;
  path[0] = static_cast<char>('a' + (drive - 1));
  return path;
}

int wizard_start() {
  wizard = WizardState{};
  win::set_program_resources(wizard_resource_set);

  wizard.connection = win::connect();
  if (wizard.connection == 0) {
    win::beep(kBeepFrequency, kBeepDuration);
    report(kNoConnectionText);
    return -1;
  }
  wizard.queue = win::create_queue(wizard.connection);
  if (wizard.queue == 0) {
    win::beep(kBeepFrequency, kBeepDuration);
    report(kNoQueueText);
    win::disconnect(wizard.connection);
    wizard.connection = 0;
    return -1;
  }

  std::uint32_t drive = 0;
  const bool drive_known = platform::query_boot_drive(&drive);
  wizard.profile =
      platform::profile_open(build_profile_path(drive_known, drive).c_str(), &wizard.profile_fault);

  if (!win::register_class(kClientClass, client_window_proc, win::kClassSizeRedraw, 0)) {
    report(kNoClassText);
    close_queue_and_connection();
    return -1;
  }

  wizard.frame = win::create_frame(kClientClass, kWizardTitle, 0, kMainFrameFlags, kFrameId,
                                   &wizard.client);
  if (wizard.frame == win::kNoWindow) {
    report(kNoMainWindowText);
    close_queue_and_connection();
    return -1;
  }

  win::set_frame_icon(wizard.frame, win::load_icon(kMainIcon));
  wizard.frame_previous_proc = win::replace_procedure(wizard.frame, frame_filter_proc);
  start_help();
  win::set_colour(wizard.frame, win::ColourRole::background, win::kPaleGrey);
  win::set_colour(wizard.frame, win::ColourRole::foreground, win::kBlack);
  win::set_window_pos(wizard.frame, kInitialX, kInitialY, kInitialWidth, kInitialHeight,
                      win::kPosMove | win::kPosSize | win::kPosZOrder | win::kPosShow |
                          win::kPosActivate);
  focus_current_page();
  return 0;
}

void wizard_run() {
  win::QueueMessage message;
  while (win::get_message(message)) win::dispatch_message(message);
}

int wizard_shutdown() {
  if (wizard.help != 0) win::help_destroy(wizard.help);
  wizard.help = 0;
  wizard.help_available = false;
  if (win::window_exists(wizard.frame)) win::destroy_window(wizard.frame);
  wizard.frame = win::kNoWindow;
  wizard.client = win::kNoWindow;
  win::wait_milliseconds(kShutdownPause);
  platform::profile_close(wizard.profile);
  wizard.profile = 0;
  close_queue_and_connection();
  return wizard.save_failed ? -1 : 0;
}

int wizard_main() {
  const int status = wizard_start();
  if (status != 0) return status;
  wizard_run();
  return wizard_shutdown();
}

}  // namespace setup
