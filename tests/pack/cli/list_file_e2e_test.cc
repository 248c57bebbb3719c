// List files on the real pack program: the line rules, the list errors, each line's options
// and the stored names, dates and times in the packed files that the runs write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pack/cli/pack_run_fixture.h"
#include "tests/support/pack_texts_fixture.h"
#include "tests/support/packed_file_check_fixture.h"

namespace {

using pack::cli::testing::kPack;
using kurv::testing::kSyntaxError;
using pack::archive::testing::packed_date;
using pack::archive::testing::PackedFileCheck;
using pack::cli::testing::PackRun;
using pack::archive::testing::check_packed_file;
using pack::cli::testing::ScratchDrive;

// This message stands alone, without the prefix naming the list file and line, because no line is
// at fault.
const std::string kListEmpty = "PAK0004: Error, list file is empty.\r\n";

// Builds the full error text for a faulty list line: the prefix with the line number, counted from
// 1, and then the general syntax error without usage text.
std::string list_error(int line) {
  return "+ Error in list file LIST.TXT on line " + std::to_string(line) + ":\r\n" +
         kSyntaxError;
}

// Right-aligns the count in eight columns, so 3 gets seven blanks in front. The number must not
// have more than eight digits, since the padding is an unsigned difference.
std::string counted(int n) {
  std::string field = std::to_string(n);
  return std::string(8 - field.size(), ' ') + field + " file(s) packed.\r\n";
}

// Provides a drive with three files in the root and one in a folder. run_list writes a list and
// packs it into OUT.PAK, and stored_names reads the member names back. The drive lasts for the
// whole test, so a second run in the same test still finds the OUT.PAK of the first.
class ListFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so the tests of this fixture need
    // no check of their own.
    if (kPack == nullptr) GTEST_SKIP() << "pack is not built";
    drive.put("A.TXT", "alpha alpha alpha");
    drive.put("B.TXT", "bravo bravo");
    drive.put("C.TXT", "charlie");
    drive.put("DIR/D.TXT", "delta");
  }

  // The extra arguments come after /L, so they can only be switches: the program refuses a
  // positional argument that follows a switch.
  PackRun run_list(const std::string& list, std::vector<std::string> extra = {}) {
    drive.put("LIST.TXT", list);
    std::vector<std::string> arguments = {"LIST.TXT", "OUT.PAK", "/L"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return drive.run(kPack, arguments);
  }

  std::vector<std::string> stored_names() const {
    std::vector<std::string> names;
    // A missing packed file yields an empty list, which lets cases that pack nothing use the same
    // comparison as the others.
    if (!drive.exists("OUT.PAK")) return names;
    const PackedFileCheck packed = check_packed_file(drive.get("OUT.PAK"));
    // A fatal assertion cannot be used in a function that returns a value, so an unsound file is
    // only recorded as a failure and its members are still returned.
    EXPECT_TRUE(packed.sound) << packed.problem;
    for (const auto& member : packed.members) names.push_back(member.name);
    return names;
  }

  ScratchDrive drive;
};

using Names = std::vector<std::string>;

TEST_F(ListFileTest, TwoLinesSecondWithItsOwnDate) {
  const auto run = run_list("A.TXT\r\nB.TXT /D:01-02-1995\r\n");
  EXPECT_EQ(run.status, 0);
  // The list file's own name is echoed first, and each source follows with "+ " in front.
  EXPECT_EQ(run.out, "LIST.TXT\r\n+ A.TXT\r\n+ B.TXT\r\n" + counted(2));
  EXPECT_EQ(run.err, "");
  const PackedFileCheck packed = check_packed_file(drive.get("OUT.PAK"));
  ASSERT_TRUE(packed.sound) << packed.problem;
  ASSERT_EQ(packed.members.size(), 2u);
  EXPECT_EQ(packed.members[0].name, "A.TXT");
  EXPECT_EQ(packed.members[0].bytes, drive.get("A.TXT"));
  EXPECT_EQ(packed.members[1].bytes, drive.get("B.TXT"));
  // The date on the second line must not reach back to the first member, and it replaces only the
  // date: B.TXT still keeps its own time, checked below.
  EXPECT_EQ(packed.members[0].date, drive.write_date("A.TXT"));
  EXPECT_EQ(packed.members[0].time, drive.write_time("A.TXT"));
  EXPECT_EQ(packed.members[1].name, "B.TXT");
  EXPECT_EQ(packed.members[1].date, packed_date(1995, 1, 2));
  EXPECT_EQ(packed.members[1].time, drive.write_time("B.TXT"));
}

// One list with the results of its run. The expected count line is not stored, as it follows from
// the number of names.
struct LineCase {
  const char* label;
  std::string list;
  int status;
  std::string echoes;  // the lines echoed after the list file's name
  std::string err;
  Names names;
};

// The echo shows how far a line got. A line with a wrong token layout, an unknown or repeated
// option or an unsuitable source is refused before its echo, and the message carries the line
// number. A bad option value, such as month 13, is found after the echo and is reported without
// that prefix. Both give status 2 and the next line is still packed. A NUL byte is different: it
// ends the run with status 4, so C.TXT after it is not packed. That string needs its explicit
// length of 23 bytes (7 + 9 + 7), or it would end at the NUL.
std::vector<LineCase> line_cases() {
  return {
      {"last line without CR LF", "A.TXT\r\nB.TXT", 0, "+ A.TXT\r\n+ B.TXT\r\n", "",
       {"A.TXT", "B.TXT"}},
      {"end-of-file mark", "A.TXT\r\nB.TXT\r\n\x1A", 0, "+ A.TXT\r\n+ B.TXT\r\n", "",
       {"A.TXT", "B.TXT"}},
      {"end-of-file mark after last line", "A.TXT\r\nB.TXT\x1A", 0, "+ A.TXT\r\n+ B.TXT\r\n", "",
       {"A.TXT", "B.TXT"}},
      {"empty line between", "A.TXT\r\n\r\nB.TXT\r\n", 2, "+ A.TXT\r\n+ B.TXT\r\n",
       list_error(2), {"A.TXT", "B.TXT"}},
      {"line of blanks", "A.TXT\r\n   \r\nB.TXT\r\n", 2, "+ A.TXT\r\n+ B.TXT\r\n",
       list_error(2), {"A.TXT", "B.TXT"}},
      {"wildcard source", "*.TXT\r\nB.TXT\r\n", 2, "+ B.TXT\r\n", list_error(1), {"B.TXT"}},
      {"wildcard source before an option", "A?.TXT /C\r\nB.TXT\r\n", 2, "+ B.TXT\r\n",
       list_error(1), {"B.TXT"}},
      {"trailing backslash source", "A.TXT\r\nDIR\\\r\nB.TXT\r\n", 2, "+ A.TXT\r\n+ B.TXT\r\n",
       list_error(2), {"A.TXT", "B.TXT"}},
      {"source in a folder", "DIR\\D.TXT\r\n", 0, "+ DIR\\D.TXT\r\n", "", {"D.TXT"}},
      {"unknown option", "A.TXT /Q\r\nB.TXT\r\n", 2, "+ B.TXT\r\n", list_error(1), {"B.TXT"}},
      {"option without slash", "A.TXT C.TXT\r\nB.TXT\r\n", 2, "+ B.TXT\r\n", list_error(1),
       {"B.TXT"}},
      {"option twice", "A.TXT /D:01-01-1990 /d:01-01-1991\r\nB.TXT\r\n", 2, "+ B.TXT\r\n",
       list_error(1), {"B.TXT"}},
      {"short date in a line", "A.TXT /D:1-1-1990\r\nB.TXT\r\n", 2, "+ A.TXT\r\n+ B.TXT\r\n",
       kSyntaxError, {"B.TXT"}},
      {"short time in a line", "A.TXT /T:9.30\r\nB.TXT\r\n", 2, "+ A.TXT\r\n+ B.TXT\r\n",
       kSyntaxError, {"B.TXT"}},
      {"bad month in a line", "A.TXT /D:13-01-1990\r\nB.TXT\r\n", 2, "+ A.TXT\r\n+ B.TXT\r\n",
       "PAK0015: The month given in the optional date parameter is illegal.\r\n", {"B.TXT"}},
      {"bad date and bad time in one line", "A.TXT /D:02-29-1999 /T:23.60\r\nB.TXT\r\n", 2,
       "+ A.TXT\r\n+ B.TXT\r\n",
       "PAK0016: The day given in the optional date parameter is illegal.\r\n"
       "PAK0020: The minute given in the optional time parameter is illegal.\r\n",
       {"B.TXT"}},
      {"/H: with a colon in a line", "A.TXT /H:C:NEW.TXT\r\nB.TXT\r\n", 2,
       "+ A.TXT\r\n+ B.TXT\r\n",
       "PAK0013: The syntax of the optional destination parameter is incorrect.\r\n", {"B.TXT"}},
      {"/H: with a wildcard in a line", "A.TXT /H:N*.TXT\r\n", 2, "+ A.TXT\r\n",
       "PAK0013: The syntax of the optional destination parameter is incorrect.\r\n", {}},
      {"empty /H: in a line", "A.TXT /H:\r\n", 2, "+ A.TXT\r\n",
       "PAK0012: The length of the optional destination path or file name is illegal.\r\n", {}},
      {"/Hx in a line", "A.TXT /Hx\r\nB.TXT\r\n", 2, "+ A.TXT\r\n+ B.TXT\r\n", kSyntaxError,
       {"B.TXT"}},
      {"/Cxyz counts as /C", "A.TXT /Cxyz\r\n", 0, "+ A.TXT\r\n", "", {"\\A.TXT"}},
      {"stored name from the line", "A.TXT /h:\\APP\\NEW.TXT\r\nB.TXT /H:\\APP\\\r\nC.TXT\r\n",
       0, "+ A.TXT\r\n+ B.TXT\r\n+ C.TXT\r\n", "", {"\\APP\\NEW.TXT", "\\APP\\B.TXT", "C.TXT"}},
      {"tabs separate tokens", "A.TXT\t/H:X.TXT\r\n\tB.TXT\r\n", 0, "+ A.TXT\r\n+ B.TXT\r\n", "",
       {"X.TXT", "B.TXT"}},
      {"source and trailing blanks", "A.TXT   \r\nB.TXT  ", 0, "+ A.TXT\r\n+ B.TXT\r\n", "",
       {"A.TXT", "B.TXT"}},
      {"five tokens", "A.TXT /H:N.TXT /D:01-01-1990 /T:01.00 /C\r\nB.TXT\r\n", 0,
       "+ A.TXT\r\n+ B.TXT\r\n", "", {"\\N.TXT", "B.TXT"}},
      {"five tokens and a trailing blank", "A.TXT /H:N.TXT /D:01-01-1990 /T:01.00 /C \r\nB.TXT\r\n",
       2, "+ B.TXT\r\n", list_error(1), {"B.TXT"}},
      {"six tokens", "A.TXT /H:N.TXT /D:01-01-1990 /T:01.00 /C /C\r\nB.TXT\r\n", 2, "+ B.TXT\r\n",
       list_error(1), {"B.TXT"}},
      {"comment lines", ";first\r\nA.TXT\r\n; B.TXT\r\nC.TXT\r\n", 0, "+ A.TXT\r\n+ C.TXT\r\n", "",
       {"A.TXT", "C.TXT"}},
      {"blanks then semicolon after a line", "A.TXT\r\n   ;note\r\nB.TXT\r\n", 0,
       "+ A.TXT\r\n+ B.TXT\r\n", "", {"A.TXT", "B.TXT"}},
      {"blanks then semicolon on the first line", "  ;note\r\nA.TXT\r\n", 1,
       "+ ;note\r\n+ A.TXT\r\n", "SYS0002: The system cannot find the file specified.\r\n",
       {"A.TXT"}},
      {"blanks then semicolon after a comment", ";one\r\n  ;two\r\nA.TXT\r\n", 1,
       "+ ;two\r\n+ A.TXT\r\n", "SYS0002: The system cannot find the file specified.\r\n",
       {"A.TXT"}},
      {"missing source", "MISSING.TXT\r\nA.TXT\r\n", 1, "+ MISSING.TXT\r\n+ A.TXT\r\n",
       "SYS0002: The system cannot find the file specified.\r\n", {"A.TXT"}},
      {"NUL byte ends the list", std::string("A.TXT\r\nB\0X.TXT\r\nC.TXT\r\n", 23), 4,
       "+ A.TXT\r\n", list_error(2), {"A.TXT"}},
      {"only comments", ";one\r\n;two\r\n", 0, "", "", {}},
      {"only blanks", "   \t  ", 2, "", kListEmpty, {}},
      {"empty list", "", 2, "", kListEmpty, {}},
      {"only the end-of-file mark", "\x1A", 2, "", kListEmpty, {}},
  };
}

TEST_F(ListFileTest, LineRules) {
  for (const LineCase& c : line_cases()) {
    SCOPED_TRACE(c.label);
    // The cases share one drive, so the file of the previous case has to go first; a case that
    // packs nothing would otherwise read old members. Removing a file that does not exist is no
    // error here.
    std::filesystem::remove(drive.drive() / "OUT.PAK");
    const auto run = run_list(c.list);
    EXPECT_EQ(run.status, c.status);
    // Every packed member counts once, so the number of expected names also gives the count line,
    // including 0 when no line succeeded.
    EXPECT_EQ(run.out, "LIST.TXT\r\n" + c.echoes + counted(static_cast<int>(c.names.size())));
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(stored_names(), c.names);
    if (c.names.empty()) {
      // stored_names returns an empty list both for a missing file and for one without members.
      // This check tells them apart: when nothing is packed, no file may remain.
      EXPECT_FALSE(drive.exists("OUT.PAK"));
    }
  }
}

TEST_F(ListFileTest, ErrorLineNumbersCountEveryLine) {
  const auto run = run_list(";c\r\nA.TXT\r\n\r\nB.TXT /Q\r\nC.TXT\r\n*\r\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, list_error(3) + list_error(4) + list_error(6));
  EXPECT_EQ(stored_names(), (Names{"A.TXT", "C.TXT"}));
}

TEST_F(ListFileTest, ListOfMoreThan65535BytesIsReadWhole) {
  // Each filler line is a comment of 100 bytes: the semicolon, 97 letters and CR LF. 700 of them
  // make exactly 70000 bytes, so the first real line already starts beyond 65535.
  std::string list;
  while (list.size() < 70000) list += ";" + std::string(97, 'x') + "\r\n";
  list += "A.TXT\r\nB.TXT /D:01-02-1995\r\n";
  while (list.size() < 140000) list += ";" + std::string(97, 'y') + "\r\n";
  // The second filler runs to byte 140028, so this last name lies beyond twice 65535 as well. It
  // has no CR LF, which also tests the end of a long list.
  list += "C.TXT";
  const auto run = run_list(list);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "LIST.TXT\r\n+ A.TXT\r\n+ B.TXT\r\n+ C.TXT\r\n" + counted(3));
  const PackedFileCheck packed = check_packed_file(drive.get("OUT.PAK"));
  ASSERT_EQ(packed.members.size(), 3u);
  // The date proves that an option is still read correctly from a line this far into the list, not
  // just the file name.
  EXPECT_EQ(packed.members[1].date, packed_date(1995, 1, 2));
}

TEST_F(ListFileTest, ErrorLineNumberBeyond65535Lines) {
  std::string list;
  // 70000 short comment lines put the faulty line at number 70001. A counter of 16 bits would
  // report 4465 instead (70001 - 65536).
  for (int i = 0; i < 70000; ++i) list += ";\r\n";
  list += "A.TXT /Q\r\nB.TXT\r\n";
  const auto run = run_list(list);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, list_error(70001));
  EXPECT_EQ(stored_names(), (Names{"B.TXT"}));
}

// A date on the command line is the default for each line. The second line overrides it for its
// own member only, so the third must be back at March 4, 2001.
TEST_F(ListFileTest, CommandLineDateHoldsForEveryLineButTheOneWithItsOwn) {
  const auto run = run_list("A.TXT\r\nB.TXT /D:01-02-1995\r\nC.TXT\r\n", {"/D:03-04-2001"});
  EXPECT_EQ(run.status, 0);
  const PackedFileCheck packed = check_packed_file(drive.get("OUT.PAK"));
  ASSERT_EQ(packed.members.size(), 3u);
  EXPECT_EQ(packed.members[0].date, packed_date(2001, 3, 4));
  EXPECT_EQ(packed.members[1].date, packed_date(1995, 1, 2));
  EXPECT_EQ(packed.members[2].date, packed_date(2001, 3, 4));
}

TEST_F(ListFileTest, CommandLineDateComesBackAfterALineThatFailedEarly) {
  // The line with its own date fails before its options are applied (its source is
  // missing); the next line must still get the command line's date, not none.
  const auto run = run_list("MISSING.TXT /D:01-02-1995\r\nA.TXT\r\nB.TXT /Q /D:05-06-1990\r\nC.TXT\r\n",
                            {"/D:03-04-2001", "/T:10.20"});
  // The missing source alone would end the run with status 1; the unknown option on the third line
  // raises it to 2.
  EXPECT_EQ(run.status, 2);
  const PackedFileCheck packed = check_packed_file(drive.get("OUT.PAK"));
  ASSERT_EQ(packed.members.size(), 2u);
  EXPECT_EQ(packed.members[0].name, "A.TXT");
  EXPECT_EQ(packed.members[0].date, packed_date(2001, 3, 4));
  EXPECT_EQ(packed.members[1].name, "C.TXT");
  // C.TXT follows the line that was refused for /Q although it also carried a date. That date,
  // 05-06-1990, must not stick either.
  EXPECT_EQ(packed.members[1].date, packed_date(2001, 3, 4));
  // The time was given only on the command line, and it too must survive both failed lines.
  EXPECT_EQ(packed.members[1].time, pack::archive::testing::packed_time(10, 20));
}

// The path from the command line is completed with each line's own file name. A /H: on the line
// replaces it entirely, so the second member is ONE.TXT and not \APP\ONE.TXT, and the third line
// must get the bare path again, without a name left over from an earlier line.
TEST_F(ListFileTest, CommandLineStoredPathWithLineOverride) {
  const auto run = run_list("A.TXT\r\nB.TXT /H:ONE.TXT\r\nC.TXT\r\n", {"/H:\\APP\\"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(stored_names(), (Names{"\\APP\\A.TXT", "ONE.TXT", "\\APP\\C.TXT"}));
}

TEST_F(ListFileTest, ListWithoutDestinationGetsADerivedName) {
  drive.put("LIST.TXT", "A.TXT\r\n");
  // Called directly because run_list always passes OUT.PAK. Without a destination the packed name
  // is derived from the list file, not from the sources in it, so LIST.TXT gives LIST.TX@.
  const auto run = drive.run(kPack, {"LIST.TXT", "/L"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "LIST.TXT\r\n+ A.TXT\r\n" + counted(1));
  const PackedFileCheck packed = check_packed_file(drive.get("LIST.TX@"));
  ASSERT_EQ(packed.members.size(), 1u);
  EXPECT_EQ(packed.members[0].name, "A.TXT");
}

}  // namespace
