// Option values of /H:, /D: and /T:: what each accepts, the message and status of every
// refusal (4 and the usage text for the command line, 2 alone for a list line), the
// encodings stored, and how a list line's values are applied and withdrawn.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "pack/archive/state/packer_state.h"
#include "pack/cli/member_options.h"
#include "pack/text/messages.h"
#include "pack/text/text_helpers.h"
#include "platform/testing/memory_host.h"
#include "tests/support/packed_file_check_fixture.h"

namespace {

using pack::packer;
using pack::RunStatus;
using pack::run_status;

using pack::archive::testing::packed_date;
using pack::archive::testing::packed_time;

// A marker put into both header words before each case, so a refused value that was stored all the
// same shows up. A new accepted row must not encode to this number, or its check would pass with
// nothing stored.
constexpr std::uint16_t kUnchanged = 0xBEEF;

// The tests share the process-wide packer, run_status and host, so SetUp installs this fixture's
// own memory host first and then resets the packer state, messages and text tables. A test that
// changes what the tables are built from must reset them again itself.
class OptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_host(memory.services());
    pack::reset_packer_state();
    pack::text::reset_messages();
    pack::text::reset_text_tables();
  }
  void TearDown() override { pack::text::reset_messages(); }

  // The identifier of the first message on standard error ("PAK0014"), "" when none.
  std::string first_identifier() const {
    // An identifier is three letters and four digits, seven characters. Shorter output gives ""
    // just as no output does, so tests that expect silence compare standard_error() itself.
    const std::string err = memory.standard_error();
    return err.size() >= 7 ? err.substr(0, 7) : "";
  }
  bool usage_shown() const {
    return memory.standard_error().find("PACK [d:][path]source_filename\r\n") !=
           std::string::npos;
  }
  // Loops try many values inside one test, while SetUp runs once per test, so this clears what one
  // value leaves behind for the next. It leaves header_name and the switch_ fields alone: a test
  // that depends on those sets them itself.
  void start_case() {
    memory.clear_console();
    run_status = RunStatus::done;
    // Drops the list-line tokens. A token left over would make the next value count as coming from
    // a list line, with status item_failed and no usage text, and it could point into a string of
    // the previous pass that is gone.
    packer.line = {};
    packer.run.header_date = kUnchanged;
    packer.run.header_time = kUnchanged;
  }

  platform::MemoryHost memory;
};

struct DateCase {
  const char* value;
  const char* identifier;  // "" when accepted
  // Compared only for accepted rows; the 0 in refused rows is a filler.
  std::uint16_t encoded;
};

// A value has exactly ten characters with dashes at offsets 2 and 5, otherwise PAK0014. The fields
// are then tested as month, year, day: "00-40-1979" is wrong in all three and reports the month.
// Fields are unsigned 16-bit, so in "01--1-1990" the day "-1" becomes 65535, and in "01-01--990"
// the year "-990" becomes 64546; both are out of range.
const DateCase DATE_CASES[] = {
    {"02-29-2000", "", packed_date(2000, 2, 29)},
    {"02-29-2080", "", packed_date(2080, 2, 29)},
    {"02-29-2096", "", packed_date(2096, 2, 29)},
    {"01-01-1980", "", packed_date(1980, 1, 1)},
    {"12-31-2099", "", packed_date(2099, 12, 31)},
    {"01-02-1995", "", packed_date(1995, 1, 2)},
    {"02-29-2100", "PAK0017", 0},   // year tested before day
    {"02-29-1999", "PAK0016", 0},
    {"02-30-2000", "PAK0016", 0},
    {"13-01-1990", "PAK0015", 0},
    {"00-40-1979", "PAK0015", 0},   // month tested first
    {"12-31-1979", "PAK0017", 0},
    {"01-01-2100", "PAK0017", 0},
    {"04-31-1990", "PAK0016", 0},
    {"06-31-1990", "PAK0016", 0},
    {"09-31-1990", "PAK0016", 0},
    {"11-31-1990", "PAK0016", 0},
    {"03-31-1990", "", packed_date(1990, 3, 31)},
    {"01-00-1990", "PAK0016", 0},
    {"01-32-1990", "PAK0016", 0},
    {"+1-+2-1990", "", packed_date(1990, 1, 2)},   // signs inside fields
    {" 1- 2-1990", "", packed_date(1990, 1, 2)},   // blanks inside fields
    {"\t1-02-1990", "", packed_date(1990, 1, 2)},
    {"1a-02-1990", "", packed_date(1990, 1, 2)},   // digits up to the first non-digit
    {"-1-02-1990", "PAK0015", 0},                  // a negative month wraps out of range
    {"01--1-1990", "PAK0016", 0},
    {"01-01--990", "PAK0017", 0},
    {"ab-01-1990", "PAK0015", 0},                  // no digits read as 0
    {"01-01-19 0", "PAK0017", 0},                  // "19" then a blank: year 19
    {"1-1-1990", "PAK0014", 0},
    {"01-01-19900", "PAK0014", 0},
    {"01/01/1990", "PAK0014", 0},
    {"", "PAK0014", 0},
};

TEST_F(OptionTest, DateValuesOnTheCommandLine) {
  for (const DateCase& c : DATE_CASES) {
    SCOPED_TRACE(c.value);
    start_case();
    pack::cli::set_date_option(c.value);
    if (c.identifier[0] == '\0') {
      EXPECT_EQ(run_status, RunStatus::done);
      EXPECT_EQ(packer.run.header_date, c.encoded);
      EXPECT_EQ(memory.standard_error(), "");
    } else {
      EXPECT_EQ(run_status, RunStatus::fatal);
      EXPECT_EQ(first_identifier(), c.identifier);
      EXPECT_TRUE(usage_shown());
      EXPECT_EQ(packer.run.header_date, kUnchanged);
    }
  }
}

TEST_F(OptionTest, DateValuesInAListLineGiveStatusTwoWithoutUsage) {
  for (const DateCase& c : DATE_CASES) {
    // Accepted rows are covered by the command line test; here only the manner of refusal differs.
    if (c.identifier[0] == '\0') continue;
    SCOPED_TRACE(c.value);
    start_case();
    const std::string token = std::string("/D:") + c.value;
    // A non-null line_d is what marks the value as coming from a list line. It points into token,
    // which has to live until the call below returns. The token carries the "/D:" prefix, while
    // the function is handed the bare value.
    packer.line.line_d = token.c_str();
    pack::cli::set_date_option(c.value);
    EXPECT_EQ(run_status, RunStatus::item_failed);
    EXPECT_EQ(first_identifier(), c.identifier);
    EXPECT_FALSE(usage_shown());
    EXPECT_EQ(packer.run.header_date, kUnchanged);
  }
}

struct TimeCase {
  const char* value;
  const char* identifier;
  std::uint16_t encoded;
};

// Five characters with a period at offset 2, otherwise PAK0018; hours run from 0 to 23 and minutes
// from 0 to 59. "-1" wraps to 65535 and is refused. Letters read as 0, which passes here but fails
// as a month, since no month is 0.
const TimeCase TIME_CASES[] = {
    {"09.30", "", packed_time(9, 30)},
    {"00.00", "", packed_time(0, 0)},
    {"23.59", "", packed_time(23, 59)},
    {"24.00", "PAK0019", 0},
    {"23.60", "PAK0020", 0},
    {"99.99", "PAK0019", 0},   // hour tested first
    {"9.30", "PAK0018", 0},
    {"09:30", "PAK0018", 0},
    {"09.300", "PAK0018", 0},
    {"+9.+1", "", packed_time(9, 1)},
    {" 9. 1", "", packed_time(9, 1)},
    {"-1.00", "PAK0019", 0},
    {"01.-1", "PAK0020", 0},
    {"xx.yy", "", packed_time(0, 0)},   // two letters read as 0, which is in range
};

TEST_F(OptionTest, TimeValues) {
  for (const TimeCase& c : TIME_CASES) {
    SCOPED_TRACE(c.value);
    start_case();
    pack::cli::set_time_option(c.value);
    if (c.identifier[0] == '\0') {
      EXPECT_EQ(run_status, RunStatus::done);
      EXPECT_EQ(packer.run.header_time, c.encoded);
    } else {
      EXPECT_EQ(run_status, RunStatus::fatal);
      EXPECT_EQ(first_identifier(), c.identifier);
      EXPECT_TRUE(usage_shown());
      EXPECT_EQ(packer.run.header_time, kUnchanged);
    }
  }
}

// The value is a std::string because the two rows at the length limit are built by repeating a
// character.
struct NameCase {
  std::string value;
  const char* identifier;
};

TEST_F(OptionTest, DestinationValues) {
  // From 1 to 259 characters are accepted, so the pair 259 and 260 pins the limit; empty and too
  // long share PAK0012. A colon or a wildcard gives PAK0013, while blanks and a trailing backslash
  // are allowed.
  const NameCase cases[] = {
      {"NEW.EXE", ""},
      {"\\APP\\BIN\\", ""},
      {"A B\\C D.TXT", ""},
      {std::string(259, 'N'), ""},
      {"", "PAK0012"},
      {std::string(260, 'N'), "PAK0012"},
      {"C:\\APP\\", "PAK0013"},
      {"\\APP\\*.EXE", "PAK0013"},
      {"NEW?.EXE", "PAK0013"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.value);
    start_case();
    // start_case does not touch the name, so a known one is set here to show that a refusal leaves
    // it in place.
    std::strcpy(packer.run.header_name, "OLD");
    pack::cli::set_destination_option(c.value.c_str());
    if (c.identifier[0] == '\0') {
      EXPECT_EQ(run_status, RunStatus::done);
      EXPECT_EQ(std::string(packer.run.header_name), c.value);
    } else {
      EXPECT_EQ(run_status, RunStatus::fatal);
      EXPECT_EQ(first_identifier(), c.identifier);
      EXPECT_TRUE(usage_shown());
      EXPECT_STREQ(packer.run.header_name, "OLD");
    }
  }
}

TEST_F(OptionTest, ColonAsDoubleByteTrailByteIsNoColon) {
  // With 81 as a lead byte, the colon after it is the second half of one character. SetUp has
  // already reset the tables under the earlier ranges, so they must be reset again once the ranges
  // change.
  memory.set_dbcs_ranges({{0x81, 0x9F}});
  pack::text::reset_text_tables();
  start_case();
  pack::cli::set_destination_option("\x81:NAME");
  EXPECT_EQ(run_status, RunStatus::done);
  EXPECT_STREQ(packer.run.header_name, "\x81:NAME");
}

TEST_F(OptionTest, ListLineDateAndTimeOfWrongLengthAreSyntaxErrors) {
  // A null token means the line did not give that option. Passed straight to set_date_option,
  // "1-1-1990" gives PAK0014; through apply_line_options the wrong length is a plain syntax error
  // instead.
  const char* tokens[][2] = {
      {"/D:1-1-1990", nullptr},
      {nullptr, "/T:9.30"},
  };
  for (const auto& t : tokens) {
    start_case();
    packer.line.line_d = t[0];
    packer.line.line_t = t[1];
    pack::cli::apply_line_options("A.TXT");
    EXPECT_EQ(run_status, RunStatus::item_failed);
    EXPECT_EQ(memory.standard_error(), "SYS1003: The syntax of the command is incorrect.\r\n");
    EXPECT_EQ(packer.run.header_date, kUnchanged);
    EXPECT_EQ(packer.run.header_time, kUnchanged);
  }
}

// A refused date does not stop the time from being tested, and the messages come in that order.
// The exact comparison also proves that no usage text follows, and "/t:" shows that the letter's
// case does not matter.
TEST_F(OptionTest, ListLineWithBadDateAndBadTimeShowsBoth) {
  start_case();
  packer.line.line_d = "/D:13-01-1990";
  packer.line.line_t = "/t:24.00";
  pack::cli::apply_line_options("A.TXT");
  EXPECT_EQ(run_status, RunStatus::item_failed);
  EXPECT_EQ(memory.standard_error(),
            "PAK0015: The month given in the optional date parameter is illegal.\r\n"
            "PAK0019: The hour given in the optional time parameter is illegal.\r\n");
}

TEST_F(OptionTest, ListLineOptionOfAnotherFormIsASyntaxError) {
  // The colon must come directly after the letter: the first two tokens have none, and in the
  // third an X stands between.
  const char* const h_tokens[] = {"/Hx", "/H", "/HX:NAME"};
  for (const char* token : h_tokens) {
    SCOPED_TRACE(token);
    start_case();
    packer.line.line_h = token;
    pack::cli::apply_line_options("A.TXT");
    EXPECT_EQ(run_status, RunStatus::item_failed);
    EXPECT_EQ(memory.standard_error(), "SYS1003: The syntax of the command is incorrect.\r\n");
  }
}

TEST_F(OptionTest, ListLineValuesReplaceCommandLineValuesForOneLine) {
  // The command line gave /D: and /T:.
  packer.switch_D = 3;
  packer.switch_T = 4;
  start_case();
  // These must follow start_case, which overwrites both words with kUnchanged.
  packer.run.header_date = packed_date(2001, 3, 4);
  packer.run.header_time = packed_time(10, 0);
  packer.line.line_d = "/d:01-02-1995";
  packer.line.line_t = "/T:08.15";
  pack::cli::apply_line_options("A.TXT");
  EXPECT_EQ(run_status, RunStatus::done);
  EXPECT_EQ(packer.run.header_date, packed_date(1995, 1, 2));
  EXPECT_EQ(packer.run.header_time, packed_time(8, 15));
  pack::cli::restore_command_options();
  EXPECT_EQ(packer.run.header_date, packed_date(2001, 3, 4));
  EXPECT_EQ(packer.run.header_time, packed_time(10, 0));
}

// Reads at most count characters from offset first: leading blanks and tabs are skipped, one sign
// is taken, then digits up to the first other character. "12345" from 1 for 3 reads "234"; "-7"
// wraps to 65536 - 7 = 65529; in "+-1" the second sign ends the number before any digit, giving 0.
TEST_F(OptionTest, ReadFieldTable) {
  struct {
    const char* text;
    unsigned first, count;
    std::uint16_t value;
  } cases[] = {
      {"12", 0, 2, 12}, {"+7", 0, 2, 7}, {"-7", 0, 2, 65529}, {"  ", 0, 2, 0},
      {"1x", 0, 2, 1},  {"x1", 0, 2, 0}, {"\t \t9", 0, 4, 9}, {"12345", 1, 3, 234},
      {"+-1", 0, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pack::cli::read_option_field(c.text, c.first, c.count), c.value);
  }
}

}  // namespace
