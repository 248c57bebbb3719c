// The process-wide state of the setup wizard: one wizard per process, held in plain
// variables that start-up sets, the window procedures use and shutdown clears.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/profile/profile_service.h"
#include "platform/window/window_system.h"

namespace setup {

namespace win = platform::win;

// A profile value holds at most 127 characters. Text at the window system and in the profile
// is UTF-8, in which a character takes up to four bytes, so the buffers that carry a value
// hold 127 four-byte characters and the terminating zero: an 80-character entry of any
// script always fits whole.
inline constexpr std::size_t kValueCharacters = 127;
inline constexpr std::size_t kValueBufferSize = kValueCharacters * 4 + 1;

// Every string-table load goes through this one buffer; the text is used before the next.
inline constexpr std::size_t kStringBufferSize = 260;

struct WizardState {
  win::Connection connection = 0;
  win::Queue queue = 0;
  platform::ProfileHandle profile = 0;
  platform::ProfileFault profile_fault;  // why the profile did not open, when it did not
  win::Handle frame = win::kNoWindow;
  win::Handle client = win::kNoWindow;
  win::Procedure frame_previous_proc = nullptr;
  win::HelpInstance help = 0;
  bool help_available = false;

  std::uint32_t page_index = 1;  // 1 agreement, 2 owner, 3 ready, 4 finish
  // The finish step could not store the entries (and said so): the wizard ends with -1.
  bool save_failed = false;

  // Children of the client window.
  win::Handle picture = win::kNoWindow;
  win::Handle back = win::kNoWindow;
  win::Handle next = win::kNoWindow;
  win::Handle cancel = win::kNoWindow;
  win::Handle help_button = win::kNoWindow;
  win::Handle agreement_page = win::kNoWindow;
  win::Handle owner_page = win::kNoWindow;
  win::Handle ready_page = win::kNoWindow;

  // The procedures that the page windows and the agreement view replaced.
  win::Procedure agreement_page_previous_proc = nullptr;
  win::Procedure owner_page_previous_proc = nullptr;
  win::Procedure ready_page_previous_proc = nullptr;
  win::Procedure view_previous_proc = nullptr;

  // Controls that the finish step and the tests reach.
  win::Handle agreement_view = win::kNoWindow;
  win::Handle owner_name_field = win::kNoWindow;
  win::Handle company_field = win::kNoWindow;

  // The client size of the last layout pass.
  std::int16_t client_cx = 0;
  std::int16_t client_cy = 0;
};

extern WizardState wizard;
extern char string_buffer[kStringBufferSize];

// Loads the string into string_buffer; the fallback when the load yields no characters.
const char* load_string_or(std::uint16_t id, const char* fallback);

}  // namespace setup
