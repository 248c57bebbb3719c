// The pages: licence agreement (1), owner information (2) and ready (3), built once when
// the main window is created and kept until it is destroyed, so the fields keep what the
// user typed across Back and Next.
//
// The owner fields start with the entries stored in the product profile. The finish step
// writes a field only when it holds text that differs from the stored entry, byte for byte:
// an empty field never erases an entry, an unchanged one is not written, a change of letter
// case is.
#include "setup/wizard_pages.h"

#include <cstdio>
#include <cstring>

#include "setup/licence_text.h"
#include "setup/page_windows.h"
#include "setup/wizard_ids.h"
#include "setup/wizard_state.h"

namespace setup {

namespace {

using win::Handle;

// The all-ones colour attribute of the view's border.
constexpr win::Colour kBorderAllOnes = 0xFFFFFFFFu;

// What each owner field showed when it was built. A stored entry longer than the field
// shows cut to the field's limit; finishing without touching the field keeps the entry
// whole instead of writing the cut text over it.
char owner_name_shown[kValueBufferSize];
char company_shown[kValueBufferSize];

Handle make_text(Handle page, std::uint32_t style, std::uint16_t string_id, const char* fallback,
                 std::uint16_t id) {
  const Handle text = win::create_child(page, win::Kind::static_text, win::kStyleVisible | style,
                                        load_string_or(string_id, fallback), id, page);
  win::set_colour(text, win::ColourRole::foreground, win::kBlack);
  return text;
}

Handle make_owner_field(Handle page, std::uint16_t id, std::uint16_t default_id, const char* key,
                        char* shown) {
  const Handle field = win::create_child(page, win::Kind::entry_field,
                                         win::kStyleVisible | win::kEntryMargin, "", id, page);
  win::entry_set_text_limit(field, kOwnerFieldLimit);
  char fallback[kValueBufferSize];
  std::snprintf(fallback, sizeof fallback, "%s", load_string_or(default_id, ""));
  char value[kValueBufferSize];
  platform::profile_read(wizard.profile, kProfileApplication, key, fallback, value, sizeof value);
  win::set_window_text(field, value);
  win::query_window_text(field, static_cast<int>(kValueBufferSize), shown);
  return field;
}

void store_field(Handle field, const char* key, const char* shown) {
  char text[kValueBufferSize];
  std::memset(text, 0, sizeof text);
  win::query_window_text(field, static_cast<int>(sizeof text), text);
  if (text[0] == '\0') return;
  char stored[kValueBufferSize];
  platform::profile_read(wizard.profile, kProfileApplication, key, "", stored, sizeof stored);
  if (std::strcmp(text, stored) == 0) return;
  if (std::strcmp(text, shown) == 0 && std::strcmp(shown, stored) != 0 &&
      std::strncmp(stored, shown, std::strlen(shown)) == 0) {
    return;  // untouched: the field only shows the start of a longer stored entry
  }
  platform::profile_write(wizard.profile, kProfileApplication, key, text);
}

}  // namespace

void build_agreement_page(Handle page) {
  make_text(page, win::kTextTitle, kStrAgreementTitle, "", kAgreementTitleId);
  make_text(page, win::kTextParagraph, kStrAgreementIntro, "", kAgreementIntroId);

  const Handle view = win::create_child(
      page, win::Kind::text_view,
      win::kStyleVisible | win::kViewReadOnly | win::kViewBorder | win::kViewVScroll |
          win::kViewHScroll,
      "", kAgreementViewId, page);
  wizard.agreement_view = view;
  wizard.view_previous_proc = win::replace_procedure(view, agreement_view_filter);
  win::view_set_text_limit(view, kViewTextLimit);
  win::set_colour(view, win::ColourRole::border, kBorderAllOnes);
  win::set_colour(view, win::ColourRole::background, win::kPaleGrey);
  win::view_set_text_colour(view, win::kBlack);
  win::view_reset_undo(view);
  win::view_insert(view, LICENCE_TEXT);
  win::view_set_selection(view, 0, 0);

  make_text(page, win::kTextParagraph, kStrAgreementPrompt, "", kAgreementPromptId);
}

void build_owner_page(Handle page) {
  make_text(page, win::kTextTitle, kStrOwnerTitle, kOwnerTitleFallback, kOwnerTitleId);
  make_text(page, win::kTextParagraph, kStrOwnerParagraph, "", kOwnerParagraphId);
  make_text(page, win::kTextLabel, kStrOwnerNameLabel, "", kOwnerNameLabelId);
  wizard.owner_name_field =
      make_owner_field(page, kOwnerNameId, kStrOwnerNameDefault, kUserNameKey, owner_name_shown);
  make_text(page, win::kTextLabel, kStrCompanyLabel, "", kCompanyLabelId);
  wizard.company_field =
      make_owner_field(page, kCompanyId, kStrCompanyDefault, kCompanyNameKey, company_shown);
}

void build_ready_page(Handle page) {
  make_text(page, win::kTextTitle, kStrReadyTitle, "", kReadyTitleId);
  make_text(page, win::kTextParagraph, kStrReadyParagraph, "", kReadyParagraphId);
  make_text(page, win::kTextParagraph, kStrReadyHint, "", kReadyHintId);
}

void finish_step() {
  store_field(wizard.owner_name_field, kUserNameKey, owner_name_shown);
  store_field(wizard.company_field, kCompanyNameKey, company_shown);
}

}  // namespace setup
