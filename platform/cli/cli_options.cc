// Command-line options through the C library's getopt_long (see cli_options.h).
//
// getopt_long keeps its position in process-wide variables and rearranges the argument
// array it is given; it is handed a copy of the arguments, its state is reset before every
// parse (optind = 0), and it reports nothing itself (":" in front, opterr = 0): the errors
// are named here. A "-" in front makes it return operands in place, as option 1, so that
// operands come in the order given even where the environment asks for strict POSIX order.
#include "platform/cli/cli_options.h"

#include <getopt.h>

#include <cassert>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// getopt_long's state is one per process.
std::mutex parser_lock;

std::string shown_option(const CliOption& option) {
  if (option.long_name != nullptr && static_cast<unsigned char>(option.letter) >= 0x80) {
    return std::string("--") + option.long_name;
  }
  return std::string("-") + option.letter;
}

}  // namespace

bool parse_cli_options(int argc, const char* const* argv, const std::vector<CliOption>& options,
                       const CliOptionHandler& handle, std::vector<std::string>* operands,
                       std::string* error) {
  assert(operands != nullptr && error != nullptr);
  operands->clear();
  error->clear();
  std::string short_options = "-:";
  std::vector<struct option> long_options;
  for (const CliOption& o : options) {
    if (static_cast<unsigned char>(o.letter) < 0x80) {
      short_options += o.letter;
      if (o.takes_value) short_options += ':';
    }
    if (o.long_name != nullptr) {
      long_options.push_back({o.long_name, o.takes_value ? required_argument : no_argument,
                              nullptr, static_cast<unsigned char>(o.letter)});
    }
  }
  long_options.push_back({nullptr, 0, nullptr, 0});

  // A copy that getopt_long may rearrange.
  std::vector<std::string> copies(argv, argv + argc);
  std::vector<char*> args;
  for (std::string& copy : copies) args.push_back(copy.data());
  args.push_back(nullptr);

  const std::lock_guard<std::mutex> hold(parser_lock);
  optind = 0;
  opterr = 0;
  for (;;) {
    int index = -1;
    const int got = getopt_long(argc, args.data(), short_options.c_str(), long_options.data(),
                                &index);
    if (got == -1) break;
    if (got == 1) {
      operands->emplace_back(optarg);
      continue;
    }
    if (got == '?' || got == ':') {
      // optopt: the letter of a short option; for a long option its letter when it is known
      // (a value missing or one too many), 0 when it is not.
      const CliOption* known = nullptr;
      for (const CliOption& o : options) {
        if (optopt != 0 && static_cast<unsigned char>(o.letter) == optopt) known = &o;
      }
      if (got == ':') {
        // The option without its value was the last argument, which optind has passed.
        const char* taken = args[static_cast<std::size_t>(optind - 1)];
        const bool long_form = std::strncmp(taken, "--", 2) == 0;
        *error = "option " +
                 (long_form && known != nullptr && known->long_name != nullptr
                      ? std::string("--") + known->long_name
                  : known != nullptr ? shown_option(*known)
                                     : std::string("-") + static_cast<char>(optopt)) +
                 " needs a value";
      } else if (known != nullptr && known->long_name != nullptr) {
        // Only a long option with "=" is refused although known: it takes no value.
        *error = std::string("option --") + known->long_name + " takes no value";
      } else if (optopt == 0) {
        // An unknown (or ambiguous) long option, which optind has passed.
        const char* taken = args[static_cast<std::size_t>(optind - 1)];
        const char* equals = std::strchr(taken, '=');
        *error = "unknown option " +
                 (equals ? std::string(taken, static_cast<std::size_t>(equals - taken))
                         : std::string(taken));
      } else {
        *error = std::string("unknown option -") + static_cast<char>(optopt);
      }
      return false;
    }
    if (!handle(static_cast<char>(got), optarg, error)) return false;
  }
  for (int i = optind; i < argc; ++i) operands->emplace_back(args[static_cast<std::size_t>(i)]);
  return true;
}

}  // namespace platform
