// Names on the real pack program and a real file system, where names differ by case and
// may hold any byte: a plain name names one file, an empty argument names nothing, two
// sources of one run never fall on one packed file, and a terminal never sees the control
// characters of a name (a pipe or a file gets the bytes as they are).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pack/cli/pack_run_fixture.h"
#include "tests/support/pack_texts_fixture.h"
#include "tests/support/packed_file_check_fixture.h"

namespace {

using pack::archive::testing::check_packed_file;
using pack::archive::testing::PackedFileCheck;
using pack::cli::testing::kPack;
using pack::cli::testing::PackRun;
using pack::cli::testing::ScratchDrive;

const std::string kMissingFile = "SYS0002: The system cannot find the file specified.\r\n";
const std::string kMissingPath = "SYS0003: The system cannot find the path specified.\r\n";

std::string counted(int n) {
  std::string field = std::to_string(n);
  return std::string(8 - field.size(), ' ') + field + " file(s) packed.\r\n";
}

// The stored names and contents of a packed file.
std::vector<std::pair<std::string, std::string>> members_of(const std::string& file) {
  const PackedFileCheck check = check_packed_file(file);
  EXPECT_TRUE(check.sound) << check.problem;
  std::vector<std::pair<std::string, std::string>> members;
  for (const auto& m : check.members) members.emplace_back(m.name, m.bytes);
  return members;
}

class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kPack == nullptr) GTEST_SKIP() << "pack is not built";
  }
  ScratchDrive drive;
};

// --- a plain name names one file -------------------------------------------------------------

TEST_F(NamesTest, APlainNameNamesTheFileSpeltSoOrTheOneThatMatches) {
  drive.put("Data.txt", "capital");
  drive.put("data.txt", "small");
  drive.put("only.txt", "the one");

  PackRun run = drive.run(kPack, {"data.txt", "OUT.PAK"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "data.txt\r\n" + counted(1));
  EXPECT_EQ(members_of(drive.get("OUT.PAK")),
            (std::vector<std::pair<std::string, std::string>>{{"data.txt", "small"}}));

  // No file is spelt so, one matches without regard to case: that one (echoed as the
  // file system spells it).
  run = drive.run(kPack, {"ONLY.TXT", "ONE.PAK"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "only.txt\r\n" + counted(1));
  EXPECT_EQ(members_of(drive.get("ONE.PAK")),
            (std::vector<std::pair<std::string, std::string>>{{"only.txt", "the one"}}));

  // Several match and none is spelt so: none of them, as a missing file.
  const std::vector<std::string> before = drive.listing();
  run = drive.run(kPack, {"DATA.TXT", "TWO.PAK"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, counted(0));
  EXPECT_EQ(run.err, kMissingFile);
  EXPECT_EQ(drive.listing(), before);

  // Wildcards still match without regard to case.
  run = drive.run(kPack, {"DATA.*", "ALL.PAK"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(members_of(drive.get("ALL.PAK")).size(), 2u);
}

TEST_F(NamesTest, ADestinationOrListThatNamesSeveralFilesIsRefused) {
  drive.put("A.TXT", "alpha");
  drive.put("Out.pak", "one packed file");
  drive.put("out.PAK", "another packed file");
  drive.put("list.lst", "A.TXT\r\n");
  drive.put("LIST.lst", "A.TXT\r\n");
  const std::vector<std::string> before = drive.listing();

  PackRun run = drive.run(kPack, {"A.TXT", "OUT.PAK"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "A.TXT\r\n" + counted(0));
  EXPECT_EQ(run.err, kMissingFile);
  run = drive.run(kPack, {"A.TXT", "OUT.PAK", "/A"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, kMissingFile);
  run = drive.run(kPack, {"List.LST", "X.PAK", "/L"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, kMissingFile);
  EXPECT_EQ(drive.listing(), before);
  EXPECT_EQ(drive.get("Out.pak"), "one packed file");
  EXPECT_EQ(drive.get("out.PAK"), "another packed file");
}

// --- an empty argument names nothing ---------------------------------------------------------

TEST_F(NamesTest, AnEmptyArgumentNamesNothing) {
  drive.put("ROOT.TXT", "at the root");
  drive.put("WORK/HERE.TXT", "here");
  const std::vector<std::string> before = drive.listing();
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"empty source", {""}, 1, counted(0), kMissingFile},
      {"empty source with a destination", {"", "OUT.PAK"}, 1, counted(0), kMissingFile},
      {"empty destination", {"HERE.TXT", ""}, 4, counted(0), kMissingPath},
      {"empty destination of /A", {"HERE.TXT", "", "/A"}, 4, "", kMissingPath},
      {"empty list file", {"", "OUT.PAK", "/L"}, 1, counted(0), kMissingFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const PackRun run = drive.run(kPack, c.arguments, "WORK");
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(drive.listing(), before) << "something was written";
  }
}

// --- sources of one run that fall on one packed file -----------------------------------------

TEST_F(NamesTest, SourcesWhosePackedNamesMeetPackOnlyTheFirst) {
  drive.put("SRC/README.TXT", "upper, three letters");
  drive.put("SRC/README.TX", "upper, two letters");
  drive.put("SRC/Readme.txt", "mixed");
  drive.put("OUT/KEEP", "");
  const PackRun run = drive.run(kPack, {"C:\\SRC\\*.*", "C:\\OUT\\"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out,
            "C:\\SRC\\README.TX\r\nC:\\SRC\\README.TXT\r\nC:\\SRC\\Readme.txt\r\n" + counted(1));
  EXPECT_EQ(run.err, "SYS0082: The directory or file cannot be created.\r\n"
                     "SYS0082: The directory or file cannot be created.\r\n");
  EXPECT_EQ(drive.listing(), (std::vector<std::string>{"OUT", "OUT/KEEP", "OUT/README.TX@", "SRC",
                                                       "SRC/README.TX", "SRC/README.TXT",
                                                       "SRC/Readme.txt"}));
  EXPECT_EQ(members_of(drive.get("OUT/README.TX@")),
            (std::vector<std::pair<std::string, std::string>>{{"README.TX", "upper, two letters"}}));
}

// --- control characters of names on a terminal ------------------------------------------------

TEST_F(NamesTest, ATerminalSeesNoControlCharactersOfANameAPipeSeesThemAll) {
  // ESC ] 0 ; ... BEL retitles a terminal; ESC [ 2 J clears it; 9B is CSI in an 8-bit code
  // page, C2 9B in UTF-8; 7F is DEL.
  const std::string name = "\x1b]0;owned\x07\x1b[2J\x7f\x9b" "1m\xc2\x9b" "2J.TXT";
  drive.put(name, "text");
  const std::string list_name = "\x1b[31m.LST";
  drive.put(list_name, "C:\\" + name + " /Q\r\nC:\\" + name + "\r\n");
  struct Case {
    const char* label;
    const char* locale;
    std::string echo;  // the name as a terminal is shown it
  };
  const std::vector<Case> cases = {
      {"a terminal of the code page", "C", "?]0;owned??[2J??1m\xc2?2J.TXT"},
      {"a terminal that reads UTF-8", "C.UTF-8", "?]0;owned??[2J?\x9b" "1m?2J.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The echo goes to standard output: masked on a terminal, as it is into a pipe.
    PackRun run = drive.run_on_terminal(kPack, {"*.TXT", "ALL.PAK"}, false, c.locale);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.echo + "\r\n" + counted(1));
    run = drive.run_on_terminal(kPack, {"*.TXT", "ALL.PAK"}, true, c.locale);
    EXPECT_EQ(run.out, name + "\r\n" + counted(1));

    // A list error names the list file on standard error; the echoes of the list file and
    // of its lines are on standard output.
    const std::string shown_list = "?[31m.LST";
    const std::string list_error = " on line 1:\r\n" + std::string(kurv::testing::kSyntaxError);
    run = drive.run_on_terminal(kPack, {list_name, "L.PAK", "/L"}, true, c.locale);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "+ Error in list file " + shown_list + list_error);
    EXPECT_EQ(run.out, list_name + "\r\n+ C:\\" + name + "\r\n" + counted(1));
    run = drive.run_on_terminal(kPack, {list_name, "L.PAK", "/L"}, false, c.locale);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "+ Error in list file " + list_name + list_error);
    EXPECT_EQ(run.out, shown_list + "\r\n+ C:\\" + c.echo + "\r\n" + counted(1));
  }
  // To a file, as ever, the bytes as they are.
  const PackRun run = drive.run(kPack, {"*.TXT", "ALL.PAK"});
  EXPECT_EQ(run.out, name + "\r\n" + counted(1));
}

}  // namespace
