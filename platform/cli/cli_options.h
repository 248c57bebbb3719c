// Command-line options in the POSIX style, parsed by the host's C library (getopt_long): a
// narrow interface, so that a program's core names its options in a table and never calls
// the host itself.
//
// What the host's parser gives: grouped short options ("-od out"), a short option's value
// joined or as the next argument ("-dout", "-d out"), long options with "=" or a separate
// value ("--directory=out", "--directory out"), a long option shortened to any prefix that
// names it alone ("--dir"), "--" to end the options, and operands anywhere between the
// options, taken in the order given whatever the environment says.
//
// Errors: parse_cli_options returns false and says what is wrong in *error, in words a
// user reads ("unknown option -q", "option --directory needs a value").
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct CliOption {
  const char* long_name;  // without "--"; nullptr for a short option alone
  char letter;            // the short option, or a unique byte above 0x7F for a long one alone
  bool takes_value;
};

// Called for each option in the order given: letter, and its value or nullptr. Returns
// false (with *error set) to stop the parse.
using CliOptionHandler = std::function<bool(char letter, const char* value, std::string* error)>;

// Parses argv[1 .. argc) against the table. Operands go to *operands in order.
bool parse_cli_options(int argc, const char* const* argv, const std::vector<CliOption>& options,
                       const CliOptionHandler& handle, std::vector<std::string>* operands,
                       std::string* error);

}  // namespace platform
