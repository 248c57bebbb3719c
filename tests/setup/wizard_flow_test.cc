// The wizard driven headless through its windows: start-up, page navigation, the owner
// fields and what the finish step stores in the product profile.
#include <filesystem>
#include <string>

#include "platform/profile/profile_service.h"
#include "setup/wizard_frame.h"
#include "setup/wizard_ids.h"
#include "setup/wizard_startup.h"
#include "tests/setup/wizard_fixture.h"

namespace wizard_test {
namespace {

using setup::wizard;

// Reads the file afresh on each call. The "<missing>" answer tells an absent key from one stored
// with an empty value.
std::string stored(const std::filesystem::path& profile, const char* key) {
  std::string value;
  if (!platform::ini_lookup(read_file(profile), "Common", key, &value)) return "<missing>";
  return value;
}

// The pages count from 1: agreement 1, owner 2, ready 3. An ASSERT inside these helpers leaves
// just the helper, and the test body goes on after it.
class FlowTest : public WizardTest {
 protected:
  // Yes, the owner page with the given entries, Next to the ready page.
  void to_ready_page(const char* name, const char* company) {
    click(wizard.next);
    ASSERT_EQ(wizard.page_index, 2u);
    // A null entry leaves the field as the wizard filled it, which is how tests finish with
    // untouched values.
    if (name) type_into(wizard.owner_name_field, name);
    if (company) type_into(wizard.company_field, company);
    click(wizard.next);
    ASSERT_EQ(wizard.page_index, 3u);
  }
  void finish_on_ready_page() {
    click(wizard.next);
    EXPECT_TRUE(quit_seen) << "Next on the ready page ends the wizard";
    // finish() also clears the started flag, so the test can call start() again in the same folder
    // and see what this run stored.
    EXPECT_EQ(finish(), 0);
  }
  // A profile written by someone else, dated in the past so that a rewrite shows.
  std::filesystem::file_time_type seed_profile(const std::string& text) {
    write_file(profile_path(), text);
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    std::filesystem::last_write_time(profile_path(), old);
    // Returns the time as read back, not the computed one: the file system may keep it more
    // coarsely, and an exact comparison would then fail without a rewrite.
    return std::filesystem::last_write_time(profile_path());
  }
};

TEST_F(FlowTest, StartsWithItsLabelsAtItsInitialPlace) {
  start();
  EXPECT_EQ(text_of(wizard.next), "Yes");
  EXPECT_EQ(text_of(wizard.cancel), "No");
  EXPECT_EQ(text_of(wizard.help_button), "Help");
  EXPECT_FALSE(win::is_window_enabled(wizard.help_button));
  EXPECT_FALSE(shows(wizard.back));
  EXPECT_TRUE(shows(wizard.next));
  EXPECT_TRUE(shows(wizard.agreement_page));
  EXPECT_FALSE(shows(wizard.owner_page));
  EXPECT_TRUE(wizard.help_available) << "the help instance exists, though no viewer shows it";

  win::Placement frame;
  ASSERT_TRUE(win::query_window_pos(wizard.frame, frame));
  EXPECT_EQ(frame.x, 20);
  EXPECT_EQ(frame.y, 20);
  EXPECT_EQ(frame.cx, 550);
  EXPECT_EQ(frame.cy, 400);
  const win::Rect client = win::query_window_rect(wizard.client);
  // The client is as large as the frame because the test display has no window-frame margins. Its
  // top edge equals the height of 400, as y counts upwards from the bottom.
  EXPECT_EQ(client.right, 550);
  EXPECT_EQ(client.top, 400);
  EXPECT_EQ(wizard.client_cx, 550) << "showing the window ran the first layout pass";
}

TEST_F(FlowTest, EmptyStringTableGivesTheFallbackLabels) {
  // Static, because wizard_resource_set keeps pointing here until TearDown, which runs after this
  // function's locals are gone.
  static const win::ResourceSet empty = {nullptr, 0, nullptr, 0, nullptr, 0};
  start(&empty);
  EXPECT_EQ(text_of(wizard.next), "Yes");
  EXPECT_EQ(text_of(wizard.cancel), "No");
  EXPECT_EQ(text_of(wizard.back), "Previous");
  EXPECT_EQ(wizard.help, 0u) << "without string 103 no help instance exists";
  EXPECT_FALSE(wizard.help_available);
  // Leaving the agreement changes the button labels, so this click brings out the second pair of
  // fallbacks.
  click(wizard.next);
  EXPECT_EQ(text_of(wizard.next), "Next");
  EXPECT_EQ(text_of(wizard.cancel), "Cancel");
  EXPECT_EQ(text_of(win::window_from_id(wizard.owner_page, setup::kOwnerTitleId)),
            "REGISTRATION INFORMATION");
}

// Walks 1, 2, 3 and back to 2, checking at each stop that the page just left is hidden. The tilde
// is part of the label text and comes back with it.
TEST_F(FlowTest, NavigationRelabelsAndShowsOnePageAtATime) {
  start();
  click(wizard.next);
  EXPECT_EQ(text_of(wizard.next), "~Next >");
  EXPECT_EQ(text_of(wizard.cancel), "~Cancel");
  // Back stays hidden on the owner page, since the one page before it is the agreement.
  EXPECT_FALSE(shows(wizard.back));
  EXPECT_FALSE(shows(wizard.agreement_page));
  EXPECT_TRUE(shows(wizard.owner_page));

  click(wizard.next);
  EXPECT_EQ(wizard.page_index, 3u);
  EXPECT_TRUE(shows(wizard.back));
  EXPECT_EQ(text_of(wizard.back), "< ~Back");
  EXPECT_TRUE(shows(wizard.ready_page));
  EXPECT_FALSE(shows(wizard.owner_page));

  click(wizard.back);
  EXPECT_EQ(wizard.page_index, 2u);
  EXPECT_FALSE(shows(wizard.back));
  EXPECT_TRUE(shows(wizard.owner_page));
  // Back never returns to the agreement.
  setup::go_back();
  EXPECT_EQ(wizard.page_index, 2u);
  EXPECT_FALSE(quit_seen);
  // No quit was seen, so this shuts down a wizard that is still running. Doing so on the owner
  // page must not store anything.
  EXPECT_EQ(finish(), 0);
  EXPECT_FALSE(std::filesystem::exists(profile_path()));
  EXPECT_EQ(win::live_window_count(), 0) << "every window goes with the main window";
}

TEST_F(FlowTest, FinishingStoresTheTypedEntries) {
  start();
  // With no profile yet the field starts empty, so the typed text is the whole value.
  EXPECT_EQ(text_of(wizard.owner_name_field), "");
  to_ready_page("Jane Roe", "ACME, Inc.");
  finish_on_ready_page();
  EXPECT_EQ(stored(profile_path(), "UserName"), "Jane Roe");
  EXPECT_EQ(stored(profile_path(), "CompanyName"), "ACME, Inc.");
}

TEST_F(FlowTest, ValuesOfAnyScriptAndPunctuationComeBackExactly) {
  start();
  // Leading and trailing blanks, quotes, an equals sign, backslashes and the comment characters ;
  // and # could each be lost or misread in an INI file if they were stored without care.
  const char* name = " Ærøskøbing \"Q\" = C:\\Program Files\\X ;#  ";
  const char* company = "ООО «Курв», 東京";
  to_ready_page(name, company);
  finish_on_ready_page();
  EXPECT_EQ(stored(profile_path(), "UserName"), name);
  EXPECT_EQ(stored(profile_path(), "CompanyName"), company);

  start();  // the next run shows them as stored
  EXPECT_EQ(text_of(wizard.owner_name_field), name);
  EXPECT_EQ(text_of(wizard.company_field), company);
}

// The comment line and the foreign section have to survive byte for byte. The old date catches
// what the text alone cannot show: a rewrite with identical content.
TEST_F(FlowTest, StoredEntriesShowAndUnchangedOnesAreNotWritten) {
  const std::string text =
      "; kept by hand\n[Other]\nKey=1\n\n[Common]\nUserName=Jane Roe\nCompanyName=ACME, Inc.\n";
  const auto before = seed_profile(text);
  start();
  EXPECT_EQ(text_of(wizard.owner_name_field), "Jane Roe");
  EXPECT_EQ(text_of(wizard.company_field), "ACME, Inc.");
  to_ready_page(nullptr, nullptr);
  finish_on_ready_page();
  EXPECT_EQ(read_file(profile_path()), text);
  EXPECT_EQ(std::filesystem::last_write_time(profile_path()), before) << "the file was rewritten";
}

TEST_F(FlowTest, AnEmptyFieldNeverErasesAndACaseChangeIsWritten) {
  seed_profile("[Common]\nUserName=Jane Roe\nCompanyName=acme\n");
  start();
  click(wizard.next);
  // Both fields are emptied, but just the company gets new text. The name is thus empty at the
  // finish and its stored value has to stay, while acme against ACME shows that the comparison
  // heeds case.
  win::set_window_text(wizard.owner_name_field, "");
  win::set_window_text(wizard.company_field, "");
  type_into(wizard.company_field, "ACME");
  click(wizard.next);
  finish_on_ready_page();
  EXPECT_EQ(stored(profile_path(), "UserName"), "Jane Roe");
  EXPECT_EQ(stored(profile_path(), "CompanyName"), "ACME");
}

TEST_F(FlowTest, AFieldTakesEightyCharacters) {
  start();
  // One character more than the limit: the 81st x has to be dropped.
  const std::string typed(81, 'x');
  to_ready_page(typed.c_str(), "Ä" /* one character, two bytes */);
  EXPECT_EQ(text_of(wizard.owner_name_field), std::string(80, 'x'));
  finish_on_ready_page();
  EXPECT_EQ(stored(profile_path(), "UserName"), std::string(80, 'x'));

  // Eighty characters of two or three bytes each fit whole through every buffer.
  start();
  // The first run stored eighty x, which this run shows again, so the field is cleared before
  // typing.
  click(wizard.next);
  std::string wide;
  for (int i = 0; i < 81; ++i) wide += "Ж";
  win::set_window_text(wizard.owner_name_field, "");
  type_into(wizard.owner_name_field, wide.c_str());
  click(wizard.next);
  finish_on_ready_page();
  // The limit counts characters, not bytes. Each Ж takes two bytes in UTF-8, so 162 bytes are
  // typed and the first 80 characters, 160 bytes, are kept.
  EXPECT_EQ(stored(profile_path(), "UserName"), wide.substr(0, 160));
}

// The field can show 80 of the 100 stored characters. If the finish compared the field with the
// full stored value, it would see a change and cut the entry to 80.
TEST_F(FlowTest, AStoredEntryLongerThanTheFieldSurvivesAnUntouchedFinish) {
  const std::string long_name(100, 'n');
  seed_profile("[Common]\nUserName=" + long_name + "\n");
  start();
  EXPECT_EQ(text_of(wizard.owner_name_field), std::string(80, 'n'));
  to_ready_page(nullptr, nullptr);
  finish_on_ready_page();
  EXPECT_EQ(stored(profile_path(), "UserName"), long_name);
}

TEST_F(FlowTest, NoCancelAndClosingWriteNothing) {
  struct Case {
    const char* label;
    int steps_forward;  // Next presses before ending
    int ending;         // 0 Cancel, 1 closing the main window
  };
  const Case cases[] = {
      {"No on the agreement", 0, 0},
      {"Cancel on the owner page", 1, 0},
      {"Cancel on the ready page", 2, 0},
      {"closing on the agreement", 0, 1},
      {"closing on the ready page", 2, 1},
  };
  // The cases share one scratch folder, so a profile written by any of them would also fail the
  // ones after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    start();
    for (int i = 0; i < c.steps_forward; ++i) {
      click(wizard.next);
      // Leaves an unsaved change behind, so that a wizard which stored on Cancel or on closing
      // would be caught. With two steps the text is typed after the first.
      if (wizard.page_index == 2) type_into(wizard.owner_name_field, "Someone");
    }
    if (c.ending == 0) {
      click(wizard.cancel);
    } else {
      win::input_close(wizard.frame);
      // click() handles the queue itself, but a close request does not go through it, so the quit
      // has to be fetched here.
      drain();
    }
    EXPECT_TRUE(quit_seen);
    EXPECT_EQ(finish(), 0);
    EXPECT_FALSE(std::filesystem::exists(profile_path()));
  }
}

// The stored and the typed names differ, so the last check shows that Back keeps the field's text
// and does not load the profile again. TearDown ends the wizard left running.
TEST_F(FlowTest, BackFromTheReadyPageShowsWhatWasTyped) {
  seed_profile("[Common]\nUserName=Stored Name\n");
  start();
  click(wizard.next);
  win::set_window_text(wizard.owner_name_field, "");
  type_into(wizard.owner_name_field, "Typed Name");
  click(wizard.next);
  click(wizard.back);
  EXPECT_EQ(text_of(wizard.owner_name_field), "Typed Name");
}

TEST_F(FlowTest, ProfilePathFollowsTheBootDrive) {
  // Drives count from 1 for a, so 3 gives c and 26 gives z. A false flag or drive 0 gives the bare
  // file name.
  EXPECT_EQ(setup::build_profile_path(true, 3), "c:\\kurv\\qls2.ini");
  EXPECT_EQ(setup::build_profile_path(true, 1), "a:\\kurv\\qls2.ini");
  EXPECT_EQ(setup::build_profile_path(true, 26), "z:\\kurv\\qls2.ini");
  EXPECT_EQ(setup::build_profile_path(false, 3), "qls2.ini");
  EXPECT_EQ(setup::build_profile_path(true, 0), "qls2.ini");

  // Boot drive D: the wizard's profile is still the one in the system folder.
  win::set_environment("KURV_BOOT_DRIVE", "D");
  start();
  to_ready_page("On D", nullptr);
  finish_on_ready_page();
  EXPECT_EQ(stored(profile_path(), "UserName"), "On D");

  // No boot drive known: the bare name, in the current directory.
  ScratchFolder work;
  // The bare name depends on the current directory, so the test moves into its own folder and
  // remembers where it was.
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(work.path);
  win::set_environment("KURV_BOOT_DRIVE", "not a drive");
  start();
  to_ready_page("Bare", nullptr);
  finish_on_ready_page();
  // Has to happen before work is destroyed; otherwise the process would be left in a deleted
  // directory and later tests with it.
  std::filesystem::current_path(here);
  EXPECT_EQ(stored(work.path / "qls2.ini", "UserName"), "Bare");
  // The run without a drive must not have touched the profile that the run on D wrote.
  EXPECT_EQ(stored(profile_path(), "UserName"), "On D");
}

TEST_F(FlowTest, StartupFailuresAreReportedAndEndWithMinusOne) {
  struct Case {
    win::FailPoint point;
    const char* message;
  };
  // Each row makes one start-up step fail and names the message that belongs to it.
  const Case cases[] = {
      {win::FailPoint::connect, setup::kNoConnectionText},
      {win::FailPoint::create_queue, setup::kNoQueueText},
      {win::FailPoint::register_class, setup::kNoClassText},
      {win::FailPoint::create_frame, setup::kNoMainWindowText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    win::fail_next(c.point, true);
    testing::internal::CaptureStderr();
    // Calls the program's main routine instead of start(), which expects success. The started flag
    // stays false, so TearDown has no wizard to end.
    EXPECT_EQ(setup::wizard_main(), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("Quenlo Suite for Kurv: ") + c.message), std::string::npos)
        << err;
    win::fail_next(c.point, false);
    // Whatever was created before the failing step has to be released again, or the next case
    // would start with windows left over.
    EXPECT_EQ(win::live_window_count(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(profile_path()));
}

// Without page windows the buttons still work and the page index still advances from 1 to 3. The
// owner fields are missing too, and as empty entries are not stored, no profile appears.
TEST_F(FlowTest, APageWindowThatCannotBeCreatedStopsThePagesOnly) {
  win::fail_next(win::FailPoint::create_container, true);
  start();
  EXPECT_EQ(wizard.agreement_page, win::kNoWindow);
  EXPECT_EQ(wizard.ready_page, win::kNoWindow);
  EXPECT_TRUE(shows(wizard.next));
  to_ready_page(nullptr, nullptr);
  finish_on_ready_page();
  EXPECT_FALSE(std::filesystem::exists(profile_path())) << "a missing field reads as empty";
}

TEST_F(FlowTest, TheMainWindowNeverGetsSmallerThanTheMinimum) {
  start();
  // Both sides are below the minimum of 540 by 400, so each limit is put to the test.
  win::input_system_resize(wizard.frame, 300, 200);
  win::process_events();
  win::Placement p;
  ASSERT_TRUE(win::query_window_pos(wizard.frame, p));
  EXPECT_GE(p.cx, 540);
  EXPECT_GE(p.cy, 400);
  win::input_system_resize(wizard.frame, 800, 600);
  ASSERT_TRUE(win::query_window_pos(wizard.frame, p));
  EXPECT_EQ(p.cx, 800);
  EXPECT_EQ(p.cy, 600);
  // The recorded client size has to follow the resize, since it shows that the layout ran again
  // for the new size.
  EXPECT_EQ(wizard.client_cx, 800);
  EXPECT_EQ(wizard.client_cy, 600);
}

// A procedure below the frame filter, to see what the filter passes on.
int spy_keys = 0;
// Counts key messages and hands each message to the default procedure, not to the one it replaced,
// so the frame's former handling is out of play.
win::Answer spy_proc(win::Handle w, win::Msg m, win::Param p1, win::Param p2) {
  if (m == win::Msg::key) ++spy_keys;
  return win::default_window_proc(w, m, p1, p2);
}

TEST_F(FlowTest, TheFrameFilterSwallowsOnlyTheLoneF1Release) {
  start();
  // The filter passes on what it does not swallow through this pointer, so putting the spy here
  // makes the outcome countable.
  wizard.frame_previous_proc = spy_proc;
  struct Case {
    const char* label;
    win::KeyInfo key;
    bool swallowed;
  };
  // The one form the filter swallows: F1 going up with no other key in between, which is what the
  // lone flag says.
  constexpr std::uint16_t kRelease =
      win::kKeyVirtual | win::kKeyScanCode | win::kKeyUp | win::kKeyLone;
  // The first row is the plain case, and the others vary it. The toggle state makes no difference,
  // but Shift, a repeat count of 2, a missing lone flag or another key lets the message through.
  const Case cases[] = {
      {"lone release", {kRelease, 1, 0x3B, 0x3B00, win::kVkF1}, true},
      {"lone release, toggled", {kRelease | win::kKeyToggle, 1, 0x3B, 0x3B00, win::kVkF1}, true},
      {"press", {win::kKeyVirtual | win::kKeyScanCode, 1, 0x3B, 0x3B00, win::kVkF1}, false},
      {"release after another key",
       {win::kKeyVirtual | win::kKeyScanCode | win::kKeyUp, 1, 0x3B, 0x3B00, win::kVkF1}, false},
      {"with Shift", {kRelease | win::kKeyShift, 1, 0x3B, 0x3B00, win::kVkF1}, false},
      {"repeated", {kRelease, 2, 0x3B, 0x3B00, win::kVkF1}, false},
      {"F2", {kRelease, 1, 0x3C, 0x3C00, win::kVkF2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    spy_keys = 0;
    // Sent straight to the frame, so the result depends on the flags in the row and not on the
    // focus or the keyboard state.
    win::send(wizard.frame, win::Msg::key, win::key_param1(c.key), win::key_param2(c.key));
    EXPECT_EQ(spy_keys, c.swallowed ? 0 : 1);
  }
  // The keyboard's own F1 press and release: the release ends at the filter.
  spy_keys = 0;
  win::input_focus(wizard.next);
  // Here the key starts at the focused Next button and has to travel up to the frame, unlike the
  // messages sent directly above. The page index afterwards shows that F1 did not press the
  // button.
  win::input_key(win::kVkF1, 0, 0);
  EXPECT_EQ(spy_keys, 1) << "the press reaches the frame, the lone release does not";
  EXPECT_EQ(wizard.page_index, 1u);
}

}  // namespace
}  // namespace wizard_test
