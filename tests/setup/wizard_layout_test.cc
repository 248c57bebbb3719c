// The proportional layout of the client window and of the three pages, at the worked
// examples (a client of 540 x 366, the main window at its minimum; its page window of
// 351 x 278) and at larger sizes. The expected values of the larger sizes were evaluated
// separately in IEEE double precision, with the factors applied left to right and the
// products truncated toward zero.
#include <vector>

#include "setup/licence_text.h"
#include "setup/page_windows.h"
#include "setup/wizard_frame.h"
#include "setup/wizard_ids.h"
#include "setup/wizard_layout.h"
#include "tests/setup/wizard_fixture.h"

namespace wizard_test {
namespace {

using setup::Box;

// The checks are not fatal, so a wrong box reports all of its differing members at once, under the
// name given in what.
void expect_box(const Box& got, const Box& want, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.cx, want.cx);
  EXPECT_EQ(got.cy, want.cy);
}

// Compares edges, not sizes, in the member order of the Rect initialisers below: left, bottom,
// right, top.
void expect_rect(const win::Rect& got, const win::Rect& want, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(got.left, want.left);
  EXPECT_EQ(got.bottom, want.bottom);
  EXPECT_EQ(got.right, want.right);
  EXPECT_EQ(got.top, want.top);
}

// One client size with all that is computed from it. A Box is x, y, width and height; a Rect holds
// two corners, so its third and fourth values are not sizes.
struct ClientCase {
  int w, h;
  Box picture, back, next, cancel, help, page;
  win::Rect banner, rule;
};

// Each value is truncated by itself, so sums may be off by one. At width 1080 the buttons are 1080
// * 0.1875 = 202.5 apart, which gives x at 278, 480, 683 and 885 with steps of 202, 203 and 202.
// Widths lose a fixed 16: 540 * 0.1875 - 16 = 85.25 becomes 85, and 1080 gives 186, more than
// double.
const ClientCase CLIENT_CASES[] = {
    // client     picture               Back               Next               Cancel
    //            Help                  page window        banner             rule
    {540, 366, {10, 84, 518, 201}, {143, 4, 85, 26}, {244, 4, 85, 26}, {345, 4, 85, 26},
     {446, 4, 85, 26}, {183, 84, 351, 278}, {10, 65, 172, 80}, {183, 74, 529, 76}},
    {1080, 732, {21, 168, 1036, 402}, {278, 4, 186, 57}, {480, 4, 186, 57}, {683, 4, 186, 57},
     {885, 4, 186, 57}, {367, 168, 702, 556}, {21, 131, 345, 161}, {367, 151, 1058, 153}},
    {800, 600, {16, 138, 768, 330}, {208, 4, 134, 46}, {358, 4, 134, 46}, {508, 4, 134, 46},
     {658, 4, 134, 46}, {272, 138, 520, 456}, {16, 108, 256, 132}, {272, 124, 784, 126}},
};

TEST(ClientLayout, WorkedExampleAndLargerSizes) {
  for (const ClientCase& c : CLIENT_CASES) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    // Page 3 is the one page of the three on which Back has an area, so all the boxes can be
    // checked in one call.
    const setup::ClientLayout ready = setup::compute_client_layout(c.w, c.h, 3);
    expect_box(ready.picture, c.picture, "picture");
    expect_box(ready.back, c.back, "Back");
    expect_box(ready.next, c.next, "Next");
    expect_box(ready.cancel, c.cancel, "Cancel");
    expect_box(ready.help, c.help, "Help");
    // The pages array counts from 0 and page numbers from 1, so index 2 is page 3.
    expect_box(ready.pages[2], c.page, "ready page");
    const setup::ClientPaintRects paint = setup::compute_client_paint(c.w, c.h);
    expect_rect(paint.banner, c.banner, "banner");
    expect_rect(paint.rule, c.rule, "rule");
    // The rule keeps its thickness at every size, such as 76 - 74 and 153 - 151; only its position
    // follows the height.
    EXPECT_EQ(paint.rule.top - paint.rule.bottom, 2);
  }
}

TEST(ClientLayout, BackOnlyFromTheReadyPageAndOnePageWindowAtATime) {
  // Runs one past the last page: on page 4 Back keeps its area and p never equals page, so all
  // three page windows must be empty.
  for (std::uint32_t page = 1; page <= 4; ++page) {
    SCOPED_TRACE(testing::Message() << "page " << page);
    const setup::ClientLayout layout = setup::compute_client_layout(540, 366, page);
    const bool back_has_area = layout.back.cx > 0 && layout.back.cy > 0;
    EXPECT_EQ(back_has_area, page >= 3);
    // A Back without an area must be zero in its position as well, not only in its size.
    if (!back_has_area) expect_box(layout.back, Box{}, "Back");
    for (std::uint32_t p = 1; p <= 3; ++p) {
      if (p == page) {
        expect_box(layout.pages[p - 1], Box{183, 84, 351, 278}, "current page");
      } else {
        expect_box(layout.pages[p - 1], Box{}, "other page");
      }
    }
  }
}

TEST(ClientLayout, WiderMovesTheButtonsApartAndHigherOnlyChangesTheirHeight) {
  const setup::ClientLayout narrow = setup::compute_client_layout(540, 366, 3);
  const setup::ClientLayout wide = setup::compute_client_layout(1080, 366, 3);
  const setup::ClientLayout tall = setup::compute_client_layout(540, 732, 3);
  // With the table's numbers: 683 - 480 = 203 against 345 - 244 = 101.
  EXPECT_GT(wide.cancel.x - wide.next.x, narrow.cancel.x - narrow.next.x);
  EXPECT_GT(wide.next.cx, narrow.next.cx);
  EXPECT_EQ(wide.next.cy, narrow.next.cy);
  EXPECT_EQ(tall.next.x, narrow.next.x);
  EXPECT_EQ(tall.next.cx, narrow.next.cx);
  EXPECT_GT(tall.next.cy, narrow.next.cy);
}

TEST(ClientLayout, ATinyClientGivesNoNegativeSizes) {
  const setup::ClientLayout layout = setup::compute_client_layout(40, 30, 3);
  // A button's size is a share of the client less a fixed amount, so a small client would drive it
  // below zero if it were not held at zero.
  for (const Box& b : {layout.back, layout.next, layout.cancel, layout.help}) {
    EXPECT_GE(b.cx, 0);
    EXPECT_GE(b.cy, 0);
  }
  EXPECT_EQ(layout.next.cx, 0);  // 40 * 0.1875 - 16 is below zero
}

// Here w and h are the size of the page window, not of the client. The controls are listed in the
// order of the page's placement table, each id with its expected box.
struct PageCase {
  std::uint16_t page;
  int w, h;
  std::vector<std::pair<std::uint16_t, Box>> controls;
};

// The two sizes are the page windows that clients of 540 x 366 and 1080 x 732 give. Doubling the
// window does not simply double the results, because the products are truncated: a width of 294
// becomes 589, not 588. Position and size are truncated separately too: at 278 high, control 4115
// ends at 69 + 152 = 221 and 4114 begins at 222.
const PageCase PAGE_CASES[] = {
    {setup::kAgreementPageId, 351, 278,
     {{4114, {7, 222, 336, 55}}, {4115, {7, 69, 336, 152}}, {4116, {7, 0, 336, 69}}}},
    {setup::kOwnerPageId, 351, 278,
     {{4129, {24, 236, 294, 41}}, {4130, {24, 152, 294, 69}}, {4131, {21, 91, 294, 13}},
      {4132, {24, 69, 294, 13}}, {4133, {21, 36, 294, 13}}, {4134, {24, 13, 294, 13}}}},
    {setup::kReadyPageId, 351, 278,
     {{4209, {10, 236, 329, 41}}, {4210, {10, 180, 329, 41}}, {4211, {10, 111, 329, 69}}}},
    {setup::kAgreementPageId, 702, 556,
     {{4114, {14, 444, 673, 111}}, {4115, {14, 139, 673, 305}}, {4116, {14, 0, 673, 139}}}},
    {setup::kOwnerPageId, 702, 556,
     {{4129, {49, 472, 589, 83}}, {4130, {49, 305, 589, 139}}, {4131, {42, 183, 589, 27}},
      {4132, {49, 139, 589, 27}}, {4133, {42, 72, 589, 27}}, {4134, {49, 27, 589, 27}}}},
    {setup::kReadyPageId, 702, 556,
     {{4209, {21, 472, 659, 83}}, {4210, {21, 361, 659, 83}}, {4211, {21, 222, 659, 139}}}},
};

TEST(PageLayout, PlacementTablesAtTheWorkedExampleAndDoubleSize) {
  for (const PageCase& c : PAGE_CASES) {
    SCOPED_TRACE(testing::Message() << "page " << c.page << " at " << c.w << " x " << c.h);
    const auto table = setup::placement_table(c.page);
    // Fatal on purpose: the loop indexes c.controls by the table's positions and would read past
    // its end if the lengths differed.
    ASSERT_EQ(table.size(), c.controls.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
      // Checks the order of the table along with its ids.
      EXPECT_EQ(table[i].id, c.controls[i].first);
      expect_box(setup::compute_control_box(table[i], c.w, c.h), c.controls[i].second, "control");
    }
  }
  // An id that has no table gives an empty one, not an error.
  EXPECT_TRUE(setup::placement_table(4113).empty());
}

// The same numbers through the real windows: the client set to 540 x 366.
class PlacedWindows : public WizardTest {};

TEST_F(PlacedWindows, TheWindowsSitWhereTheTablesSay) {
  start();
  // Sizes the client directly, so the expected boxes do not depend on the frame's borders or on
  // the screen.
  win::set_window_pos(setup::wizard.client, 0, 0, 540, 366, win::kPosSize | win::kPosMove);
  win::process_events();
  for (std::uint32_t page = 1; page <= 3; ++page) {
    SCOPED_TRACE(testing::Message() << "page " << page);
    const Box window_box[] = {{183, 84, 351, 278}};
    const win::Handle pages[] = {setup::wizard.agreement_page, setup::wizard.owner_page,
                                 setup::wizard.ready_page};
    win::Placement p;
    ASSERT_TRUE(win::query_window_pos(pages[page - 1], p));
    expect_box(Box{p.x, p.y, p.cx, p.cy}, window_box[0], "page window");
    for (const PageCase& c : PAGE_CASES) {
      // PAGE_CASES has two sizes for each page; the width 351 picks the one that matches this
      // client.
      if (c.page != win::id_of(pages[page - 1]) || c.w != 351) continue;
      for (const auto& [id, box] : c.controls) {
        // Control positions are relative to their page window, as the page window's are to the
        // client, so the table's numbers apply unchanged.
        ASSERT_TRUE(win::query_window_pos(win::window_from_id(pages[page - 1], id), p));
        expect_box(Box{p.x, p.y, p.cx, p.cy}, box, "control window");
      }
    }
    for (win::Handle other : pages) {
      if (other == pages[page - 1]) continue;
      ASSERT_TRUE(win::query_window_pos(other, p));
      // The product is zero as soon as either side is, so a window need not be zero in both.
      EXPECT_EQ(p.cx * p.cy, 0) << "only the current page window has an area";
    }
    if (page < 3) setup::go_next();
    // Lets the layout that follows a page change finish before the next round queries the windows.
    win::process_events();
  }
  setup::go_next();  // page 4: no page window has an area
  win::Placement p;
  for (win::Handle w : {setup::wizard.agreement_page, setup::wizard.owner_page,
                        setup::wizard.ready_page}) {
    ASSERT_TRUE(win::query_window_pos(w, p));
    EXPECT_EQ(p.cx * p.cy, 0);
  }
  // Back stays in its place past the ready page, as in the computed layout for page 4.
  ASSERT_TRUE(win::query_window_pos(setup::wizard.back, p));
  EXPECT_EQ(p.x, 143);
  EXPECT_EQ(p.cx, 85);
}

TEST(LicenceText, HasTheShapeThePageIsLaidOutFor) {
  const std::string text = setup::LICENCE_TEXT;
  EXPECT_EQ(text.size(), 2456u);
  EXPECT_EQ(setup::LICENCE_TEXT_LENGTH, 2456u);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    // Splits at CR LF pairs only, so a lone CR or LF stays inside its line and is caught by the
    // checks below. The text after the last pair counts as a line: 48 lines mean 47 pairs.
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  EXPECT_EQ(lines.size(), 48u);
  std::size_t longest = 0;
  int headings = 0;
  for (const std::string& line : lines) {
    longest = std::max(longest, line.size());
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // Starts false for an empty line, so blank lines do not count as headings. A line without any
    // letters would count, as only a lower-case letter clears the flag.
    bool upper = !line.empty();
    for (unsigned char c : line) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "plain ASCII without tabs";
      if (c >= 'a' && c <= 'z') upper = false;
    }
    if (upper) ++headings;
  }
  // Counted without the line ending.
  EXPECT_EQ(longest, 83u);
  EXPECT_GE(headings, 3) << "a heading line and upper-case section headings";
  EXPECT_NE(text.substr(text.size() - 2), "\r\n");
}

}  // namespace
}  // namespace wizard_test
