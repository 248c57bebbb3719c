// The client window of class QLSREG2 and the main window's frame filter.
//
// The client owns the picture, the button row (Back, Next, Cancel, Help) and one page
// window per page. Back and Next change the page index and relabel the buttons; the layout
// pass then gives an area only to the current page window, and to Back only from the ready
// page on. Next on the ready page reaches page 4, runs the finish step and ends the wizard;
// Cancel ends it at once and stores nothing. After every page change the focus is on the
// new page's first control: the agreement view, the owner name field, Next on the ready
// page. The pages that are not current have no area, so their controls take no keys.
#include "setup/wizard_frame.h"

#include "setup/page_windows.h"
#include "setup/wizard_ids.h"
#include "setup/wizard_layout.h"
#include "setup/wizard_pages.h"
#include "setup/wizard_state.h"

namespace setup {

namespace {

using win::Answer;
using win::Handle;
using win::Msg;
using win::Param;

win::Handle make_button(Handle client, const char* label, std::uint16_t id) {
  return win::create_child(client, win::Kind::push_button, win::kStyleVisible, label, id, client);
}

struct PageSlot {
  std::uint16_t id;
  win::Handle* window;
  win::Procedure* previous;
  void (*build)(win::Handle page);
};

void create_children(Handle client) {
  wizard.picture = win::create_child(client, win::Kind::picture, win::kStyleVisible, "#6",
                                     kPictureId, client);
  wizard.back = make_button(client, load_string_or(kStrBack, kBackFallback), kBackId);
  wizard.next = make_button(client, load_string_or(kStrNext, kNextFallback), kNextId);
  if (wizard.page_index == kPageAgreement) win::set_window_text(wizard.next, kYesLabel);
  wizard.cancel = make_button(client, load_string_or(kStrCancel, kCancelFallback), kCancelId);
  if (wizard.page_index == kPageAgreement) win::set_window_text(wizard.cancel, kNoLabel);
  wizard.help_button = make_button(client, kHelpLabel, kHelpId);
  win::enable_window(wizard.help_button, false);

  const PageSlot pages[] = {
      {kAgreementPageId, &wizard.agreement_page, &wizard.agreement_page_previous_proc,
       build_agreement_page},
      {kOwnerPageId, &wizard.owner_page, &wizard.owner_page_previous_proc, build_owner_page},
      {kReadyPageId, &wizard.ready_page, &wizard.ready_page_previous_proc, build_ready_page},
  };
  for (const PageSlot& slot : pages) {
    const Handle page =
        win::create_child(client, win::Kind::container, win::kStyleVisible, "", slot.id, client);
    if (page == win::kNoWindow) break;  // no further pages or children
    *slot.window = page;
    *slot.previous = win::replace_procedure(page, page_window_proc);
    win::set_colour(page, win::ColourRole::background, win::kPaleGrey);
    slot.build(page);
  }
}

}  // namespace

Answer client_window_proc(Handle window, Msg msg, Param p1, Param p2) {
  switch (msg) {
    case Msg::create:
      create_children(window);
      return 0;
    case Msg::size:
      layout_pass(win::param_low(p2), win::param_high(p2));
      return 0;
    case Msg::command:
      if (static_cast<std::uint16_t>(win::param_low(p2)) != win::kSourcePushButton) break;
      switch (static_cast<std::uint16_t>(win::param_low(p1))) {
        case kBackId:
          go_back();
          return 0;
        case kNextId:
          go_next();
          return 0;
        case kCancelId:
          request_quit();
          return 0;
        default:
          return 0;
      }
    case Msg::paint:
      return paint_client(window);
    case Msg::erase_background:
      return 1;  // the window system clears the client before each paint
    default:
      break;
  }
  return win::default_window_proc(window, msg, p1, p2);
}

void go_back() {
  if (wizard.page_index > kPageOwner) --wizard.page_index;
  if (wizard.page_index <= kPageOwner) win::show_window(wizard.back, false);
  relayout();
  focus_current_page();
}

void go_next() {
  if (wizard.page_index < kPageFinish) ++wizard.page_index;
  if (wizard.page_index > kPageOwner) win::show_window(wizard.back, true);
  if (wizard.page_index > kPageAgreement) {
    win::set_window_text(wizard.next, load_string_or(kStrNext, kNextFallback));
    win::set_window_text(wizard.cancel, load_string_or(kStrCancel, kCancelFallback));
  }
  relayout();
  if (wizard.page_index == kPageFinish) {
    finish_step();
    request_quit();
    return;
  }
  focus_current_page();
}

void focus_current_page() {
  win::Handle target = wizard.next;
  if (wizard.page_index == kPageAgreement && wizard.agreement_view != win::kNoWindow) {
    target = wizard.agreement_view;
  } else if (wizard.page_index == kPageOwner && wizard.owner_name_field != win::kNoWindow) {
    target = wizard.owner_name_field;
  }
  win::set_focus(target);
}

void relayout() {
  const win::Rect r = win::query_window_rect(wizard.client);
  layout_pass(static_cast<std::int16_t>(r.right), static_cast<std::int16_t>(r.top));
  win::invalidate(wizard.client);
}

void request_quit() {
  if (!win::post(wizard.client, Msg::quit, 0, 0)) win::post_quit();
}

bool is_lone_f1_release(const win::KeyInfo& key) {
  constexpr std::uint16_t kExpected =
      win::kKeyVirtual | win::kKeyScanCode | win::kKeyUp | win::kKeyLone;
  return key.scan == 0x3B && key.vkey == win::kVkF1 && key.repeat == 1 &&
         key.character == 0x3B00 &&
         static_cast<std::uint16_t>(key.flags & ~win::kKeyToggle) == kExpected;
}

Answer frame_filter_proc(Handle window, Msg msg, Param p1, Param p2) {
  const win::Procedure previous =
      wizard.frame_previous_proc ? wizard.frame_previous_proc : win::default_window_proc;
  switch (msg) {
    case Msg::query_track_info: {
      previous(window, msg, p1, p2);
      if (auto* info = reinterpret_cast<win::TrackInfo*>(p2)) {
        info->min_cx = kMinimumTrackWidth;
        info->min_cy = kMinimumTrackHeight;
      }
      return 1;
    }
    case Msg::key:
      if (is_lone_f1_release(win::key_info(p1, p2))) return 0;
      break;
    default:
      break;
  }
  return previous(window, msg, p1, p2);
}

}  // namespace setup
