// Window identifiers and string-table identifiers of the setup wizard.
//
// Each page's controls take the identifiers that follow its page window's.
#pragma once

#include <cstdint>

namespace setup {

// Frame-level windows, children of the client window.
inline constexpr std::uint16_t kFrameId = 1;
inline constexpr std::uint16_t kPictureId = 4097;
inline constexpr std::uint16_t kBackId = 4098;
inline constexpr std::uint16_t kNextId = 4099;
inline constexpr std::uint16_t kCancelId = 4100;
inline constexpr std::uint16_t kHelpId = 4101;

// Page 1, licence agreement.
inline constexpr std::uint16_t kAgreementPageId = 4112;
inline constexpr std::uint16_t kAgreementTitleId = 4113;
inline constexpr std::uint16_t kAgreementIntroId = 4114;
inline constexpr std::uint16_t kAgreementViewId = 4115;
inline constexpr std::uint16_t kAgreementPromptId = 4116;

// Page 2, owner information.
inline constexpr std::uint16_t kOwnerPageId = 4128;
inline constexpr std::uint16_t kOwnerTitleId = 4129;
inline constexpr std::uint16_t kOwnerParagraphId = 4130;
inline constexpr std::uint16_t kOwnerNameLabelId = 4131;
// Each owner field's identifier directly follows its label's, here 4131 and 4132. The label is
// made first because make_owner_field needs its handle to name the field.
inline constexpr std::uint16_t kOwnerNameId = 4132;
inline constexpr std::uint16_t kCompanyLabelId = 4133;
inline constexpr std::uint16_t kCompanyId = 4134;

// Page 3, ready.
inline constexpr std::uint16_t kReadyPageId = 4208;
inline constexpr std::uint16_t kReadyTitleId = 4209;
inline constexpr std::uint16_t kReadyParagraphId = 4210;
inline constexpr std::uint16_t kReadyHintId = 4211;

// Page indexes.
inline constexpr std::uint32_t kPageAgreement = 1;
// compute_client_layout gives Back a place only for an index above this one; on pages 1 and 2 its
// box stays 0 by 0.
inline constexpr std::uint32_t kPageOwner = 2;
// Last index with a page box: the layout subtracts 1 to pick the slot, so 3 uses pages[2], the end
// of the array. The indexes must stay consecutive from 1, in the order layout_pass places the page
// windows.
inline constexpr std::uint32_t kPageReady = 3;
// Lies outside 1 to 3, so the layout leaves all three page windows at zero size, while Back keeps
// its place because 4 is above 2.
inline constexpr std::uint32_t kPageFinish = 4;

// Strings of the string table.
inline constexpr std::uint16_t kStrHelpLibrary = 102;
// start_help loads this text into 20 bytes; the table's 17 characters and the terminator take 18.
// If the load yields nothing, no help instance is created.
inline constexpr std::uint16_t kStrHelpTitle = 103;
inline constexpr std::uint16_t kStrAgreementTitle = 8192;
inline constexpr std::uint16_t kStrAgreementIntro = 8193;
inline constexpr std::uint16_t kStrAgreementPrompt = 8194;
inline constexpr std::uint16_t kStrOwnerTitle = 8208;
inline constexpr std::uint16_t kStrOwnerParagraph = 8209;
inline constexpr std::uint16_t kStrOwnerNameLabel = 8210;
inline constexpr std::uint16_t kStrOwnerNameDefault = 8211;
inline constexpr std::uint16_t kStrCompanyLabel = 8212;
inline constexpr std::uint16_t kStrCompanyDefault = 8213;
inline constexpr std::uint16_t kStrReadyTitle = 8288;
inline constexpr std::uint16_t kStrReadyParagraph = 8289;
inline constexpr std::uint16_t kStrReadyHint = 8290;
inline constexpr std::uint16_t kStrNext = 8354;
inline constexpr std::uint16_t kStrBack = 8355;
inline constexpr std::uint16_t kStrCancel = 8356;

// Resources.
inline constexpr std::uint16_t kPictureBitmap = 6;
inline constexpr std::uint16_t kMainIcon = 16;
// Goes to the help instance through HelpInit; WIZARD_RESOURCES has no row for it.
inline constexpr std::uint16_t kHelpTable = 30019;

}  // namespace setup
