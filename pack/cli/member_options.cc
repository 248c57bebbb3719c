// Member options: stored path or name (/H:), date (/D:), time (/T:) and current directory
// (/C) of a member.
//
// The command line's values hold for every file of a run; a list line's values hold for
// that line's file only. A list line's option replaces the command line's value in the
// RunRecord while its member is written, and restore_command_options puts the command
// line's value back from its saved copy before the next line. Dates and times are kept in
// the 16-bit encodings of the member header (format/packed_date.h; 1980 to 2099 fit the
// date's 7 year bits comfortably), seconds always 0 for an option time. Fields are read as
// numbers from their own characters only, so " 1" and "+1" count as 1 and a negative number
// wraps to a value above every range.
#include "pack/cli/member_options.h"

#include <cassert>
#include <cstring>

#include "pack/archive/format/packed_date.h"
#include "pack/archive/stored_names.h"
#include "pack/archive/state/packer_state.h"
#include "pack/text/messages.h"
#include "pack/text/text_helpers.h"

namespace pack::cli {

using pack::text::show_message;

namespace {

constexpr unsigned kDateLength = 10;  // MM-DD-YYYY
constexpr unsigned kTimeLength = 5;   // HH.MM
constexpr unsigned kFirstYear = pack::archive::kFirstPackedYear;
constexpr unsigned kLastYear = 2099;

// Days in each month of a common year; February gains a day in leap years.
//                                    Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec
constexpr std::uint8_t DAYS_IN_MONTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// A failure of an option value: status 2 when the current list line carries the option,
// else 4 and the usage text (the command line's value was wrong).
void option_failure(std::uint16_t number, const char* line_token) {
  if (line_token != nullptr) {
    show_message(number, RunStatus::item_failed);
  } else {
    show_message(number, RunStatus::fatal);
    pack::text::show_usage();
  }
}

// True when token begins with "/", letter (either case, A-Z only) and ":".
bool begins_with_option(const char* token, char letter) {
  assert(letter >= 'A' && letter <= 'Z');
  if (token[0] != '/') return false;
  const char second = token[1];
  if (second != letter && second != letter + ('a' - 'A')) return false;
  return token[2] == ':';
}

bool is_leap_year(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

void copy_name(char* to, const char* from) {
  const std::size_t length = std::strlen(from);
  assert(length < kPathBufferSize);
  std::memcpy(to, from, length + 1);
}

}  // namespace

std::uint16_t read_option_field(const char* text, unsigned first, unsigned count) {
  unsigned i = first;
  const unsigned end = first + count;
  while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int value = 0;  // at most four digits: no overflow
  while (i < end && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    ++i;
  }
  return static_cast<std::uint16_t>(negative ? -value : value);
}

void set_destination_option(const char* value) {
  assert(value != nullptr);
  const char* token = packer.line.line_h;
  const std::size_t length = std::strlen(value);
  if (length == 0 || length + 1 > kPathBufferSize) {
    option_failure(pack::text::kMsgHeaderLength, token);
    return;
  }
  if (pack::text::find_char(value, ':') >= 0 || pack::text::find_char(value, '?') >= 0 ||
      pack::text::find_char(value, '*') >= 0) {
    option_failure(pack::text::kMsgHeaderSyntax, token);
    return;
  }
  copy_name(packer.run.header_name, value);
}

void set_date_option(const char* value) {
  assert(value != nullptr);
  const char* token = packer.line.line_d;
  if (std::strlen(value) != kDateLength || value[2] != '-' || value[5] != '-') {
    option_failure(pack::text::kMsgDateSyntax, token);
    return;
  }
  const unsigned month = read_option_field(value, 0, 2);
  const unsigned day = read_option_field(value, 3, 2);
  const unsigned year = read_option_field(value, 6, 4);
  if (month < 1 || month > 12) {
    option_failure(pack::text::kMsgDateMonth, token);
    return;
  }
  if (year < kFirstYear || year > kLastYear) {
    option_failure(pack::text::kMsgDateYear, token);
    return;
  }
  unsigned last_day = DAYS_IN_MONTH[month - 1];
  if (month == 2 && is_leap_year(year)) last_day = 29;
  if (day < 1 || day > last_day) {
    option_failure(pack::text::kMsgDateDay, token);
    return;
  }
  packer.run.header_date = pack::archive::encode_date(year, month, day);
}

void set_time_option(const char* value) {
  assert(value != nullptr);
  const char* token = packer.line.line_t;
  if (std::strlen(value) != kTimeLength || value[2] != '.') {
    option_failure(pack::text::kMsgTimeSyntax, token);
    return;
  }
  const unsigned hour = read_option_field(value, 0, 2);
  const unsigned minute = read_option_field(value, 3, 2);
  if (hour > 23) {
    option_failure(pack::text::kMsgTimeHour, token);
    return;
  }
  if (minute > 59) {
    option_failure(pack::text::kMsgTimeMinute, token);
    return;
  }
  packer.run.header_time = pack::archive::encode_time(hour, minute, 0);
}

void apply_line_options(const char* source_path) {
  const ListLineTokens& line = packer.line;

  // Stored name: the line's /H:, else the command line's, else /C alone.
  if (line.line_h != nullptr) {
    if (!begins_with_option(line.line_h, 'H')) {
      show_message(pack::text::kSysSyntax, RunStatus::item_failed);
    } else {
      set_destination_option(line.line_h + 3);
      if (run_status == RunStatus::done) pack::archive::compose_stored_name(source_path);
    }
  } else if (packer.switch_H != 0) {
    copy_name(packer.run.header_name, packer.saved_header_name);
    pack::archive::compose_stored_name(source_path);
  } else if (packer.switch_C != 0 || line.line_c != nullptr) {
    pack::archive::compose_stored_name(source_path);
  }

  // Date: a value of the wrong length in a list line is a syntax error of the line.
  if (line.line_d != nullptr) {
    if (!begins_with_option(line.line_d, 'D')) {
      show_message(pack::text::kSysSyntax, RunStatus::item_failed);
    } else {
      if (packer.switch_D != 0) packer.saved_header_date = packer.run.header_date;
      if (std::strlen(line.line_d + 3) != kDateLength) {
        show_message(pack::text::kSysSyntax, RunStatus::item_failed);
      } else {
        set_date_option(line.line_d + 3);
      }
    }
  }

  // Time, likewise.
  if (line.line_t != nullptr) {
    if (!begins_with_option(line.line_t, 'T')) {
      show_message(pack::text::kSysSyntax, RunStatus::item_failed);
    } else {
      if (packer.switch_T != 0) packer.saved_header_time = packer.run.header_time;
      if (std::strlen(line.line_t + 3) != kTimeLength) {
        show_message(pack::text::kSysSyntax, RunStatus::item_failed);
      } else {
        set_time_option(line.line_t + 3);
      }
    }
  }
}

void restore_command_options() {
  const ListLineTokens& line = packer.line;
  if (packer.switch_H != 0) copy_name(packer.run.header_name, packer.saved_header_name);
  if (line.line_d != nullptr && begins_with_option(line.line_d, 'D') && packer.switch_D != 0) {
    packer.run.header_date = packer.saved_header_date;
  }
  if (line.line_t != nullptr && begins_with_option(line.line_t, 'T') && packer.switch_T != 0) {
    packer.run.header_time = packer.saved_header_time;
  }
  if (line.line_c != nullptr && packer.switch_H != 0) {
    copy_name(packer.run.header_name, packer.saved_header_name);
  }
}

}  // namespace pack::cli
