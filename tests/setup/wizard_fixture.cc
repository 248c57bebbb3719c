// Helpers of the wizard tests.
#include "tests/setup/wizard_fixture.h"

#include <fstream>
#include <random>
#include <sstream>

#include "setup/wizard_startup.h"

namespace wizard_test {

// Tries up to 100 random names. On failure path stays empty, which the destructor takes as nothing
// to remove.
ScratchFolder::ScratchFolder() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = base / ("qlsreg2-test-" + std::to_string(random()));
    // True only when this call made the folder; an existing one gives false and leads to another
    // name, so two test processes cannot share a folder.
    if (std::filesystem::create_directory(candidate)) {
      path = candidate;
      return;
    }
  }
  ADD_FAILURE() << "no scratch folder could be made";
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  if (!path.empty()) {
    // Gives the owner's rights back first, because a folder without write permission would keep
    // its entries from being deleted. The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
  }
}

// A file that cannot be opened reads as empty text, so tests that care about its absence ask for
// existence separately. Binary mode keeps the bytes exact for comparison.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Qt reads these variables when its application object is created, so they have to be set before
// the wizard starts.
void use_test_display() {
  // The offscreen display without window-frame margins: the client is the whole window.
  // One file per test process, so that processes running side by side never read a file
  // that another one is still writing.
  struct ConfigFile {
    ConfigFile() {
      std::random_device random;
      path = std::filesystem::temp_directory_path() /
             ("qlsreg2-test-offscreen-" + std::to_string(random()) + ".json");
      write_file(path,
                 "{ \"windowFrameMargins\": false, \"screens\": [ { \"name\": \"Test\", \"x\": 0, "
                 "\"y\": 0, \"width\": 1024, \"height\": 768, \"logicalDpi\": 96, \"dpr\": 1 } ] }\n");
    }
    ~ConfigFile() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
    std::filesystem::path path;
  };
  // Made on the first call, shared by the later ones and removed when the process exits.
  static const ConfigFile file;
  const std::string config = file.path.string();
  win::set_environment("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str());
  win::set_environment("QT_SCALE_FACTOR", "1");
  win::set_environment("QT_STYLE_OVERRIDE", "Fusion");
  win::set_environment("QT_QPA_OFFSCREEN_NO_GLX", "1");
}

void WizardTest::SetUp() {
  use_test_display();
  win::set_environment("KURV_SYSTEM_DIR", system_dir.path.c_str());
  win::set_environment("KURV_BOOT_DRIVE", nullptr);
}

void WizardTest::TearDown() {
  // Covers tests that stop early or leave the wizard running. It has to come before the window
  // count, which would otherwise include the wizard's own windows.
  if (started) finish();
  EXPECT_EQ(win::live_window_count(), 0) << "a window outlived the main window";
  for (int p = 0; p < static_cast<int>(win::FailPoint::count); ++p) {
    win::fail_next(static_cast<win::FailPoint>(p), false);
  }
  // A test may have started with its own string table; the next one gets the default again.
  setup::wizard_resource_set = &setup::WIZARD_RESOURCES;
}

void WizardTest::start(const win::ResourceSet* resources) {
  setup::wizard_resource_set = resources;
  ASSERT_EQ(setup::wizard_start(), 0);
  started = true;
  // A test may start the wizard several times, and a quit left over from the previous run would
  // make drain() skip the queue.
  quit_seen = false;
  win::process_events();
}

void WizardTest::click(win::Handle button) {
  win::Placement p;
  ASSERT_TRUE(win::query_window_pos(button, p));
  ASSERT_GT(p.cx, 0) << "the button has no area";
  win::input_click(button, p.cx / 2, p.cy / 2, 1);
  drain();
}

void WizardTest::type_into(win::Handle field, const char* text) {
  ASSERT_TRUE(win::input_focus(field));
  // Typed text goes to whichever window has the focus, so a wrong focus would fill another field.
  ASSERT_EQ(win::input_focus_window(), field);
  win::input_text(text);
}

bool WizardTest::drain() {
  // Once the quit was seen, the queue is left alone and the answer stays true until the next
  // start().
  if (!quit_seen && win::drain_queue()) quit_seen = true;
  return quit_seen;
}

int WizardTest::finish() {
  if (!started) return -1;
  // Cleared before the shutdown, so that TearDown does not shut the same run down again.
  started = false;
  return setup::wizard_shutdown();
}

std::string WizardTest::text_of(win::Handle window) const {
  char buffer[1024];
  win::query_window_text(window, sizeof buffer, buffer);
  return buffer;
}

bool WizardTest::shows(win::Handle window) const {
  win::Placement p;
  return win::is_window_visible(window) && win::query_window_pos(window, p) && p.cx > 0 &&
         p.cy > 0;
}

}  // namespace wizard_test
