// The qlsreg2 program itself: without a display, and in a real window on a virtual X server.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/profile/profile_service.h"
#include "tests/setup/wizard_fixture.h"

namespace wizard_test {
namespace {

// Runs a shell command line; returns its exit status (the low byte, as the shell sees it).
int run(const std::string& command) {
  const int raw = std::system(command.c_str());
  // On POSIX the raw wait status keeps the exit code in bits 8 to 15, so 0xFF00 becomes 255. A
  // program that returns -1 therefore shows up here as 255.
  return (raw >> 8) & 0xFF;
}

// Asks the shell's own lookup, so it finds what later command lines would find. The name goes in
// unquoted and has to be a single plain word.
bool installed(const char* program) {
  return run(std::string("command -v ") + program + " >/dev/null 2>&1") == 0;
}

// Three ways to have no usable display: no platform named, a platform that needs an X server, and
// a platform that does not exist. They have to end alike, with the same message and status.
TEST(Program, WithoutADisplayItReportsOnStandardErrorAndEndsWithMinusOne) {
  ScratchFolder folder;
  const std::string err = (folder.path / "stderr").string();
  // The empty entry stands for an unset QT_QPA_PLATFORM: the command then removes the variable
  // with -u instead of setting it to nothing.
  for (const char* platform : {"", "xcb", "no-such-platform"}) {
    SCOPED_TRACE(platform);
    // Both display variables are removed so that a developer's own desktop cannot let the program
    // start. If it hangs, timeout ends it with 124, which fails the check for 255.
    const std::string command =
        std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") +
        (*platform ? std::string("QT_QPA_PLATFORM=") + platform : "-u QT_QPA_PLATFORM") +
        " KURV_SYSTEM_DIR='" + folder.path.string() + "' timeout 30 '" KURV_QLSREG2_BIN
        "' some arguments 2>'" + err + "' >/dev/null";
    EXPECT_EQ(run(command), 255) << "status -1";
    // The redirection truncates the file on each round, so the text belongs to this platform
    // alone.
    const std::string text = read_file(err);
    EXPECT_NE(text.find("Quenlo Suite for Kurv: Ошибка инициализации приложения"),
              std::string::npos)
        << text;
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path / "qls2.ini"));
}

bool real_windows_available() {
  return installed("Xvfb") && installed("xdotool") && installed("python3");
}
constexpr const char* kNoRealWindows =
    "Xvfb, xdotool or python3 is not installed: the real-window test is skipped (Debian "
    "packages xvfb, xdotool, python3)";

// Runs a scenario of tools/wizard-xvfb.sh with its profile in folder/profile; true when it
// ended with 0. *log receives what it printed.
bool run_scenario(const char* scenario, const ScratchFolder& folder, std::string* log) {
  // The pictures go to the artefact folder, not the scratch folder, so they are still there once
  // the test has ended.
  const std::string pictures = std::string(KURV_ARTEFACT_DIR) + "/xvfb";
  const std::string log_file = (folder.path / "log").string();
  // The script receives the program, the picture folder, the profile folder and the scenario, in
  // this order. The macros are joined to their neighbours as string literals and have to be
  // literals themselves.
  const std::string command = "LSAN_OPTIONS=suppressions='" KURV_SOURCE_DIR
                              "/tests/setup/wizard_lsan.supp':print_suppressions=0 "
                              "timeout 120 bash '" KURV_SOURCE_DIR "/tools/wizard-xvfb.sh' '"
                              KURV_QLSREG2_BIN "' '" + pictures + "' '" +
                              (folder.path / "profile").string() + "' " + scenario + " >'" +
                              log_file + "' 2>&1";
  // The log is read whatever the status, so that a failing assertion can print it. A run cut off
  // after 120 seconds gives 124 and counts as failed.
  const int status = run(command);
  *log = read_file(log_file);
  return status == 0;
}

TEST(Program, InARealWindowTheUserStepsThroughAndTheProfileHoldsTheEntries) {
  if (!real_windows_available()) GTEST_SKIP() << kNoRealWindows;
  ScratchFolder folder;
  std::string log;
  ASSERT_TRUE(run_scenario("steps", folder, &log)) << log;
  const std::string profile = read_file(folder.path / "profile" / "qls2.ini");
  std::string value;
  EXPECT_TRUE(platform::ini_lookup(profile, "Common", "UserName", &value));
  EXPECT_EQ(value, "Jane Roe");
  EXPECT_TRUE(platform::ini_lookup(profile, "Common", "CompanyName", &value));
  EXPECT_EQ(value, "ACME, Inc.");
  const std::string pictures = std::string(KURV_ARTEFACT_DIR) + "/xvfb";
  for (const char* page : {"qlsreg2-1-agreement", "qlsreg2-2-owner", "qlsreg2-3-ready"}) {
    const auto path = std::filesystem::path(pictures) / (std::string(page) + ".png");
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
}

TEST(Program, WithTheKeyboardAloneOnlyTheVisibleFieldsChange) {
  if (!real_windows_available()) GTEST_SKIP() << kNoRealWindows;
  ScratchFolder folder;
  std::string log;
  ASSERT_TRUE(run_scenario("keys", folder, &log)) << log;
  // Keys typed on the agreement and ready pages reached neither field; on the owner page
  // the focus was on the name field, and Tab led to the company.
  EXPECT_EQ(read_file(folder.path / "profile" / "qls2.ini"),
            "[Common]\nUserName=Old Name Jr\nCompanyName=New Company\n")
      << log;
}

TEST(Program, AProfileThatCannotBeWrittenIsToldInABoxAndEndsWith255) {
  if (!real_windows_available()) GTEST_SKIP() << kNoRealWindows;
  ScratchFolder folder;
  std::string log;
  // The status checked here is the script's, which has to be 0 even though the program itself ends
  // with 255. The program's status is taken from the log line below.
  ASSERT_TRUE(run_scenario("unsaved", folder, &log)) << log;
  EXPECT_NE(log.find("qlsreg2 ended with status 255"), std::string::npos) << log;
}

TEST(Program, AScreenReaderOnTheAccessibilityBusReadsOnePageAtATime) {
  if (!real_windows_available()) GTEST_SKIP() << kNoRealWindows;
  if (!installed("dbus-run-session") || !installed("dbus-daemon") ||
      !std::filesystem::exists("/usr/libexec/at-spi-bus-launcher")) {
    GTEST_SKIP() << "no D-Bus session or accessibility bus: the AT-SPI test is skipped (Debian "
                    "packages dbus-daemon, at-spi2-core)";
  }
  if (run("/usr/bin/python3 -c 'import pyatspi' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "pyatspi is not installed: the AT-SPI test is skipped (Debian package "
                    "python3-pyatspi)";
  }
  ScratchFolder folder;
  std::string log;
  // EXPECT lets the search for FAILED run as well when the scenario ends with an error.
  EXPECT_TRUE(run_scenario("atspi", folder, &log)) << log;
  EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;
}

}  // namespace
}  // namespace wizard_test
