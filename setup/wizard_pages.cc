// The pages: licence agreement (1), owner information (2) and ready (3), built once when
// the main window is created and kept until it is destroyed, so the fields keep what the
// user typed across Back and Next.
//
// The owner fields start with the entries stored in the product profile, shown as UTF-8
// (a value in the product's older code page is decoded for showing only). The finish step
// stores a field only when the user changed it from what it showed at start and did not
// leave it empty: an empty field never erases an entry, a field left as it was is never
// written (so a value in the older code page keeps its bytes, and another wizard's change to
// it stands), a change of letter case is written. The profile is read again at that moment,
// under its lock, so every other entry stays as it is by then.
//
// The labels name the fields, and the agreement page's title names the view, for
// assistive technologies.
#include "setup/wizard_pages.h"

#include <cstdio>
#include <cstring>

#include "setup/licence_text.h"
#include "setup/page_windows.h"
#include "setup/wizard_ids.h"
#include "setup/wizard_startup.h"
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

Handle make_owner_field(Handle page, Handle label, std::uint16_t id, std::uint16_t default_id,
                        const char* key, char* shown) {
  const Handle field = win::create_child(page, win::Kind::entry_field,
                                         win::kStyleVisible | win::kEntryMargin, "", id, page);
  win::entry_set_text_limit(field, kOwnerFieldLimit);
  win::set_label_of(label, field);
  char fallback[kValueBufferSize];
  std::snprintf(fallback, sizeof fallback, "%s", load_string_or(default_id, ""));
  char value[kValueBufferSize];
  platform::profile_read(wizard.profile, kProfileApplication, key, fallback, value, sizeof value);
  char text[kValueBufferSize];
  platform::profile_display_text(value, text, sizeof text);
  win::set_window_text(field, text);
  win::query_window_text(field, static_cast<int>(kValueBufferSize), shown);
  return field;
}

// Adds the field's entry when the user changed it from what it showed and it is not empty.
void collect_change(Handle field, const char* key, const char* shown, char* text,
                    platform::ProfileEntry* entries, std::size_t* count) {
  std::memset(text, 0, kValueBufferSize);
  win::query_window_text(field, static_cast<int>(kValueBufferSize), text);
  if (text[0] == '\0' || std::strcmp(text, shown) == 0) return;
  entries[(*count)++] = platform::ProfileEntry{kProfileApplication, key, text};
}

struct ProblemText {
  platform::ProfileProblem problem;
  const char* text;  // %s: the host path concerned
};

// The reasons, in plain words.
constexpr ProblemText SAVE_PROBLEM_TEXTS[] = {
    //  problem                                   reason
    {platform::ProfileProblem::no_folder, "There is no home folder to keep the profile in."},
    {platform::ProfileProblem::not_open, "The profile is not open."},
    {platform::ProfileProblem::not_a_file, "%s is not a file."},
    {platform::ProfileProblem::is_a_folder, "%s is a folder, not a file."},
    {platform::ProfileProblem::folder_blocked, "The folder %s cannot be made: a file is in the way."},
    {platform::ProfileProblem::folder_missing, "The folder %s does not exist."},
    {platform::ProfileProblem::denied, "%s may not be written."},
    {platform::ProfileProblem::unreadable, "%s may not be read."},
    {platform::ProfileProblem::read_only, "%s is read-only."},
    {platform::ProfileProblem::write_protected, "The disk of %s is write-protected."},
    {platform::ProfileProblem::disk_full, "The disk is full."},
    {platform::ProfileProblem::link_loop, "The links of %s lead round in a circle."},
};

void report_save_failure(const platform::ProfileFault& fault) {
  const std::string text = save_failure_text(fault);
  win::message_box(win::kDesktop, win::kDesktop, text.c_str(), kWizardTitle, kFrameId,
                   win::kBoxOk | win::kBoxError | win::kBoxMoveable);
  wizard.save_failed = true;
}

}  // namespace

std::string save_failure_text(const platform::ProfileFault& fault) {
  char reason[1024];
  std::snprintf(reason, sizeof reason, "System error %d at %s.", fault.host_error,
                fault.where.c_str());
  for (const ProblemText& row : SAVE_PROBLEM_TEXTS) {
    if (row.problem == fault.problem) {
      std::snprintf(reason, sizeof reason, row.text, fault.where.c_str());
    }
  }
  return std::string(kNotSavedText) + "\n" + reason;
}

void build_agreement_page(Handle page) {
  const Handle title = make_text(page, win::kTextTitle, kStrAgreementTitle, "", kAgreementTitleId);
  make_text(page, win::kTextParagraph, kStrAgreementIntro, "", kAgreementIntroId);

  const Handle view = win::create_child(
      page, win::Kind::text_view,
      win::kStyleVisible | win::kViewReadOnly | win::kViewBorder | win::kViewVScroll |
          win::kViewHScroll,
      "", kAgreementViewId, page);
  wizard.agreement_view = view;
  wizard.view_previous_proc = win::replace_procedure(view, agreement_view_filter);
  win::set_label_of(title, view);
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
  const Handle name_label =
      make_text(page, win::kTextLabel, kStrOwnerNameLabel, "", kOwnerNameLabelId);
  wizard.owner_name_field = make_owner_field(page, name_label, kOwnerNameId, kStrOwnerNameDefault,
                                             kUserNameKey, owner_name_shown);
  const Handle company_label =
      make_text(page, win::kTextLabel, kStrCompanyLabel, "", kCompanyLabelId);
  wizard.company_field = make_owner_field(page, company_label, kCompanyId, kStrCompanyDefault,
                                          kCompanyNameKey, company_shown);
}

void build_ready_page(Handle page) {
  make_text(page, win::kTextTitle, kStrReadyTitle, "", kReadyTitleId);
  make_text(page, win::kTextParagraph, kStrReadyParagraph, "", kReadyParagraphId);
  make_text(page, win::kTextParagraph, kStrReadyHint, "", kReadyHintId);
}

void finish_step() {
  char name[kValueBufferSize];
  char company[kValueBufferSize];
  platform::ProfileEntry entries[2];
  std::size_t count = 0;
  collect_change(wizard.owner_name_field, kUserNameKey, owner_name_shown, name, entries, &count);
  collect_change(wizard.company_field, kCompanyNameKey, company_shown, company, entries, &count);
  if (count == 0) return;
  platform::ProfileFault fault = wizard.profile_fault;
  if (wizard.profile == 0 || !platform::profile_update(wizard.profile, entries, count, &fault)) {
    report_save_failure(fault);
  }
}

}  // namespace setup
