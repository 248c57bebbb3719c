// unpack's command line: options in the POSIX style, the packed file, member names.
#pragma once

#include <string>
#include <vector>

namespace unpack {

enum class UnpackMode { restore, list, test };
// What happens to a file that already exists under a restored name.
enum class OverwritePolicy { refuse, replace, skip };

struct UnpackOptions {
  UnpackMode mode = UnpackMode::restore;
  OverwritePolicy overwrite = OverwritePolicy::refuse;
  std::string target = ".";          // -d DIR
  std::string packed_file;           // the first operand
  std::vector<std::string> members;  // the further operands: stored names to select
  bool help = false;
  bool version = false;
};

// Parses argv[1 .. argc). Short options may be grouped ("-lt" is refused as two modes,
// "-od out" is -o and -d out); -d takes its value joined ("-dout") or as the next argument;
// long options take theirs after "=" or as the next argument; "--" ends the options.
// Returns true, or false with a message in *error.
bool parse_unpack_options(int argc, const char* const* argv, UnpackOptions* options,
                          std::string* error);

// The --help text and the --version line.
const char* unpack_usage();
const char* unpack_version();

}  // namespace unpack
