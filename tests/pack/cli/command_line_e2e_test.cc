// The command line of the real pack program: every scan fault, every refused switch, the
// option values of the command line and the count line, with exit status, standard output
// and standard error compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pack/cli/pack_run_fixture.h"
#include "tests/support/pack_texts_fixture.h"
#include "tests/support/packed_file_check_fixture.h"

namespace {

using pack::cli::testing::kPack;
using kurv::testing::kSyntaxError;
using kurv::testing::kUsage;
using pack::archive::testing::packed_date;
using pack::archive::testing::packed_time;
using pack::archive::testing::check_packed_file;
using pack::cli::testing::ScratchDrive;

// Faults found while scanning the arguments print the syntax error followed by the usage text. A
// command line that scans well but names an unsuitable file prints the syntax error alone, so the
// table below uses both forms.
const std::string kSyntaxWithUsage = std::string(kSyntaxError) + kUsage;
// The count is right-aligned in eight columns. This line appears only in runs that got as far as
// working through their sources; command lines refused earlier leave standard output empty.
const std::string kNoneCounted = "       0 file(s) packed.\r\n";

// One run of the program with everything it must produce. out and err hold the complete expected
// text, so an extra or missing CR LF fails the case.
struct CommandCase {
  const char* label;
  std::vector<std::string> arguments;
  int status;
  std::string out;
  std::string err;
};

// Pairs of switches that exclude each other are listed in both orders, because the scan meets them
// one after the other and must refuse the second whichever it is. Lower-case forms are mixed in to
// show that case does not matter, also when a repeated switch is detected.
std::vector<CommandCase> command_cases() {
  // The three characters of /H: count towards the argument's length: 3 + 256 = 259 is accepted and
  // packs the file, 3 + 257 = 260 is refused with SYS1694 and no usage text.
  const std::string long_h_259 = "/H:" + std::string(256, 'N');
  const std::string long_h_260 = "/H:" + std::string(257, 'N');
  // Option values are checked in a fixed order, not in the order typed: with /T:24.00 before an
  // empty /H: the run reports the /H: fault and stops. Within a date the year is checked before
  // the day, since 02-29-2100 is wrong in both (2100 is no leap year) but the year is reported.
  return {
      {"no argument", {}, 4, "", kSyntaxWithUsage},
      {"eight arguments", {"A.TXT", "T", "/C", "/L", "/D:01-01-1990", "/T:01.00", "/H:X", "Y"},
       4, "", kSyntaxWithUsage},
      {"switch first", {"/L", "LIST.TXT"}, 4, "", kSyntaxWithUsage},
      {"switch with a letter more", {"A.TXT", "/cx"}, 4, "", kSyntaxWithUsage},
      {"unknown switch", {"A.TXT", "/x"}, 4, "", kSyntaxWithUsage},
      {"/H without colon", {"A.TXT", "/H"}, 4, "", kSyntaxWithUsage},
      {"lone slash", {"A.TXT", "/"}, 4, "", kSyntaxWithUsage},
      {"positional after a switch", {"A.TXT", "/C", "TARGET"}, 4, "", kSyntaxWithUsage},
      {"third positional", {"A.TXT", "T", "U"}, 4, "", kSyntaxWithUsage},
      {"/A then /L", {"A.TXT", "T", "/A", "/L"}, 4, "", kSyntaxWithUsage},
      {"/L then /A", {"A.TXT", "T", "/L", "/A"}, 4, "", kSyntaxWithUsage},
      {"/R then /C", {"A.TXT", "T", "/R", "/C"}, 4, "", kSyntaxWithUsage},
      {"/C then /R", {"A.TXT", "T", "/C", "/R"}, 4, "", kSyntaxWithUsage},
      {"/H: then /R", {"A.TXT", "T", "/h:X", "/r"}, 4, "", kSyntaxWithUsage},
      {"/A without destination", {"A.TXT", "/A"}, 4, "", kSyntaxWithUsage},
      {"/R without destination", {"A.TXT", "/R"}, 4, "", kSyntaxWithUsage},
      {"/C twice", {"A.TXT", "/C", "/c"}, 4, "", kSyntaxWithUsage},
      {"/D: twice", {"A.TXT", "/D:01-01-1990", "/d:01-01-1990"}, 4, "", kSyntaxWithUsage},
      {"/L twice", {"A.TXT", "T", "/L", "/L"}, 4, "", kSyntaxWithUsage},
      {"empty /H: value", {"A.TXT", "/H:"}, 4, "",
       "PAK0012: The length of the optional destination path or file name is illegal.\r\n" +
           std::string(kUsage)},
      {"/H: with a drive", {"A.TXT", "/H:C:\\APP\\"}, 4, "",
       "PAK0013: The syntax of the optional destination parameter is incorrect.\r\n" +
           std::string(kUsage)},
      {"/H: with a wildcard", {"A.TXT", "/H:*.EXE"}, 4, "",
       "PAK0013: The syntax of the optional destination parameter is incorrect.\r\n" +
           std::string(kUsage)},
      {"short date", {"A.TXT", "/D:1-1-1990"}, 4, "",
       "PAK0014: The syntax of the optional date parameter is incorrect.\r\n" +
           std::string(kUsage)},
      {"year 2100", {"A.TXT", "/D:02-29-2100"}, 4, "",
       "PAK0017: The year given in the optional date parameter is illegal.\r\n" +
           std::string(kUsage)},
      {"short time", {"A.TXT", "/T:9.30"}, 4, "",
       "PAK0018: The syntax of the optional time parameter is incorrect.\r\n" +
           std::string(kUsage)},
      {"hour 24", {"A.TXT", "/T:24.00"}, 4, "",
       "PAK0019: The hour given in the optional time parameter is illegal.\r\n" +
           std::string(kUsage)},
      {"minute 60", {"A.TXT", "/T:23.60"}, 4, "",
       "PAK0020: The minute given in the optional time parameter is illegal.\r\n" +
           std::string(kUsage)},
      {"only the first bad value is shown", {"A.TXT", "/T:24.00", "/H:"}, 4, "",
       "PAK0012: The length of the optional destination path or file name is illegal.\r\n" +
           std::string(kUsage)},
      {"argument of 260 characters", {"A.TXT", long_h_260}, 4, "",
       "SYS1694: The path name is too long.\r\n"},
      {"argument of 259 characters", {"A.TXT", long_h_259}, 0,
       "A.TXT\r\n       1 file(s) packed.\r\n", ""},
      {"/c accepted", {"A.TXT", "/c"}, 0, "A.TXT\r\n       1 file(s) packed.\r\n", ""},
      {"/R member with a wildcard", {"A*.TXT", "OUT.PAK", "/R"}, 4, "", kSyntaxError},
      {"/R member ending in a backslash", {"DIR\\", "OUT.PAK", "/R"}, 4, "", kSyntaxError},
      {"wildcard list", {"*.TXT", "OUT.PAK", "/L"}, 4, kNoneCounted, kSyntaxError},
      {"folder to add", {"DIR", "OUT.PAK", "/A"}, 4, "", kSyntaxError},
      {"add into a folder", {"A.TXT", "DIR", "/A"}, 4, "", kSyntaxError},
      {"missing source", {"MISSING.TXT"}, 1, kNoneCounted,
       "SYS0002: The system cannot find the file specified.\r\n"},
  };
}

TEST(CommandLineTest, ExitStatusAndConsoleByteForByte) {
  // kPack is null when the program has not been built. Skipping keeps that apart from a failure,
  // and the macro leaves the test body at once.
  if (kPack == nullptr) GTEST_SKIP() << "pack is not built";
  for (const CommandCase& c : command_cases()) {
    SCOPED_TRACE(c.label);
    // Each case gets a new drive, so a packed file written by an accepted case cannot change the
    // result of a later one.
    ScratchDrive drive;
    // A.TXT and the folder DIR exist in every case. Refusals are therefore caused by the arguments
    // themselves, and the cases that name DIR as a source or target really meet a folder.
    drive.put("A.TXT", "alpha alpha alpha\r\n");
    drive.put("DIR/INNER.TXT", "inner");
    const auto run = drive.run(kPack, c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// Covers one refusal by value (month 13) and one by scan (/C twice). Neither may leave A.TX@
// behind, the name derived from A.TXT when no destination is given.
TEST(CommandLineTest, RefusedCommandLinesWriteNothing) {
  if (kPack == nullptr) GTEST_SKIP() << "pack is not built";
  ScratchDrive drive;
  drive.put("A.TXT", "alpha");
  drive.run(kPack, {"A.TXT", "/D:13-01-1990"});
  drive.run(kPack, {"A.TXT", "/C", "/C"});
  EXPECT_FALSE(drive.exists("A.TX@"));
}

TEST(CommandLineTest, ThreeFilesCountedRightAligned) {
  if (kPack == nullptr) GTEST_SKIP() << "pack is not built";
  ScratchDrive drive;
  drive.put("A.TXT", "one");
  drive.put("B.TXT", "two");
  drive.put("C.TXT", "three");
  const auto run = drive.run(kPack, {"*.TXT", "ALL.PAK"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Only the end of the output is compared, which keeps the test independent of the order in which
  // *.TXT finds the three files.
  const std::string last = "       3 file(s) packed.\r\n";
  // This must stop the test when the output is too short: the unsigned subtraction below would
  // wrap around and substr would throw.
  ASSERT_GE(run.out.size(), last.size());
  EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
  const auto packed = check_packed_file(drive.get("ALL.PAK"));
  EXPECT_TRUE(packed.sound) << packed.problem;
  EXPECT_EQ(packed.members.size(), 3u);
}

TEST(CommandLineTest, OptionValuesReachTheMemberHeader) {
  if (kPack == nullptr) GTEST_SKIP() << "pack is not built";
  ScratchDrive drive;
  drive.put("A.TXT", "alpha");
  // Takes the accepting side of the checks: 2000 is a leap year, so February 29 is valid, and /d:
  // works in lower case. The option is written month-day-year, while packed_date takes year,
  // month, day.
  const auto run =
      drive.run(kPack, {"A.TXT", "OUT.PAK", "/d:02-29-2000", "/T:09.30", "/H:\\APP\\NEW.TXT"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const auto packed = check_packed_file(drive.get("OUT.PAK"));
  // The two assertions guard members[0] below; with an unsound or empty packed file the test ends
  // here.
  ASSERT_TRUE(packed.sound) << packed.problem;
  ASSERT_EQ(packed.members.size(), 1u);
  EXPECT_EQ(packed.members[0].name, "\\APP\\NEW.TXT");
  EXPECT_EQ(packed.members[0].date, packed_date(2000, 2, 29));
  EXPECT_EQ(packed.members[0].time, packed_time(9, 30));
}

TEST(CommandLineTest, WithoutOptionsTheMemberKeepsItsOwnNameDateAndTime) {
  if (kPack == nullptr) GTEST_SKIP() << "pack is not built";
  ScratchDrive drive;
  drive.put("SRC/TOOL.EXE", "tool");
  const auto run = drive.run(kPack, {"C:\\SRC\\TOOL.EXE"});
  EXPECT_EQ(run.status, 0);
  const auto packed = check_packed_file(drive.get("TOOL.EX@"));
  ASSERT_TRUE(packed.sound) << packed.problem;
  ASSERT_EQ(packed.members.size(), 1u);
  EXPECT_EQ(packed.members[0].name, "TOOL.EXE");
  EXPECT_EQ(packed.members[0].date, drive.write_date("SRC/TOOL.EXE"));
  EXPECT_EQ(packed.members[0].time, drive.write_time("SRC/TOOL.EXE"));
}

TEST(CommandLineTest, CurrentDirectoryOption) {
  if (kPack == nullptr) GTEST_SKIP() << "pack is not built";
  ScratchDrive drive;
  drive.put("SRC/TOOL.EXE", "tool");
  // The empty file is there only so that the folder WORK/SUB exists and can serve as the current
  // directory.
  drive.put("WORK/SUB/KEEP", "");
  const auto run = drive.run(kPack, {"C:\\SRC\\TOOL.EXE", "OUT.PAK", "/C"}, "WORK/SUB");
  EXPECT_EQ(run.status, 0);
  // OUT.PAK was given without a path, so it is written to the current directory of the run, not to
  // the root of the drive.
  const auto packed = check_packed_file(drive.get("WORK/SUB/OUT.PAK"));
  ASSERT_EQ(packed.members.size(), 1u);
  // The stored path comes from the current directory and not from the source's folder SRC.
  EXPECT_EQ(packed.members[0].name, "\\WORK\\SUB\\TOOL.EXE");
}

}  // namespace
