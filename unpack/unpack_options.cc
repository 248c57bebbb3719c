// unpack's command line.
//
// The parser is written out here rather than taken from the host, because core code
// reaches the host only through the platform layer and a command line needs nothing of
// it. It follows the usual conventions of POSIX tools: grouped short options, -d with its
// value joined or separate, long options with "=" or a separate value, "--" to end the
// options, and operands anywhere between the options.
#include "unpack/unpack_options.h"

#include <cassert>
#include <cstring>

#ifndef KURV_UNPACK_VERSION
#define KURV_UNPACK_VERSION "1.0.0"
#endif

namespace unpack {

namespace {

bool set_mode(UnpackOptions* options, UnpackMode mode, std::string* error) {
  if (options->mode != UnpackMode::restore && options->mode != mode) {
    *error = "options -l and -t exclude each other";
    return false;
  }
  options->mode = mode;
  return true;
}

bool set_overwrite(UnpackOptions* options, OverwritePolicy policy, std::string* error) {
  if (options->overwrite != OverwritePolicy::refuse && options->overwrite != policy) {
    *error = "options -o and -n exclude each other";
    return false;
  }
  options->overwrite = policy;
  return true;
}

// Applies one option given by its short letter; value is its argument, when it takes one.
bool apply_option(char letter, const char* value, UnpackOptions* options, std::string* error) {
  switch (letter) {
    case 'l': return set_mode(options, UnpackMode::list, error);
    case 't': return set_mode(options, UnpackMode::test, error);
    case 'o': return set_overwrite(options, OverwritePolicy::replace, error);
    case 'n': return set_overwrite(options, OverwritePolicy::skip, error);
    case 'h': options->help = true; return true;
    case 'V': options->version = true; return true;
    case 'd':
      assert(value != nullptr);
      if (*value == '\0') {
        *error = "the target folder of -d is empty";
        return false;
      }
      options->target = value;
      return true;
    default: break;
  }
  *error = std::string("unknown option -") + letter;
  return false;
}

struct LongOption {
  const char* name;
  char letter;
  bool takes_value;
};

// name         letter  takes a value
constexpr LongOption kLongOptions[] = {
    {"list", 'l', false},
    {"test", 't', false},
    {"directory", 'd', true},
    {"overwrite", 'o', false},
    {"no-overwrite", 'n', false},
    {"help", 'h', false},
    {"version", 'V', false},
};

}  // namespace

bool parse_unpack_options(int argc, const char* const* argv, UnpackOptions* options,
                          std::string* error) {
  assert(options != nullptr && error != nullptr);
  *options = UnpackOptions{};
  std::vector<std::string> operands;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (options_ended || arg[0] != '-' || arg[1] == '\0') {
      operands.emplace_back(arg);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      options_ended = true;
      continue;
    }
    if (arg[1] == '-') {
      const char* body = arg + 2;
      const char* equals = std::strchr(body, '=');
      const std::size_t length = equals ? static_cast<std::size_t>(equals - body)
                                        : std::strlen(body);
      const LongOption* found = nullptr;
      for (const LongOption& option : kLongOptions) {
        if (std::strlen(option.name) == length && std::strncmp(option.name, body, length) == 0) {
          found = &option;
        }
      }
      if (found == nullptr) {
        *error = std::string("unknown option ") + arg;
        return false;
      }
      const char* value = nullptr;
      if (found->takes_value) {
        if (equals != nullptr) {
          value = equals + 1;
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          *error = std::string("option --") + found->name + " needs a value";
          return false;
        }
      } else if (equals != nullptr) {
        *error = std::string("option --") + found->name + " takes no value";
        return false;
      }
      if (!apply_option(found->letter, value, options, error)) return false;
      continue;
    }
    for (const char* p = arg + 1; *p != '\0'; ++p) {
      if (*p == 'd') {
        const char* value = nullptr;
        if (p[1] != '\0') {
          value = p + 1;
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          *error = "option -d needs a value";
          return false;
        }
        if (!apply_option('d', value, options, error)) return false;
        break;
      }
      if (!apply_option(*p, nullptr, options, error)) return false;
    }
  }
  if (options->help || options->version) return true;
  if (operands.empty()) {
    *error = "no packed file given";
    return false;
  }
  options->packed_file = operands.front();
  options->members.assign(operands.begin() + 1, operands.end());
  return true;
}

const char* unpack_usage() {
  return "Usage: unpack [OPTION]... PACKED_FILE [MEMBER]...\n"
         "List, test or restore the members of a packed file made by pack.\n"
         "With MEMBER names, only the members whose stored names match them (letters\n"
         "without regard to case; a drive letter, leading backslashes and the choice of\n"
         "\"\\\" or \"/\" do not matter).\n"
         "\n"
         "  -l, --list            list the members: size, packed size, ratio, date, time,\n"
         "                        attributes, extended attributes and stored name\n"
         "  -t, --test            decode every member and report it as ok or damaged;\n"
         "                        write nothing. \"ok\" means the member's streams decode\n"
         "                        to the recorded size; the format has no checksum, so a\n"
         "                        changed byte can still decode to wrong bytes\n"
         "  -d, --directory=DIR   restore under DIR (default: the current folder); DIR is\n"
         "                        made when it is missing\n"
         "  -o, --overwrite       replace existing files\n"
         "  -n, --no-overwrite    never replace existing files: skip them with a note\n"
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
         "\"user.\" extended attributes where the file system takes them.\n"
         "\n"
         "Packed size is the size of a member's streams: its data stream and its\n"
         "extended-attribute stream. Ratio is the packed size as a percentage of the size.\n"
         "\n"
         "Exit status: 0 all well; 1 a member was damaged, refused or not restored, or a\n"
         "MEMBER was not found; 2 a usage error, or the packed file could not be read.\n";
}

const char* unpack_version() { return "unpack " KURV_UNPACK_VERSION "\n"; }

}  // namespace unpack
