// The keyboard and assistive technologies: the focus is always on a control that the user
// sees, keys and mnemonics never reach the controls of a page that is not current, and the
// accessibility interface names every control and reports only the current page as showing.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/profile/profile_service.h"
#include "setup/wizard_frame.h"
#include "setup/wizard_ids.h"
#include "setup/wizard_startup.h"
#include "tests/setup/wizard_fixture.h"

namespace wizard_test {
namespace {

using setup::wizard;

// Counts the Back, Next and Cancel commands that reach the client window.
int back_commands = 0;
int next_commands = 0;
win::Answer command_spy(win::Handle w, win::Msg m, win::Param p1, win::Param p2) {
  if (m == win::Msg::command) {
    const auto id = static_cast<std::uint16_t>(win::param_low(p1));
    if (id == setup::kBackId) ++back_commands;
    if (id == setup::kNextId) ++next_commands;
  }
  return setup::client_window_proc(w, m, p1, p2);
}

class FocusTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    back_commands = 0;
    next_commands = 0;
  }

  // Alt and the letter; the button is released by the window system's timer.
  void press_mnemonic(char letter) {
    win::input_key(win::kVkNone, letter, win::kModAlt);
    win::process_events_for(250);
    drain();
  }

  win::Handle control(win::Handle page, std::uint16_t id) const {
    return win::window_from_id(page, id);
  }

  // The controls that may take the focus on each page: its own and the buttons shown.
  std::set<win::Handle> focusable_on(std::uint32_t page) const {
    switch (page) {
      case 1:
        return {wizard.agreement_view, wizard.next, wizard.cancel};
      case 2:
        return {wizard.owner_name_field, wizard.company_field, wizard.next, wizard.cancel};
      default:
        return {wizard.back, wizard.next, wizard.cancel};
    }
  }

  // Presses Tab (or Shift+Tab) a dozen times; every focus must be a control of this page
  // that shows, and every such control is reached.
  void expect_tab_cycle(std::uint16_t modifiers) {
    const std::set<win::Handle> expected = focusable_on(wizard.page_index);
    std::set<win::Handle> reached;
    for (int press = 0; press < 12; ++press) {
      win::input_key(win::kVkTab, 0, modifiers);
      const win::Handle focus = win::query_focus();
      SCOPED_TRACE(testing::Message() << "press " << press << ", focus " << focus);
      EXPECT_TRUE(shows(focus)) << "the focus is on a control that shows";
      EXPECT_TRUE(expected.count(focus)) << "the focus is on this page or its buttons";
      reached.insert(focus);
    }
    EXPECT_EQ(reached, expected);
  }
};

TEST_F(FocusTest, AfterEveryPageChangeTheFocusIsOnTheNewPage) {
  start();
  EXPECT_EQ(win::query_focus(), wizard.agreement_view) << "the agreement view at start";
  click(wizard.next);
  EXPECT_EQ(win::query_focus(), wizard.owner_name_field);
  click(wizard.next);
  EXPECT_EQ(win::query_focus(), wizard.next);
  click(wizard.back);
  EXPECT_EQ(win::query_focus(), wizard.owner_name_field) << "Back hid itself; the field has it";

  // The same by the keyboard alone: Alt+N to the ready page, Alt+B back.
  win::replace_procedure(wizard.client, command_spy);
  press_mnemonic('n');
  EXPECT_EQ(wizard.page_index, 3u);
  EXPECT_EQ(win::query_focus(), wizard.next);
  press_mnemonic('b');
  EXPECT_EQ(wizard.page_index, 2u);
  EXPECT_EQ(win::query_focus(), wizard.owner_name_field);
  EXPECT_EQ(back_commands, 1);
  EXPECT_EQ(next_commands, 1);
}

TEST_F(FocusTest, TabAndShiftTabCycleThroughTheControlsThatShow) {
  start();
  for (std::uint32_t page = 1; page <= 3; ++page) {
    SCOPED_TRACE(testing::Message() << "page " << page);
    ASSERT_EQ(wizard.page_index, page);
    expect_tab_cycle(0);
    expect_tab_cycle(win::kModShift);
    if (page < 3) click(wizard.next);
  }
  click(wizard.back);
  expect_tab_cycle(0);
}

TEST_F(FocusTest, KeysTypedOnTheOtherPagesNeverReachTheOwnerFields) {
  const std::string text = "[Common]\nUserName=Old Name\nCompanyName=Old Company\n";
  write_file(profile_path(), text);
  start();
  // On the agreement page, at every control that Tab reaches: letters, digits, Delete and
  // Backspace.
  auto type_everywhere = [&] {
    for (int press = 0; press < 6; ++press) {
      win::input_text("zap9");
      win::input_key(win::kVkDelete, 0, 0);
      win::input_key(win::kVkBackspace, 0, 0);
      win::input_key(win::kVkTab, 0, 0);
    }
  };
  type_everywhere();
  EXPECT_EQ(wizard.page_index, 1u);
  click(wizard.next);
  EXPECT_EQ(text_of(wizard.owner_name_field), "Old Name");
  EXPECT_EQ(text_of(wizard.company_field), "Old Company");
  click(wizard.next);
  type_everywhere();  // the ready page
  EXPECT_EQ(wizard.page_index, 3u);
  EXPECT_EQ(text_of(wizard.owner_name_field), "Old Name");
  EXPECT_EQ(text_of(wizard.company_field), "Old Company");
  click(wizard.next);
  EXPECT_TRUE(quit_seen);
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(read_file(profile_path()), text);
}

TEST_F(FocusTest, TheMnemonicOfAHiddenBackDoesNothing) {
  start();
  win::replace_procedure(wizard.client, command_spy);
  press_mnemonic('b');  // agreement page
  EXPECT_EQ(back_commands, 0);
  click(wizard.next);
  press_mnemonic('b');  // owner page, first visit, in the name field
  EXPECT_EQ(back_commands, 0);
  EXPECT_EQ(wizard.page_index, 2u);
  EXPECT_EQ(text_of(wizard.owner_name_field), "") << "Alt+B is no text to type";
  click(wizard.next);
  press_mnemonic('b');  // ready page: Back shows
  EXPECT_EQ(back_commands, 1);
  EXPECT_EQ(wizard.page_index, 2u);
  press_mnemonic('b');  // owner page again: hidden again
  EXPECT_EQ(back_commands, 1);
  EXPECT_FALSE(quit_seen);
}

// ---------------------------------------------------------------------------------------
// Assistive technologies, through the toolkit's accessibility interface

TEST_F(FocusTest, EveryControlIsNamedAndTheLabelsAreRelated) {
  start();
  win::AccessibleReport report;
  ASSERT_TRUE(win::accessible_report(wizard.frame, report));
  EXPECT_EQ(report.role, "frame window");
  EXPECT_EQ(report.name, "Quenlo Suite for Kurv");

  struct Labelled {
    win::Handle control;
    win::Handle label;
    const char* name;
  };
  const Labelled rows[] = {
      {wizard.owner_name_field, control(wizard.owner_page, setup::kOwnerNameLabelId),
       "Registered user's full name:"},
      {wizard.company_field, control(wizard.owner_page, setup::kCompanyLabelId),
       "Registered user's company name:"},
      {wizard.agreement_view, control(wizard.agreement_page, setup::kAgreementTitleId),
       "License Agreement"},
  };
  for (const Labelled& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(win::accessible_report(row.control, report));
    EXPECT_EQ(report.role, "editable text");
    EXPECT_EQ(report.name, row.name);
    EXPECT_EQ(report.labelled_by, std::vector<win::Handle>{row.label});
  }
  ASSERT_TRUE(win::accessible_report(wizard.next, report));
  EXPECT_EQ(report.name, "Yes");
}

TEST_F(FocusTest, OnlyTheCurrentPageAndTheButtonsThatShowAreShowing) {
  start();
  const win::Handle pages[] = {wizard.agreement_page, wizard.owner_page, wizard.ready_page};
  const std::vector<std::uint16_t> controls[] = {
      {setup::kAgreementIntroId, setup::kAgreementViewId, setup::kAgreementPromptId},
      {setup::kOwnerTitleId, setup::kOwnerParagraphId, setup::kOwnerNameLabelId,
       setup::kOwnerNameId, setup::kCompanyLabelId, setup::kCompanyId},
      {setup::kReadyTitleId, setup::kReadyParagraphId, setup::kReadyHintId},
  };
  auto showing = [](win::Handle w) {
    win::AccessibleReport report;
    return win::accessible_report(w, report) && report.showing;
  };
  for (std::uint32_t page = 1; page <= 3; ++page) {
    SCOPED_TRACE(testing::Message() << "page " << page);
    for (std::uint32_t p = 1; p <= 3; ++p) {
      EXPECT_EQ(showing(pages[p - 1]), p == page);
      for (std::uint16_t id : controls[p - 1]) {
        EXPECT_EQ(showing(control(pages[p - 1], id)), p == page) << "control " << id;
      }
    }
    EXPECT_EQ(showing(wizard.back), page == 3);
    EXPECT_TRUE(showing(wizard.next));
    win::AccessibleReport focus;
    ASSERT_TRUE(win::accessible_report(win::query_focus(), focus));
    EXPECT_TRUE(focus.focused && focus.showing);
    if (page < 3) click(wizard.next);
  }
  // The agreement page's title has no place on the page: it shows nowhere, and names the
  // view only.
  EXPECT_FALSE(showing(control(wizard.agreement_page, setup::kAgreementTitleId)));
}

// ---------------------------------------------------------------------------------------
// Smaller points

TEST_F(FocusTest, AFieldTakesEightyCharactersOfAnyPlane) {
  start();
  click(wizard.next);
  std::string emoji;
  for (int i = 0; i < 81; ++i) emoji += "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  win::set_window_text(wizard.owner_name_field, "");
  type_into(wizard.owner_name_field, emoji.c_str());
  EXPECT_EQ(text_of(wizard.owner_name_field), emoji.substr(0, 80 * 4)) << "80, not 40";
  // Set from outside (as from the profile), the text is cut at 80 characters as well.
  win::set_window_text(wizard.company_field, emoji.c_str());
  EXPECT_EQ(text_of(wizard.company_field), emoji.substr(0, 80 * 4));
  // Typing into a full field in the middle is refused, not cut at the end.
  win::set_window_text(wizard.company_field, std::string(80, 'x').c_str());
  win::input_focus(wizard.company_field);
  win::input_key(win::kVkHome, 0, 0);
  win::input_text("Y");
  EXPECT_EQ(text_of(wizard.company_field), std::string(80, 'x'));
  click(wizard.next);
  click(wizard.next);
  EXPECT_EQ(finish(), 0);
  std::string stored;
  ASSERT_TRUE(platform::ini_lookup(read_file(profile_path()), "Common", "UserName", &stored));
  EXPECT_EQ(stored, emoji.substr(0, 80 * 4));
}

// A display whose only screen is smaller than the main window's minimum.
class SmallScreenTest : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    config = system_dir.path / "small-screen.json";
    write_file(config,
               "{ \"windowFrameMargins\": false, \"screens\": [ { \"name\": \"Small\", \"x\": 0, "
               "\"y\": 0, \"width\": 480, \"height\": 320, \"logicalDpi\": 96, \"dpr\": 1 } ] }\n");
    win::set_environment("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str());
  }
  std::filesystem::path config;
};

TEST_F(SmallScreenTest, TheWindowKeepsItsTitleBarAndButtonsOnTheScreen) {
  start();
  win::Placement frame;
  ASSERT_TRUE(win::query_window_pos(wizard.frame, frame));
  // y upward: the bottom edge at y, the top edge (the title bar) at y + cy.
  EXPECT_GE(frame.x, 0);
  EXPECT_GE(frame.y, 0);
  EXPECT_LE(frame.x + frame.cx, 480);
  EXPECT_LE(frame.y + frame.cy, 320);
  EXPECT_GT(frame.cx, 400);
  EXPECT_GT(frame.cy, 250);
  for (win::Handle button : {wizard.next, wizard.cancel}) {
    EXPECT_TRUE(shows(button));
    win::Placement p;
    ASSERT_TRUE(win::query_window_pos(button, p));
    EXPECT_GE(p.y, 0);
    EXPECT_LE(p.x + p.cx, frame.cx) << "inside the client, which is inside the screen";
  }
  // The user cannot drag it off the screen's size either.
  win::input_system_resize(wizard.frame, 300, 200);
  win::process_events();
  ASSERT_TRUE(win::query_window_pos(wizard.frame, frame));
  EXPECT_EQ(frame.cx, 480);
  EXPECT_EQ(frame.cy, 320);
  click(wizard.next);
  EXPECT_EQ(wizard.page_index, 2u) << "the buttons work";
}

}  // namespace
}  // namespace wizard_test
