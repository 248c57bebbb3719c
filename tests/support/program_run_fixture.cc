/*
 * Turns a command into one shell line, runs it with std::system and reads the results back from
 * three capture files. The exit status takes the way through a file because std::system reports
 * only on the last command of the line, the echo.
 */
#include "tests/support/program_run_fixture.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kurv::testing {

namespace fs = std::filesystem;

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

ProgramRun run_in_shell(const ShellCommand& command) {
  const fs::path out = command.capture / ".out";
  const fs::path err = command.capture / ".err";
  const fs::path status = command.capture / ".status";
  std::string line = "cd " + shell_quoted(command.cwd.string()) + " &&";
  for (const auto& [name, value] : command.env) line += " " + name + "=" + shell_quoted(value);
  line += " " + shell_quoted(command.program);
  for (const std::string& argument : command.arguments) line += " " + shell_quoted(argument);
  line += " >" + shell_quoted(out.string()) + " 2>" + shell_quoted(err.string());
  if (command.no_input) line += " </dev/null";
  // The semicolon lets echo run after a failure too, including a failed cd, whose status is then
  // the one recorded.
  line += "; echo $? >" + shell_quoted(status.string());
  ProgramRun run;
  if (std::system(line.c_str()) != 0) return run;
  run.out = read_whole_file(out);
  run.err = read_whole_file(err);
  const std::string shown = read_whole_file(status);
  int code = -1;
  // Parsing stops at the newline that echo adds.
  if (std::from_chars(shown.data(), shown.data() + shown.size(), code).ec == std::errc()) {
    run.status = code;
  }
  std::error_code ignored;
  fs::remove(out, ignored);
  fs::remove(err, ignored);
  fs::remove(status, ignored);
  return run;
}

}  // namespace kurv::testing
