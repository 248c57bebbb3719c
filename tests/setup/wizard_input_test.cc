// Input on the pages: what the page windows and the agreement view keep from going further.
#include <filesystem>

#include "setup/page_windows.h"
#include "setup/wizard_frame.h"
#include "setup/wizard_ids.h"
#include "tests/setup/wizard_fixture.h"

namespace wizard_test {
namespace {

using setup::wizard;

// Counts what reaches a window below the procedure under test.
struct Seen {
  // Presses and releases together, so one keystroke that passes in full adds 2 here and 1 to
  // key_presses.
  int keys = 0;
  int key_presses = 0;
  int mouse_buttons = 0;
  int mouse_moves = 0;
  int second_button = 0;  // single presses and releases of the second button
};
// Shared by both spies; a test that checks an exact count first has to know, or reset, what is
// already in it.
Seen seen;

// Only tallies. It never consumes a message, so the spies that call it leave the behaviour under
// test as it was.
void count(win::Msg m, win::Param p1, win::Param p2) {
  switch (m) {
    case win::Msg::key:
      ++seen.keys;
      // A release carries kKeyUp in its flags; a key message without it is a press or a repeat.
      if (!(win::key_info(p1, p2).flags & win::kKeyUp)) ++seen.key_presses;
      break;
    case win::Msg::mouse_move:
      ++seen.mouse_moves;
      break;
    case win::Msg::button1_down:
    case win::Msg::button1_up:
    case win::Msg::button1_dblclk:
    case win::Msg::button2_dblclk:
      ++seen.mouse_buttons;  // the kinds that a page keeps
      break;
    case win::Msg::button2_down:
    case win::Msg::button2_up:
      ++seen.second_button;
      break;
    default:
      break;
  }
}

// Stands in for the client's own procedure and forwards to it, so whatever a page passes up is
// counted and still handled.
win::Answer client_spy(win::Handle w, win::Msg m, win::Param p1, win::Param p2) {
  count(m, p1, p2);
  return setup::client_window_proc(w, m, p1, p2);
}

// Takes the place of the procedure that the agreement view's filter hands messages on to; what the
// filter keeps is therefore never counted.
win::Answer view_spy(win::Handle w, win::Msg m, win::Param p1, win::Param p2) {
  count(m, p1, p2);
  return win::default_window_proc(w, m, p1, p2);
}

class InputTest : public WizardTest {
 protected:
  // The counters are global and outlive a test, so they start from zero each time.
  void SetUp() override {
    WizardTest::SetUp();
    seen = Seen{};
  }
};

TEST_F(InputTest, ClicksAndKeysOnAPageChangeNothing) {
  start();
  click(wizard.next);
  type_into(wizard.owner_name_field, "Jane");
  win::replace_procedure(wizard.client, client_spy);

  // The bare client takes clicks: the spy sees them.
  win::input_click(wizard.client, 2, 200, 1);
  // One press and one release. This proves that the spy sees clicks at all; without it the zero
  // expected after the loop could pass for the wrong reason.
  EXPECT_EQ(seen.mouse_buttons, 2);
  seen = Seen{};
  // Gives the later focus check a known start: clicks on the page or the label must not take the
  // focus from this field.
  win::input_focus(wizard.owner_name_field);

  // The bare background of the page, below the company field, and a label.
  const win::Handle label = win::window_from_id(wizard.owner_page, setup::kOwnerNameLabelId);
  for (win::Handle target : {wizard.owner_page, label}) {
    win::input_click(target, 2, 2, 1);
    win::input_double_click(target, 2, 2, 1);
    // The second button's double click is counted in mouse_buttons, so the page has to keep it
    // too, although single presses of that button pass.
    win::input_double_click(target, 2, 2, 2);
    drain();
  }
  EXPECT_EQ(seen.mouse_buttons, 0) << "first-button clicks end at the page";
  EXPECT_GT(seen.second_button, 0) << "single clicks of the second button go on";
  EXPECT_EQ(win::input_focus_window(), wizard.owner_name_field);

  // Keys the field does not use come to the page and end there.
  win::input_key(win::kVkF5, 0, 0);
  win::input_key(win::kVkNewLine, 0, 0);
  win::input_key(win::kVkEsc, 0, 0);
  win::input_key(win::kVkF1, 0, 0);
  drain();
  EXPECT_EQ(seen.keys, 0);
  EXPECT_EQ(text_of(wizard.owner_name_field), "Jane");
  // Enter has not worked as Next, and below, Esc has not worked as Cancel.
  EXPECT_EQ(wizard.page_index, 2u);
  EXPECT_FALSE(quit_seen);
  EXPECT_EQ(win::send(wizard.owner_page, win::Msg::key, 0, 0), 0);
}

TEST_F(InputTest, TheAgreementViewScrollsButIgnoresSearchKeysMovementAndEditing) {
  start();
  const win::Handle view = wizard.agreement_view;
  // From here the counters hold what the filter lets through, not what arrives at the view.
  wizard.view_previous_proc = view_spy;
  EXPECT_EQ(win::view_scroll_position(view, true), 0) << "opens at the top";
  EXPECT_EQ(win::view_cursor(view), 0) << "with the cursor at the start";
  EXPECT_TRUE(win::view_is_read_only(view));
  EXPECT_GT(win::view_scroll_maximum(view, true), 0);
  EXPECT_GT(win::view_scroll_maximum(view, false), 0) << "lines wider than the view";
  EXPECT_TRUE(win::view_scroll_bar_visible(view, true));
  EXPECT_TRUE(win::view_scroll_bar_visible(view, false));

  ASSERT_TRUE(win::input_focus(view));
  const std::string text = win::view_text(view);
  win::input_key(win::kVkNone, 'f', win::kModCtrl);
  win::input_key(win::kVkF3, 0, 0);
  EXPECT_EQ(seen.key_presses, 0) << "the first presses of Ctrl+F and F3 end at the filter";
  // Two keystrokes make four key messages: two presses stopped and two releases passed, hence 0
  // and 2.
  EXPECT_EQ(seen.keys, 2) << "their releases go on";
  EXPECT_EQ(win::view_scroll_position(view, true), 0);

  win::input_key(win::kVkPageDown, 0, 0);
  EXPECT_EQ(seen.key_presses, 1);
  const int after_page = win::view_scroll_position(view, true);
  EXPECT_GT(after_page, 0) << "PgDn scrolls";
  // Read after PgDn, so that the comparison measures the Down key alone.
  const int cursor = win::view_cursor(view);
  win::input_key(win::kVkDown, 0, 0);
  EXPECT_GT(win::view_cursor(view), cursor) << "the arrow keys move the cursor";

  win::input_text("typed");
  win::input_key(win::kVkDelete, 0, 0);
  win::input_key(win::kVkBackspace, 0, 0);
  EXPECT_EQ(win::view_text(view), text) << "the view cannot be edited";

  // Dragging with the first button: the movement is not acted on, so nothing is selected.
  const win::Rect r = win::query_window_rect(view);
  // Coordinates grow upward, so the drag runs from 20 below the view's top edge down to 80 below
  // it.
  win::input_drag(view, 20, r.top - 20, 200, r.top - 80);
  EXPECT_EQ(seen.mouse_moves, 0);
  EXPECT_GT(seen.mouse_buttons, 0) << "clicks reach the view";
  // An anchor equal to the cursor means an empty selection.
  EXPECT_EQ(win::view_anchor(view), win::view_cursor(view));
  EXPECT_EQ(win::view_text(view), text);

  EXPECT_EQ(win::send(view, win::Msg::control, win::make_param(11, 0), 0), 0);
}

TEST_F(InputTest, ControlsReturnToTheirPlacesAfterAPaint) {
  start();
  const win::Handle intro = win::window_from_id(wizard.agreement_page, setup::kAgreementIntroId);
  win::Placement before;
  ASSERT_TRUE(win::query_window_pos(intro, before));
  // A place and size that the layout would not give. The page keeps its own size, so no resize can
  // put the control back; the paint has to.
  win::set_window_pos(intro, 1, 1, 5, 5, win::kPosMove | win::kPosSize);
  win::Picture picture;
  win::render_window(wizard.agreement_page, picture);  // paints the page
  win::Placement after;
  ASSERT_TRUE(win::query_window_pos(intro, after));
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(after.cx, before.cx);
  EXPECT_EQ(after.cy, before.cy);
}

TEST_F(InputTest, EveryPageRendersAndIsSavedAsAPicture) {
  start();
  const std::filesystem::path folder = std::filesystem::path(KURV_ARTEFACT_DIR) / "headless";
  std::filesystem::create_directories(folder);
  const char* names[] = {"agreement", "owner", "ready"};
  // Counts from 0 to match names, while the wizard's own page_index counts from 1.
  for (int page = 0; page < 3; ++page) {
    if (page == 1) type_into(wizard.owner_name_field, "Jane Roe");
    const auto path = folder / (std::string("qlsreg2-") + names[page] + ".png");
    EXPECT_TRUE(win::save_window_png(wizard.frame, path.c_str()));
    // A low bound that catches an empty or cut-off file; the picture's content is not compared.
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
    if (page < 2) click(wizard.next);
  }
}

}  // namespace
}  // namespace wizard_test
