// The three pages of the wizard and the finish step that stores the owner's entries.
#pragma once

#include <string>

#include "platform/profile/profile_service.h"
#include "platform/window/window_system.h"

namespace setup {

inline constexpr char kProfileApplication[] = "Common";
inline constexpr char kUserNameKey[] = "UserName";
inline constexpr char kCompanyNameKey[] = "CompanyName";
inline constexpr int kOwnerFieldLimit = 80;   // characters of an owner field
inline constexpr int kViewTextLimit = 8192;   // characters of the agreement view
inline constexpr char kOwnerTitleFallback[] = "REGISTRATION INFORMATION";

// The report of a finish step that could not store the entries: its first line, then the
// reason (save_failure_text).
inline constexpr char kNotSavedText[] = "Could Not Save Registration Information";

void build_agreement_page(platform::win::Handle page);
void build_owner_page(platform::win::Handle page);
void build_ready_page(platform::win::Handle page);

// Stores each owner field that the user changed from what it showed at start (and did not
// leave empty), in one update of the profile that keeps everything else as the profile has
// it by then. When the entries cannot be stored, a message box says why and the wizard is
// to end with -1.
void finish_step();

// The text of the message box that reports why the entries could not be stored.
std::string save_failure_text(const platform::ProfileFault& fault);

}  // namespace setup
