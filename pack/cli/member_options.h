// Member options: the /H:, /D: and /T: values of the command line and of list lines, and
// how a list line's options are applied to its member and withdrawn afterwards.
#pragma once

#include <cstdint>

namespace pack::cli {

// Validates a /H: value (the text after "/H:") and stores it in packer.run.header_name.
// Failures: 10012 (empty or too long), 10013 (":" "?" or "*" in it).
void set_destination_option(const char* value);

// Validates a /D: value MM-DD-YYYY and stores the packed date in packer.run.header_date.
// Failures: 10014 (form), 10015 (month), 10017 (year), 10016 (day), tested in that order.
void set_date_option(const char* value);

// Validates a /T: value HH.MM and stores the packed time (seconds 0) in
// packer.run.header_time. Failures: 10018 (form), 10019 (hour), 10020 (minute).
void set_time_option(const char* value);

// The status of a failure in the three operations above: 2 when the current list line holds
// that option, otherwise 4 followed by the usage text.

// Applies the current list line's /H:, /D:, /T: and /C to the member of source_path; called
// once the line's source is open.
void apply_line_options(const char* source_path);

// Puts the command line's option values back after a list line that is not a comment.
void restore_command_options();

// Reads one date or time field of count characters from text[first]: blanks and tabs, one
// sign, digits up to the first non-digit; no digits read as 0. Taken as 16-bit unsigned, so
// a negative number falls outside every range.
std::uint16_t read_option_field(const char* text, unsigned first, unsigned count);

}  // namespace pack::cli
