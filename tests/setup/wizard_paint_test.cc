// Pixels of the rendered client window: the pale grey background, the separator rule and
// the banner.
#include "setup/wizard_layout.h"
#include "setup/wizard_state.h"
#include "tests/setup/wizard_fixture.h"

namespace wizard_test {
namespace {

using setup::wizard;

// The three 8-bit channels must each be below 0x80, so a single bright channel makes a pixel not
// dark. The test treats them alike, so their order in the value doesn't matter.
bool dark(win::Colour c) {
  return ((c >> 16) & 0xFF) < 0x80 && ((c >> 8) & 0xFF) < 0x80 && (c & 0xFF) < 0x80;
}
bool inked(win::Colour c) { return c != win::kPaleGrey; }

class PaintTest : public WizardTest {
 protected:
  // The resize has to be worked off by process_events() before the picture is taken, or it could
  // still show the old size. A failed render is recorded but doesn't end the test.
  win::Picture render_client(int w, int h) {
    win::set_window_pos(wizard.client, 0, 0, w, h, win::kPosMove | win::kPosSize);
    win::process_events();
    win::Picture picture;
    EXPECT_TRUE(win::render_window(wizard.client, picture));
    EXPECT_EQ(picture.width, w);
    EXPECT_EQ(picture.height, h);
    return picture;
  }
};

TEST_F(PaintTest, TheRuleIsASolidBarExactlyTwoPixelsTall) {
  start();
  const int sizes[][2] = {{540, 366}, {550, 400}, {777, 533}, {1000, 700}, {613, 451}};
  for (const auto& size : sizes) {
    const int w = size[0];
    const int h = size[1];
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    const win::Picture picture = render_client(w, h);
    // The values truncate as the layout's edges are expected to. At 540 x 366, top is 76, so the
    // bar must fill rows 75 and 74, from column 183 up to but not including 529.
    const int top = static_cast<int>(h * 0.21);  // the rule's top edge (excluded)
    const int left = static_cast<int>(w * 0.34);
    const int right = static_cast<int>(w * 0.98);
    for (int x : {left, (left + right) / 2, right - 1}) {
      int black = 0;
      // The scan keeps to a band around the rule, rows 36 to 81 at height 366, so dark pixels
      // elsewhere don't count.
      for (int y = h / 10; y < static_cast<int>(h * 0.225); ++y) {
        if (dark(picture.at(x, y))) {
          ++black;
          EXPECT_TRUE(y == top - 1 || y == top - 2) << "x " << x << ", y " << y;
        }
      }
      EXPECT_EQ(black, 2) << "x " << x;
    }
    EXPECT_FALSE(dark(picture.at(left - 1, top - 1)));
    EXPECT_FALSE(dark(picture.at(right, top - 1)));
    EXPECT_EQ(picture.at(2, h / 2), win::kPaleGrey) << "the client is cleared to pale grey";
  }
}

// The bounds start inverted, so the first inked pixel sets them all and an Ink without pixels has
// width 0. Both ends are inclusive, hence the + 1. Rows grow upwards: bottom is the smaller y.
struct Ink {
  int left = 1 << 30;
  int right = -1;
  int bottom = 1 << 30;
  int top = -1;
  int width() const { return right < left ? 0 : right - left + 1; }
};

// The margin widens the search beyond the rectangle, which lets a caller notice ink that spills
// over. Positions outside the picture are skipped.
Ink ink_in(const win::Picture& picture, const win::Rect& r, int margin) {
  Ink ink;
  for (int y = r.bottom - margin; y < r.top + margin; ++y) {
    for (int x = r.left - margin; x < r.right + margin; ++x) {
      if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) continue;
      if (!inked(picture.at(x, y))) continue;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.bottom = std::min(ink.bottom, y);
      ink.top = std::max(ink.top, y);
    }
  }
  return ink;
}

TEST_F(PaintTest, TheBannerIsCentredAndANarrowOneShowsOnlyTheFirstWord) {
  start();
  const int word = win::text_width(wizard.client, "Tervane");
  const int full = win::text_width(wizard.client, setup::kBannerText);
  ASSERT_GT(full, word + 10);

  {
    const win::Picture picture = render_client(540, 366);
    const win::Rect banner = setup::compute_client_paint(540, 366).banner;
    const Ink ink = ink_in(picture, banner, 0);
    // The limit is halfway between both widths: with 60 and 160, the ink must be wider than 110,
    // which the first word alone can't reach.
    EXPECT_GT(ink.width(), word + (full - word) / 2) << "the whole banner fits";
    EXPECT_LE(ink.width(), full + 2);
    const int centre = (banner.left + banner.right) / 2;
    EXPECT_NEAR((ink.left + ink.right) / 2, centre, 3);
    EXPECT_GT(ink.bottom, banner.bottom);
    EXPECT_LT(ink.top, banner.top);
  }

  // A banner 0.30 of the client wide that lies between the two widths.
  const int w = static_cast<int>((word + full) / 2 / 0.30);
  const win::Rect banner = setup::compute_client_paint(w, 400).banner;
  // These checks confirm that truncation has left the banner wide enough for the first word but
  // too narrow for the whole text; otherwise the checks below would prove nothing.
  ASSERT_GT(banner.right - banner.left, word + 2);
  ASSERT_LT(banner.right - banner.left, full);
  const win::Picture picture = render_client(w, 400);
  const Ink ink = ink_in(picture, banner, 4);
  EXPECT_GT(ink.width(), word * 3 / 4);
  EXPECT_LE(ink.width(), word + 2) << "only \"Tervane\" is drawn";
  EXPECT_GE(ink.left, banner.left);
  EXPECT_LT(ink.right, banner.right);
  EXPECT_NEAR((ink.left + ink.right) / 2, (banner.left + banner.right) / 2, 3);
}

}  // namespace
}  // namespace wizard_test
