// unpack's command line: options in the POSIX style, the packed file, member names.
#pragma once

#include <string>
#include <vector>

namespace unpack {

// restore: files under the target folder; list: the listing; test: decode, write nothing;
// to_output: the restored bytes on standard output (-c).
enum class UnpackMode { restore, list, test, to_output };
// What happens to a file that already exists under a restored name.
enum class OverwritePolicy { refuse, replace, skip };

// The largest -T: more workers than this are never faster, and every one holds its own
// decoder and buffers.
inline constexpr int kMaxThreads = 64;

struct UnpackOptions {
  UnpackMode mode = UnpackMode::restore;
  OverwritePolicy overwrite = OverwritePolicy::refuse;
  std::string target = ".";          // -d DIR
  std::string packed_file;           // the first operand; "-" is standard input
  std::vector<std::string> members;  // the further operands: stored names to select
  bool json = false;                 // --json: the listing as JSON
  bool force = false;                // -f: binary to a terminal all the same
  int threads = 0;                   // -T N: workers; 0 one per core
  bool help = false;
  bool version = false;
};

// The packed file operand that names standard input.
inline constexpr const char* kStandardInputName = "-";

// Parses argv[1 .. argc) with the host's option parser (platform/cli). Short options may
// be grouped ("-lt" is refused as two modes, "-od out" is -o and -d out); -d and -T take
// their value joined ("-dout") or as the next argument; long options take theirs after "="
// or as the next argument; "--" ends the options. Returns true, or false with a message in
// *error.
bool parse_unpack_options(int argc, const char* const* argv, UnpackOptions* options,
                          std::string* error);

// The --help text and the --version line.
const char* unpack_usage();
const char* unpack_version();

}  // namespace unpack
