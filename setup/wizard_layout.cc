// The client window's layout and painting.
//
// Nothing is kept between passes but the client size: every coordinate is an integer size
// multiplied by fixed double-precision factors, one after the other from left to right, and
// truncated toward zero. In whole numbers the button row is four equal slots of 3/16 of
// the width starting a quarter of the width from the left, each button inset 8 pixels from
// both sides of its slot, 4 pixels above the bottom edge and reaching up to a twelfth of the
// height; the page area covers the upper right from 34 % to 99 % of the width and from
// 23 % to 99 % of the height. Later children lie above earlier ones, so the page windows
// cover the right part of the picture area.
#include "setup/wizard_layout.h"

#include "setup/wizard_ids.h"
#include "setup/wizard_state.h"

namespace setup {

namespace {

// Areas placed by four factors of W, H, W and H.
struct AreaFactors {
  double x;
  double y;
  double cx;
  double cy;
};
//                                    x     y     cx    cy
constexpr AreaFactors PICTURE_AREA = {0.02, 0.23, 0.96, 0.55};
constexpr AreaFactors PAGE_AREA = {0.34, 0.23, 0.65, 0.76};

// The button row: x = W * 0.0125 slot units * slot + 8, width = W * a * b - 16 (b is 1.0
// where the width has one factor: multiplying by 1.0 leaves a double unchanged).
struct ButtonSlot {
  double slot;
  double width_a;
  double width_b;
};
constexpr double kSlotUnit = 0.0125;
constexpr double kButtonInset = 8.0;
constexpr double kButtonWidthLoss = 16.0;
constexpr int kButtonBottom = 4;
constexpr double kButtonHeightA = 2.0;
constexpr double kButtonHeightB = 0.041666666666666664;  // the double nearest 1/24
constexpr double kButtonHeightLoss = 4.0;
constexpr ButtonSlot BUTTON_SLOTS[4] = {
    //  slot   width factors
    {20.0, 15.0, kSlotUnit},  // Back
    {35.0, 0.1875, 1.0},      // Next
    {50.0, 0.1875, 1.0},      // Cancel
    {65.0, 0.1875, 1.0},      // Help
};

// Painting: banner left, bottom, right, top; rule left, top (bottom 2 below it), right.
constexpr double kBannerLeft = 0.02;
constexpr double kBannerBottom = 0.18;
constexpr double kBannerRight = 0.32;
constexpr double kBannerTop = 0.22;
constexpr double kRuleLeft = 0.34;
constexpr double kRuleTop = 0.21;
constexpr double kRuleHeight = 2.0;
constexpr double kRuleRight = 0.98;

int trunc(double v) { return static_cast<int>(v); }

// A window with a negative size shows no area.
Box sized(int x, int y, int cx, int cy) {
  return Box{x, y, cx > 0 ? cx : 0, cy > 0 ? cy : 0};
}

Box area(const AreaFactors& f, double w, double h) {
  return sized(trunc(w * f.x), trunc(h * f.y), trunc(w * f.cx), trunc(h * f.cy));
}

Box button(const ButtonSlot& s, double w, double h) {
  return sized(trunc(w * s.slot * kSlotUnit + kButtonInset), kButtonBottom,
               trunc(w * s.width_a * s.width_b - kButtonWidthLoss),
               trunc(h * kButtonHeightA * kButtonHeightB - kButtonHeightLoss));
}

void place(win::Handle window, const Box& b) {
  win::set_window_pos(window, b.x, b.y, b.cx, b.cy, win::kPosMove | win::kPosSize | win::kPosShow);
}

}  // namespace

ClientLayout compute_client_layout(int w, int h, std::uint32_t page_index) {
  const double dw = w;
  const double dh = h;
  ClientLayout layout;
  layout.picture = area(PICTURE_AREA, dw, dh);
  if (page_index > kPageOwner) layout.back = button(BUTTON_SLOTS[0], dw, dh);
  layout.next = button(BUTTON_SLOTS[1], dw, dh);
  layout.cancel = button(BUTTON_SLOTS[2], dw, dh);
  layout.help = button(BUTTON_SLOTS[3], dw, dh);
  if (page_index >= kPageAgreement && page_index <= kPageReady) {
    layout.pages[page_index - 1] = area(PAGE_AREA, dw, dh);
  }
  return layout;
}

ClientPaintRects compute_client_paint(int w, int h) {
  const double dw = w;
  const double dh = h;
  ClientPaintRects rects;
  rects.banner = win::Rect{trunc(dw * kBannerLeft), trunc(dh * kBannerBottom),
                           trunc(dw * kBannerRight), trunc(dh * kBannerTop)};
  rects.rule = win::Rect{trunc(dw * kRuleLeft), trunc(dh * kRuleTop - kRuleHeight),
                         trunc(dw * kRuleRight), trunc(dh * kRuleTop)};
  return rects;
}

void layout_pass(std::int16_t w, std::int16_t h) {
  wizard.client_cx = w;
  wizard.client_cy = h;
  const ClientLayout layout = compute_client_layout(w, h, wizard.page_index);
  place(wizard.picture, layout.picture);
  place(wizard.back, layout.back);
  place(wizard.next, layout.next);
  place(wizard.cancel, layout.cancel);
  place(wizard.help_button, layout.help);
  place(wizard.agreement_page, layout.pages[0]);
  place(wizard.owner_page, layout.pages[1]);
  place(wizard.ready_page, layout.pages[2]);
}

win::Answer paint_client(win::Handle client) {
  win::Rect update;
  const win::PaintHandle paint = win::begin_paint(client, &update);
  win::set_paint_colours(paint, win::kBlack, win::kPaleGrey);
  win::fill_rect(paint, update, win::kPaleGrey);
  const win::Rect whole = win::query_window_rect(client);
  const ClientPaintRects rects = compute_client_paint(whole.right, whole.top);
  win::fill_rect(paint, rects.banner, win::kPaleGrey);
  win::draw_text(paint, kBannerText, rects.banner, win::kBlack, win::kPaleGrey,
                 win::kDrawCentre | win::kDrawVCentre | win::kDrawWordBreak);
  // Two pixels tall, so the border of 2 by 1 pixels is a solid bar.
  win::draw_border(paint, rects.rule, 2, 1, win::kBlack);
  win::end_paint(paint);
  return win::default_window_proc(client, win::Msg::paint, 0, 0);
}

}  // namespace setup
