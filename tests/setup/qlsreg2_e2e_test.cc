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
  return (raw >> 8) & 0xFF;
}

bool installed(const char* program) {
  return run(std::string("command -v ") + program + " >/dev/null 2>&1") == 0;
}

TEST(Program, WithoutADisplayItReportsOnStandardErrorAndEndsWithMinusOne) {
  ScratchFolder folder;
  const std::string err = (folder.path / "stderr").string();
  for (const char* platform : {"", "xcb", "no-such-platform"}) {
    SCOPED_TRACE(platform);
    const std::string command =
        std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") +
        (*platform ? std::string("QT_QPA_PLATFORM=") + platform : "-u QT_QPA_PLATFORM") +
        " KURV_SYSTEM_DIR='" + folder.path.string() + "' timeout 30 '" KURV_QLSREG2_BIN
        "' some arguments 2>'" + err + "' >/dev/null";
    EXPECT_EQ(run(command), 255) << "status -1";
    const std::string text = read_file(err);
    EXPECT_NE(text.find("Quenlo Suite for Kurv: Ошибка инициализации приложения"),
              std::string::npos)
        << text;
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path / "qls2.ini"));
}

TEST(Program, InARealWindowTheUserStepsThroughAndTheProfileHoldsTheEntries) {
  if (!installed("Xvfb") || !installed("xdotool") || !installed("python3")) {
    GTEST_SKIP() << "Xvfb, xdotool or python3 is not installed: the real-window test is "
                    "skipped (Debian packages xvfb, xdotool, python3)";
  }
  ScratchFolder folder;
  const std::string pictures = std::string(KURV_ARTEFACT_DIR) + "/xvfb";
  const std::string log = (folder.path / "log").string();
  const std::string command = "LSAN_OPTIONS=suppressions='" KURV_SOURCE_DIR
                              "/tests/setup/wizard_lsan.supp':print_suppressions=0 "
                              "timeout 120 bash '" KURV_SOURCE_DIR "/tools/wizard-xvfb.sh' '"
                              KURV_QLSREG2_BIN "' '" + pictures + "' '" +
                              (folder.path / "profile").string() + "' >'" + log + "' 2>&1";
  ASSERT_EQ(run(command), 0) << read_file(log);
  const std::string profile = read_file(folder.path / "profile" / "qls2.ini");
  std::string value;
  EXPECT_TRUE(platform::ini_lookup(profile, "Common", "UserName", &value));
  EXPECT_EQ(value, "Jane Roe");
  EXPECT_TRUE(platform::ini_lookup(profile, "Common", "CompanyName", &value));
  EXPECT_EQ(value, "ACME, Inc.");
  for (const char* page : {"qlsreg2-1-agreement", "qlsreg2-2-owner", "qlsreg2-3-ready"}) {
    const auto path = std::filesystem::path(pictures) / (std::string(page) + ".png");
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
}

}  // namespace
}  // namespace wizard_test
