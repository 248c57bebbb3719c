// The real unpack in pipes and scripts: a packed file read from a pipe (list, test, restore,
// -c), -c into cmp, the refusal to write restored bytes to a terminal (a pseudo-terminal
// made by python3), the JSON listing read back by python3's json module, the control
// characters of real code pages, and a critical extended attribute that a real file system
// will not take.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run_fixture.h"
#include "tests/unpack/unpack_fixture.h"

#if defined(KURV_PACK_BIN) && defined(KURV_UNPACK_BIN)

namespace {

namespace fs = std::filesystem;
using namespace unpack_test;
using kurv::testing::shell_quoted;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class UnpackPipes : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(scratch_.root);
    fs::create_directories(root_ / "SRC");
    // Text, a larger file of words and bytes without repeats: coded and stored blocks.
    std::string words;
    for (int i = 0; words.size() < 300000; ++i) words += "word" + std::to_string(i % 977) + " ";
    write_file(root_ / "SRC" / "A.TXT", to_bytes("first file\n"));
    write_file(root_ / "SRC" / "B.TXT", to_bytes(words));
    write_file(root_ / "SRC" / "C.BIN", xorshift_bytes(100000, 5));
    const RunResult made = sh(shell_quoted(KURV_PACK_BIN) + " 'C:\\SRC\\*.*' 'C:\\ALL.PAK'");
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    packed_ = (root_ / "ALL.PAK").string();
  }

  // A shell command line in the scratch folder, drive C: mapped to it.
  RunResult sh(const std::string& line, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::pair<std::string, std::string>> all = {{"LC_ALL", "C"},
                                                            {"KURV_DRIVES", "C=" + root_.string()}};
    all.insert(all.end(), env.begin(), env.end());
    const kurv::testing::ProgramRun run =
        kurv::testing::run_in_shell({"/bin/sh", {"-c", line}, root_, all, root_, true});
    return {run.status, run.out, run.err};
  }

  std::string unpack() const { return shell_quoted(KURV_UNPACK_BIN); }

  Scratch scratch_;
  fs::path root_;
  std::string packed_;
};

TEST_F(UnpackPipes, APipeIsListedTestedRestoredAndWrittenOut) {
  const std::string q = shell_quoted(packed_);
  RunResult run = sh("cat " + q + " | " + unpack() + " -t -");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "A.TXT: ok\nB.TXT: ok\nC.BIN: ok\n");
  EXPECT_EQ(run.err, "");

  const RunResult listed = sh(unpack() + " -l " + q);
  run = sh("cat " + q + " | " + unpack() + " -l -");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, listed.out);

  run = sh("cat " + q + " | " + unpack() + " -d out -");
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* name : {"A.TXT", "B.TXT", "C.BIN"}) {
    EXPECT_EQ(read_file(root_ / "out" / name), read_file(root_ / "SRC" / name)) << name;
  }

  // -c: the bytes alone on standard output, straight into cmp, from the file and the pipe.
  run = sh(unpack() + " -c " + q + " B.TXT | cmp - SRC/B.TXT");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  run = sh("cat SRC/A.TXT SRC/B.TXT SRC/C.BIN > all && cat " + q + " | " + unpack() +
           " -c - | cmp - all");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  run = sh(unpack() + " --stdout -T 4 " + q + " C.BIN A.TXT | cmp - all; echo cmp $?");
  EXPECT_TRUE(contains(run.out, "differ") || contains(run.out, "cmp 1")) << run.out;

  // A pipe that ends early: the members in front of the cut are still restored.
  run = sh("head -c 70000 " + q + " | " + unpack() + " -d cut -");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(read_file(root_ / "cut" / "A.TXT"), read_file(root_ / "SRC" / "A.TXT"));
  EXPECT_FALSE(fs::exists(root_ / "cut" / "C.BIN"));
  EXPECT_TRUE(contains(run.err, "unpack: ")) << run.err;
  // A packed file whose chain leads back cannot be read from a pipe (nor from a file).
  Bytes back = read_file(packed_);
  back[20] = 0;  // member 1 now links to offset 0: itself
  back[21] = 0;
  back[22] = 0;
  back[23] = 0;
  back[20] = 1;
  write_file(root_ / "BACK.PAK", back);
  run = sh("cat BACK.PAK | " + unpack() + " -t -");
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(contains(run.err, "next-member offset points")) << run.err;
}

TEST_F(UnpackPipes, RestoredBytesAreNotWrittenToATerminalUnlessForced) {
  if (std::system("python3 -c 'import pty' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no python3 with pty";
  }
  // python3 runs unpack with standard output on a pseudo-terminal and passes on its status
  // and what the terminal showed.
  const std::string script =
      "import os, pty, sys\n"
      "pid, fd = pty.fork()\n"
      "if pid == 0:\n"
      "    os.execv(sys.argv[1], sys.argv[1:])\n"
      "seen = b''\n"
      "while True:\n"
      "    try:\n"
      "        chunk = os.read(fd, 65536)\n"
      "    except OSError:\n"
      "        break\n"
      "    if not chunk:\n"
      "        break\n"
      "    seen += chunk\n"
      "status = os.waitpid(pid, 0)[1]\n"
      "sys.stdout.write(seen.decode(errors='replace') + '\\n' + str(len(seen)) + '\\n')\n"
      "sys.exit(os.waitstatus_to_exitcode(status))\n";
  write_file(root_ / "run_on_terminal.py", to_bytes(script));
  RunResult run = sh("python3 run_on_terminal.py " + unpack() + " -c " + shell_quoted(packed_) + " A.TXT 2>&1");
  EXPECT_EQ(run.status, 2) << run.out;
  // The refusal is the one thing on the terminal (standard error is the terminal too).
  EXPECT_TRUE(contains(run.out, "standard output is a terminal")) << run.out;
  run = sh("python3 run_on_terminal.py " + unpack() + " -c -f " + shell_quoted(packed_) + " A.TXT");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // "first file\n" as the terminal has it, with a carriage return: 12 bytes.
  EXPECT_TRUE(contains(run.out, "first file\r\n\n12\n")) << run.out;
  // Standard input that is a terminal holds no packed file.
  run = sh("python3 run_on_terminal.py " + unpack() + " -t - 2>&1");
  EXPECT_EQ(run.status, 2) << run.out;
}

TEST_F(UnpackPipes, JsonListingIsReadBackByPython) {
  const std::string check =
      "import json, sys\n"
      "members = json.load(sys.stdin)\n"
      "assert [m['name'] for m in members] == ['A.TXT', 'B.TXT', 'C.BIN'], members\n"
      "assert members[2]['size'] == 100000, members[2]\n"
      "assert members[0]['attributes'] == '---A', members[0]\n"
      "assert all(m['extended_attributes'] == [] for m in members)\n"
      "assert all(len(m['modified']) == 19 and m['modified'][10] == 'T' for m in members)\n"
      "print('read', len(members))\n";
  write_file(root_ / "check.py", to_bytes(check));
  RunResult run = sh(unpack() + " -l --json " + shell_quoted(packed_) + " | python3 check.py");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "read 3\n");
  run = sh("cat " + shell_quoted(packed_) + " | " + unpack() + " -l --json - | python3 check.py");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// Names with C1 controls, listed under real code pages: every control is one "?"; what the
// code page has as a letter at the same byte stays.
TEST_F(UnpackPipes, ControlCharactersOfTheCodePageAreNeverPrinted) {
  write_file(root_ / "NAMES.PAK",
             build_packed({{"A\xC2\x9B" "2J\xE2\x82\xAC.TXT", to_bytes("1")},
                           {"B\x9B" "1m\x1B[0m.TXT", to_bytes("2")}}));
  struct Case {
    const char* code_page;
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {"UTF-8", "A?2J\xE2\x82\xAC.TXT", "B?1m?[0m.TXT"},
      {"ISO-8859-1", "A\xC2?2J\xE2?\xAC.TXT", "B?1m?[0m.TXT"},
      {"850", "A\xC2\x9B" "2J\xE2\x82\xAC.TXT", "B\x9B" "1m?[0m.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    const RunResult run = sh(unpack() + " -t NAMES.PAK", {{"KURV_CODEPAGE", c.code_page}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(c.first) + ": ok\n" + c.second + ": ok\n");
  }
  // The JSON listing has the names as text of the code page, escaped.
  const RunResult run = sh(unpack() + " -l --json NAMES.PAK", {{"KURV_CODEPAGE", "UTF-8"}});
  EXPECT_TRUE(contains(run.out, "\"name\":\"A\\u009b2J\\u20ac.TXT\"")) << run.out;
  EXPECT_TRUE(contains(run.out, "\"name_bytes\":\"429b316d1b5b306d2e545854\"")) << run.out;
}

// A real file system refuses an extended attribute that is too large: a critical one keeps
// its member from being restored, any other is a warning.
TEST_F(UnpackPipes, ACriticalAttributeTooLargeForTheFileSystemKeepsTheMemberOut) {
  const std::string big(60000, 'x');
  const std::string probe = "touch probe && setfattr -n user.BIG -v " + big + " probe 2>/dev/null";
  if (sh("touch probe && setfattr -n user.small -v 1 probe").status != 0) {
    GTEST_SKIP() << "no setfattr, or the file system takes no user. attributes";
  }
  if (sh(probe).status == 0) GTEST_SKIP() << "this file system takes a 60000-byte attribute";
  TestMember critical{"CRIT.TXT", to_bytes("needs its attribute")};
  critical.eas = ea_list({{0x80, "BIG", big}});
  critical.critical = true;
  TestMember plain{"PLAIN.TXT", to_bytes("does without")};
  plain.eas = ea_list({{0, "BIG", big}});
  write_file(root_ / "EA.PAK", build_packed({critical, plain}));
  const RunResult run = sh(unpack() + " -d ea EA.PAK");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(contains(run.err, "unpack: CRIT.TXT: not restored: its critical extended attribute BIG cannot be set: "))
      << run.err;
  EXPECT_TRUE(contains(run.err, "unpack: PLAIN.TXT: warning: extended attribute BIG not set: "))
      << run.err;
  EXPECT_EQ(tree_of(root_ / "ea"), std::vector<std::string>{"PLAIN.TXT"});
}

}  // namespace

#endif
