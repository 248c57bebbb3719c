// The three pages of the wizard and the finish step that stores the owner's entries.
#pragma once

#include "platform/window/window_system.h"

namespace setup {

inline constexpr char kProfileApplication[] = "Common";
inline constexpr char kUserNameKey[] = "UserName";
inline constexpr char kCompanyNameKey[] = "CompanyName";
inline constexpr int kOwnerFieldLimit = 80;   // characters of an owner field
inline constexpr int kViewTextLimit = 8192;   // characters of the agreement view
inline constexpr char kOwnerTitleFallback[] = "REGISTRATION INFORMATION";

void build_agreement_page(platform::win::Handle page);
void build_owner_page(platform::win::Handle page);
void build_ready_page(platform::win::Handle page);

// Writes each owner field that is not empty and differs from the stored entry.
void finish_step();

}  // namespace setup
