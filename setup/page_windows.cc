// Page windows: each places its controls at fixed fractions of its own size whenever its
// size changes and after every paint, and keeps clicks of the first mouse button, double
// clicks of the second and all keys from going further (a key that a control does not use
// comes to its page and ends there). The agreement view ignores the search keys and does
// not act on mouse movement; its cursor and page keys, clicks and scroll bars work.
#include "setup/page_windows.h"

#include "setup/wizard_ids.h"
#include "setup/wizard_state.h"

namespace setup {

namespace {

using win::Answer;
using win::Handle;
using win::Msg;
using win::Param;

// The three rows fill the page from bottom to top; the title 4113 keeps no area.
constexpr ControlPlacement AGREEMENT_PLACEMENT[] = {
    //  control            x     y     cx    cy
    {kAgreementIntroId, 0.02, 0.8, 0.96, 0.2},
    {kAgreementViewId, 0.02, 0.25, 0.96, 0.55},
    {kAgreementPromptId, 0.02, 0.0, 0.96, 0.25},  // y is a plain zero
};

// The two labels start one hundredth further left than the other controls.
constexpr ControlPlacement OWNER_PLACEMENT[] = {
    //  control            x     y     cx    cy
    {kOwnerTitleId, 0.07, 0.85, 0.84, 0.15},
    {kOwnerParagraphId, 0.07, 0.55, 0.84, 0.25},
    {kOwnerNameLabelId, 0.06, 0.33, 0.84, 0.05},
    {kOwnerNameId, 0.07, 0.25, 0.84, 0.05},
    {kCompanyLabelId, 0.06, 0.13, 0.84, 0.05},
    {kCompanyId, 0.07, 0.05, 0.84, 0.05},
};

// The lowest 40 % of the ready page stays empty.
constexpr ControlPlacement READY_PLACEMENT[] = {
    //  control            x     y     cx    cy
    {kReadyTitleId, 0.03, 0.85, 0.94, 0.15},
    {kReadyParagraphId, 0.03, 0.65, 0.94, 0.15},
    {kReadyHintId, 0.03, 0.4, 0.94, 0.25},
};

win::Procedure previous_of(Handle page) {
  win::Procedure p = nullptr;
  if (page == wizard.agreement_page) p = wizard.agreement_page_previous_proc;
  if (page == wizard.owner_page) p = wizard.owner_page_previous_proc;
  if (page == wizard.ready_page) p = wizard.ready_page_previous_proc;
  return p ? p : win::default_window_proc;
}

int trunc(double v) { return static_cast<int>(v); }

}  // namespace

std::span<const ControlPlacement> placement_table(std::uint16_t page_id) {
  switch (page_id) {
    case kAgreementPageId:
      return AGREEMENT_PLACEMENT;
    case kOwnerPageId:
      return OWNER_PLACEMENT;
    case kReadyPageId:
      return READY_PLACEMENT;
    default:
      return {};
  }
}

Box compute_control_box(const ControlPlacement& row, int w, int h) {
  const double dw = w;
  const double dh = h;
  return Box{trunc(dw * row.x), trunc(dh * row.y), trunc(dw * row.cx), trunc(dh * row.cy)};
}

void place_page_controls(Handle page) {
  const win::Rect r = win::query_window_rect(page);
  for (const ControlPlacement& row : placement_table(win::id_of(page))) {
    const Handle control = win::window_from_id(page, row.id);
    if (control == win::kNoWindow) continue;
    const Box b = compute_control_box(row, r.right, r.top);
    win::set_window_pos(control, b.x, b.y, b.cx, b.cy,
                        win::kPosMove | win::kPosSize | win::kPosShow);
  }
}

Answer page_window_proc(Handle window, Msg msg, Param p1, Param p2) {
  switch (msg) {
    case Msg::size:
      place_page_controls(window);
      return 1;
    case Msg::paint:
      previous_of(window)(window, msg, p1, p2);
      win::send(window, Msg::size, 0, 0);
      return 0;
    case Msg::button1_down:
    case Msg::button1_up:
    case Msg::button1_dblclk:
    case Msg::button2_dblclk:
    case Msg::key:
      return 0;
    default:
      return previous_of(window)(window, msg, p1, p2);
  }
}

bool is_find_key(const win::KeyInfo& key) {
  constexpr std::uint16_t kExpected = win::kKeyCtrl | win::kKeyScanCode;
  return key.scan == 0x21 && key.repeat == 1 && key.vkey == win::kVkNone &&
         (key.character == 'F' || key.character == 'f') &&
         static_cast<std::uint16_t>(key.flags & ~win::kKeyToggle) == kExpected;
}

bool is_find_again_key(const win::KeyInfo& key) {
  constexpr std::uint16_t kExpected = win::kKeyVirtual | win::kKeyScanCode;
  return key.scan == 0x3D && key.repeat == 1 && key.vkey == win::kVkF3 &&
         key.character == 0x3D00 &&
         static_cast<std::uint16_t>(key.flags & ~win::kKeyToggle) == kExpected;
}

Answer agreement_view_filter(Handle window, Msg msg, Param p1, Param p2) {
  switch (msg) {
    case Msg::mouse_move:
      win::show_pointer();
      return 0;
    case Msg::key: {
      const win::KeyInfo key = win::key_info(p1, p2);
      if (is_find_key(key) || is_find_again_key(key)) return 0;
      break;
    }
    case Msg::control:
      if ((p1 & 0xFFFF) == 11) return 0;
      break;
    default:
      break;
  }
  const win::Procedure previous =
      wizard.view_previous_proc ? wizard.view_previous_proc : win::default_window_proc;
  return previous(window, msg, p1, p2);
}

}  // namespace setup
