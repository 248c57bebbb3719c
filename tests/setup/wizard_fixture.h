// Helpers of the wizard tests: scratch folders, the wizard started in-process on the
// offscreen display, and input on its buttons and fields.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/testing/window_testing.h"
#include "platform/window/window_system.h"
#include "setup/wizard_resources.h"
#include "setup/wizard_state.h"

namespace wizard_test {

namespace win = platform::win;

// A fresh folder under the system's temporary folder, removed with everything in it.
struct ScratchFolder {
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::filesystem::path path;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// Fixed display settings, so that geometry and pixels do not depend on the machine.
void use_test_display();

// Runs the wizard in this process with its profile folder in a scratch folder.
class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the wizard (with the given string table and images); expects success.
  void start(const win::ResourceSet* resources = &setup::WIZARD_RESOURCES);
  // Clicks the button with the first mouse button and handles what follows.
  void click(win::Handle button);
  // Types into a field after giving it the focus.
  void type_into(win::Handle field, const char* text);
  // Dispatches queued messages; true when the wizard asked to end.
  bool drain();
  // Ends the message loop if needed and shuts the wizard down; returns its status.
  int finish();

  std::string text_of(win::Handle window) const;
  // The window has an area and is visible.
  bool shows(win::Handle window) const;
  std::filesystem::path profile_path() const { return system_dir.path / "qls2.ini"; }

  ScratchFolder system_dir;
  bool started = false;
  bool quit_seen = false;
};

}  // namespace wizard_test
