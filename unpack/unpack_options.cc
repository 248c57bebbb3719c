// unpack's command line.
//
// The options are a table; the host's parser (platform/cli, the C library's getopt_long)
// walks the arguments, and each option is applied here as it comes, so that conflicting
// options are named as the user gave them. Checks that need the whole line (a packed file,
// options that only go with another) follow the parse.
#include "unpack/unpack_options.h"

#include <cassert>
#include <charconv>
#include <cstring>

#include "platform/cli/cli_options.h"

#ifndef KURV_UNPACK_VERSION
// The build may define this itself; the value has to be a string literal, because unpack_version()
// joins it to its neighbours by literal concatenation.
#define KURV_UNPACK_VERSION "1.0.0"
#endif

namespace unpack {

namespace {

// Letters of the long options that have no short form.
constexpr char kJsonLetter = static_cast<char>(0x81);

// Gives the short form that set_mode() puts in its conflict message. Restore has no option of its
// own and falls through to the empty string; set_mode() does not ask for it, since it reports a
// conflict only between two modes that were both chosen by option. A new mode needs a case here,
// or the message would show a blank in its place.
const char* mode_option(UnpackMode mode) {
  switch (mode) {
    case UnpackMode::list: return "-l";
    case UnpackMode::test: return "-t";
    case UnpackMode::to_output: return "-c";
    case UnpackMode::restore: break;
  }
  return "";
}

// Restore doubles as "no mode chosen yet", so the first mode option is taken and a different one
// after it is refused. Repeating the same one is harmless: "-l -l" passes, while "-l -t" fails
// with "options -l and -t exclude each other" and leaves the mode at list.
bool set_mode(UnpackOptions* options, UnpackMode mode, std::string* error) {
  if (options->mode != UnpackMode::restore && options->mode != mode) {
    *error = std::string("options ") + mode_option(options->mode) + " and " + mode_option(mode) +
             " exclude each other";
    return false;
  }
  options->mode = mode;
  return true;
}

// Works as set_mode() does, with refuse standing for "neither option given". The message can be
// fixed text because replace and skip are the two policies passed in.
bool set_overwrite(UnpackOptions* options, OverwritePolicy policy, std::string* error) {
  if (options->overwrite != OverwritePolicy::refuse && options->overwrite != policy) {
    *error = "options -o and -n exclude each other";
    return false;
  }
  options->overwrite = policy;
  return true;
}

// The value must not be null, which is why -T is marked in kOptions as taking one. On failure the
// thread count in options is left as it was.
bool set_threads(UnpackOptions* options, const char* value, std::string* error) {
  int threads = -1;
  const char* end = value + std::strlen(value);
  // from_chars skips no blanks and takes no plus sign, so " 4" and "+4" fail. "8x" parses as 8 but
  // stops at the "x", short of end, and is refused too. "-1" parses and falls to the range check,
  // and a number too large for an int comes back as an error, not as a wrapped value.
  const auto [at, failure] = std::from_chars(value, end, threads);
  if (failure != std::errc() || at != end || *value == '\0' || threads < 0 ||
      threads > kMaxThreads) {
    *error = std::string("option -T takes a number of threads from 0 to ") +
             std::to_string(kMaxThreads) + ", not \"" + value + "\"";
    return false;
  }
  options->threads = threads;
  return true;
}

// Applies one option given by its letter; value is its argument, when it takes one.
bool apply_option(UnpackOptions* options, char letter, const char* value, std::string* error) {
  switch (letter) {
    case 'l': return set_mode(options, UnpackMode::list, error);
    case 't': return set_mode(options, UnpackMode::test, error);
    case 'c': return set_mode(options, UnpackMode::to_output, error);
    case 'o': return set_overwrite(options, OverwritePolicy::replace, error);
    case 'n': return set_overwrite(options, OverwritePolicy::skip, error);
    // Recorded without a look at the mode, because -c may still follow; parse_unpack_options()
    // checks the pair once the line is done.
    case 'f': options->force = true; return true;
    case 'h': options->help = true; return true;
    case 'V': options->version = true; return true;
    // The value 0x81 lies outside ASCII, so it cannot clash with a letter used as a short option.
    case kJsonLetter: options->json = true; return true;
    case 'T': return set_threads(options, value, error);
    case 'd':
      assert(value != nullptr);
      if (*value == '\0') {
        *error = "the target folder of -d is empty";
        return false;
      }
      // A repeated -d is no conflict: the last one given wins, as with -T.
      options->target = value;
      return true;
    // A letter listed in kOptions but given no case above ends up here and is reported as unknown,
    // so a new option needs both entries.
    default: break;
  }
  *error = std::string("unknown option -") + letter;
  return false;
}

// long name        letter       takes a value
const std::vector<platform::CliOption> kOptions = {
    {"list",         'l',         false},
    {"test",         't',         false},
    {"stdout",       'c',         false},
    {"directory",    'd',         true},
    {"overwrite",    'o',         false},
    {"no-overwrite", 'n',         false},
    {"force",        'f',         false},
    {"threads",      'T',         true},
    {"json",         kJsonLetter, false},
    {"help",         'h',         false},
    {"version",      'V',         false},
};

}  // namespace

// Starts from default options, lets the parser apply them one by one, then makes the checks that
// depend on the whole line. On false, error holds the message and options may be partly filled, so
// its contents should not be used.
bool parse_unpack_options(int argc, const char* const* argv, UnpackOptions* options,
                          std::string* error) {
  assert(options != nullptr && error != nullptr);
  *options = UnpackOptions{};
  std::vector<std::string> operands;
  const bool parsed = platform::parse_cli_options(
      argc, argv, kOptions,
      [options](char letter, const char* value, std::string* problem) {
        return apply_option(options, letter, value, problem);
      },
      &operands, error);
  if (!parsed) return false;
  // Returns ahead of the checks below, so "unpack -h" succeeds with no packed file named. The
  // caller must therefore look at help and version before it uses packed_file, which is still
  // unset here.
  if (options->help || options->version) return true;
  // Tested after the parse so that the order does not matter: "--json -l" is as good as "-l
  // --json".
  if (options->json && options->mode != UnpackMode::list) {
    *error = "option --json goes with -l only";
    return false;
  }
  if (options->force && options->mode != UnpackMode::to_output) {
    *error = "option -f goes with -c only";
    return false;
  }
  if (operands.empty()) {
    *error = "no packed file given";
    return false;
  }
  options->packed_file = operands.front();
  // With a single operand the range is empty and so is members. For "unpack A X Y" the packed file
  // is A and the members are X and Y.
  options->members.assign(operands.begin() + 1, operands.end());
  return true;
}

// This text is written by hand, not built from kOptions, so a changed option or default must be
// changed here as well. The pointer is to a string literal: it stays valid for the whole run and
// is not to be freed.
const char* unpack_usage() {
  return "Usage: unpack [OPTION]... PACKED_FILE [MEMBER]...\n"
         "List, test or restore the members of a packed file made by pack.\n"
         "With MEMBER names, only the members whose stored names match them (letters\n"
         "without regard to case; a drive letter, leading backslashes and the choice of\n"
         "\"\\\" or \"/\" do not matter). PACKED_FILE \"-\" is standard input, read once\n"
         "from front to back (a pipe); name a file called \"-\" as \"./-\".\n"
         "\n"
         "  -l, --list            list the members: size, packed size, ratio, date, time,\n"
         "                        attributes, extended attributes and stored name\n"
         "      --json            with -l: the listing as a JSON array, one object per\n"
         "                        member, names in UTF-8\n"
         "  -t, --test            decode every member and report it as ok or damaged;\n"
         "                        write nothing. \"ok\" means the member's streams decode\n"
         "                        to the recorded size; the format has no checksum, so a\n"
         "                        changed byte can still decode to wrong bytes\n"
         "  -c, --stdout          write the members' restored bytes to standard output,\n"
         "                        in stored order, and nothing else; messages go to\n"
         "                        standard error\n"
         "  -f, --force           with -c: write to standard output even when it is a\n"
         "                        terminal\n"
         "  -d, --directory=DIR   restore under DIR (default: the current folder); DIR is\n"
         "                        made when it is missing\n"
         "  -o, --overwrite       replace existing files\n"
         "  -n, --no-overwrite    never replace existing files: skip them with a note\n"
         "  -T, --threads=N       decode and restore members on N threads (default 0: one\n"
         "                        per core; 1: all on one thread); the files, messages and\n"
         "                        order are the same for every N\n"
         "  -h, --help            show this help and exit\n"
         "  -V, --version         show the version and exit\n"
         "\n"
         "Without -o or -n an existing file is left alone: unpack says so, goes on with\n"
         "the next member and ends with status 1.\n"
         "\n"
         "Stored names become paths under DIR: \"\\\" and \"/\" separate folders; a drive\n"
         "letter and leading backslashes are dropped. A name with a \"..\" or \".\"\n"
         "component or an empty component, or one that meets a symbolic link or a file on\n"
         "the way, is refused: nothing is ever written outside DIR. Restored files get\n"
         "their date and time, read-only as permissions, and their extended attributes as\n"
         "\"user.\" extended attributes where the file system takes them; a member whose\n"
         "critical extended attribute cannot be set is not restored.\n"
         "\n"
         "Packed size is the size of a member's streams: its data stream and its\n"
         "extended-attribute stream. Ratio is the packed size as a percentage of the size.\n"
         "\n"
         "Exit status: 0 all well; 1 a member was damaged, refused or not restored, or a\n"
         "MEMBER was not found; 2 a usage error, or the packed file could not be read.\n";
}

const char* unpack_version() { return "unpack " KURV_UNPACK_VERSION "\n"; }

}  // namespace unpack
