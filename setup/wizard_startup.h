// Start-up and shutdown of the setup wizard, and its program entry.
#pragma once

#include <cstdint>
#include <string>

namespace setup {

inline constexpr char kWizardTitle[] = "Quenlo Suite for Kurv";
inline constexpr char kClientClass[] = "QLSREG2";
inline constexpr char kProfileTemplate[] = " :\\kurv\\qls2.ini";  // blank: the boot drive
inline constexpr char kProfileBareName[] = "qls2.ini";

inline constexpr char kNoConnectionText[] = "Ошибка инициализации приложения";
inline constexpr char kNoQueueText[] = "Ошибка создания очереди сообщений";
inline constexpr char kNoClassText[] = "Could Not Register Class";
inline constexpr char kNoMainWindowText[] = "Could Not Create Main Window";

// The product profile's path for the boot drive (1 = A), or the bare name when the drive is
// not known.
std::string build_profile_path(bool drive_known, std::uint32_t drive);

// Connects, opens the profile, creates and shows the main window: 0, or -1 after a failure
// has been reported and everything reached has been released.
int wizard_start();
// Gets and dispatches messages until the quit message.
void wizard_run();
// Destroys the main window, closes the profile and disconnects: 0, or -1 when the entries
// could not be stored.
int wizard_shutdown();
// The whole program: 0 after a normal end, -1 when start-up fails or the entries could not
// be stored.
int wizard_main();

}  // namespace setup
