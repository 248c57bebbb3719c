// Running a real program through the shell, as the end-to-end tests do: from a chosen
// folder, with environment variables set for that run alone, its standard output, standard
// error and exit status captured in files that are read back and removed.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kurv::testing {

struct ProgramRun {
  int status = -1;  // the exit status, -1 when the shell could not run the command
  std::string out;
  std::string err;
};

struct ShellCommand {
  std::string program;
  std::vector<std::string> arguments;
  std::filesystem::path cwd;                                 // the folder the program runs in
  std::vector<std::pair<std::string, std::string>> env;     // NAME, value
  std::filesystem::path capture;  // folder of the capture files .out, .err and .status
  bool no_input = false;          // standard input from /dev/null
};

ProgramRun run_in_shell(const ShellCommand& command);

// One argument quoted for a POSIX shell.
std::string shell_quoted(const std::string& text);

// A file's whole content, "" when it cannot be read.
std::string read_whole_file(const std::filesystem::path& path);

}  // namespace kurv::testing
