// Messages as the user sees them: identifiers, CR LF line ends, the stream each message goes
// to, the usage text in full, and the run status rules, on the in-memory host's console.
#include <gtest/gtest.h>

#include <string>

#include "pack/text/messages.h"
#include "platform/testing/memory_host.h"
#include "tests/pack/text/memory_host_fixture.h"
#include "tests/support/pack_texts_fixture.h"

namespace {

using pack::run_status;
using pack::RunStatus;

// Binds the reset function, since TEST_F needs a plain class name. TearDown runs while the memory
// host member still exists, so the message buffers are cleared before their host goes away.
class MessageTest : public pack::text::testing::OnMemoryHost<pack::text::reset_messages> {};

// Both streams are compared for each row, so an empty string asserts that nothing was written
// there.
struct DisplayCase {
  const char* label;
  std::uint16_t number;
  RunStatus status;
  const char* insert;  // nullptr: no insert
  const char* out;
  const char* err;
};

// The expected texts show the numbering: 1003 appears as SYS1003, while 10005 loses its 10000 and
// appears as PAK0005. The count line goes to standard output with status done and with item_failed
// alike, so the stream depends on the message and not on the status passed.
const DisplayCase DISPLAY_CASES[] = {
    {"syntax error", 1003, RunStatus::fatal, nullptr, "",
     "SYS1003: The syntax of the command is incorrect.\r\n"},
    {"count line", 10001, RunStatus::done, "       3", "       3 file(s) packed.\r\n", ""},
    {"missing file", 2, RunStatus::source_not_found, nullptr, "",
     "SYS0002: The system cannot find the file specified.\r\n"},
    {"host text of two lines", 8, RunStatus::fatal, nullptr, "",
     "SYS0008: There is not enough storage available to\r\n"
     "process this command. All available storage is in use.\r\n"},
    {"information without identifier", 10009, RunStatus::fatal, nullptr, "",
     "Due to data corruption, the destination file has been deleted.\r\n"},
    {"packer message 5 indented", 10005, RunStatus::fatal, nullptr, "",
     "PAK0005: The destination file must be packed before a file can be\r\n"
     "         removed or added.\r\n"},
    {"packer message 12", 10012, RunStatus::item_failed, nullptr, "",
     "PAK0012: The length of the optional destination path or file name is illegal.\r\n"},
    {"too large for the format", 10021, RunStatus::item_failed, nullptr, "",
     "PAK0021: The file is too large: a packed file and each file in it must be\r\n"
     "         smaller than 4 GB.\r\n"},
    {"no full stop", 23, RunStatus::item_failed, nullptr, "",
     "SYS0023: Data error (cyclic redundancy check)\r\n"},
    {"insert kept as it stands", 10001, RunStatus::item_failed, "123456789",
     "123456789 file(s) packed.\r\n", ""},
};

TEST_F(MessageTest, DisplayFormsByteForByte) {
  for (const DisplayCase& c : DISPLAY_CASES) {
    SCOPED_TRACE(c.label);
    memory.clear_console();
    // The status is a global that outlives each call. Starting from done means that a row
    // expecting another status can pass only if this call set it.
    run_status = RunStatus::done;
    const std::uint16_t result =
        pack::text::show_message(c.number, c.status, c.insert != nullptr ? 1 : 0, c.insert);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(run_status, c.status);
    EXPECT_EQ(memory.standard_output(), c.out);
    EXPECT_EQ(memory.standard_error(), c.err);
  }
}

TEST_F(MessageTest, UsageTextInFullOnFirstDisplayAndAgain) {
  const std::string usage = kurv::testing::kUsage;
  std::size_t lines = 0;
  // The search resumes two characters on, past the CR LF just found, so each line end counts once.
  for (std::size_t at = usage.find("\r\n"); at != std::string::npos;
       at = usage.find("\r\n", at + 2)) {
    ++lines;
  }
  ASSERT_EQ(lines, 18u);
  ASSERT_GT(usage.size(), 3u * 256u);  // needs several enlargements of the buffer
  pack::text::show_usage();
  EXPECT_EQ(run_status, RunStatus::fatal);
  EXPECT_EQ(memory.standard_error(), usage);
  EXPECT_EQ(memory.standard_output(), "");

  // The buffer keeps its grown size: a second display needs no further allocation.
  const std::uint32_t allocations = memory.calls(platform::MemoryOp::allocate);
  // Emptied so that the comparison below sees the second display alone; the allocation count was
  // taken before it.
  memory.clear_console();
  pack::text::show_usage();
  EXPECT_EQ(memory.standard_error(), usage);
  EXPECT_EQ(memory.calls(platform::MemoryOp::allocate), allocations);
}

TEST_F(MessageTest, FixedBufferWhenTheFirstAllocationFails) {
  // Failing the very first allocation leaves the service with its fixed buffer. The usage text is
  // then dropped whole rather than cut short, yet the status is still set.
  memory.fail_allocation(1);
  pack::text::show_usage();  // does not fit 256 bytes and cannot grow
  EXPECT_EQ(run_status, RunStatus::fatal);
  EXPECT_EQ(memory.standard_error(), "");
  pack::text::show_message(1003, RunStatus::item_failed);  // short messages still appear
  EXPECT_EQ(memory.standard_error(), "SYS1003: The syntax of the command is incorrect.\r\n");
  // A later message replaces fatal with the milder item_failed: the status is that of the last
  // message, not the worst so far.
  EXPECT_EQ(run_status, RunStatus::item_failed);
}

TEST_F(MessageTest, FailedEnlargementShowsNothingAndReportsTheFailure) {
  // The first allocation, for the starting buffer, succeeds and the second, for its enlargement,
  // fails. The caller gets the error code and no partial text, and the status is set all the same.
  memory.fail_allocation(2);
  EXPECT_EQ(pack::text::show_message(10002, RunStatus::fatal), platform::kNotEnoughMemory);
  EXPECT_EQ(memory.standard_error(), "");
  EXPECT_EQ(run_status, RunStatus::fatal);
  // After the failed enlargement a reset must still leave no live allocation. TearDown resets once
  // more, so resetting twice in a row has to work.
  pack::text::reset_messages();
  EXPECT_EQ(memory.live_allocation_count(), 0u);
}

// When a text cannot be found, the failure itself is displayed, naming the number and the message
// file. The result is nonzero, but the status is still the one the caller passed.
TEST_F(MessageTest, UnknownHostCodeShowsTheServiceFailureAndSetsStatus) {
  const std::uint16_t result = pack::text::show_message(9999, RunStatus::item_failed);
  EXPECT_NE(result, 0);
  EXPECT_EQ(run_status, RunStatus::item_failed);
  const std::string err = memory.standard_error();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(err.rfind("SYS0317: ", 0), 0u) << err;
  EXPECT_NE(err.find("9999"), std::string::npos) << err;
  EXPECT_NE(err.find("qel001.msg"), std::string::npos) << err;
  EXPECT_EQ(err.substr(err.size() - 2), "\r\n");
  EXPECT_EQ(memory.standard_output(), "");
}

// Numbers above 10000 belong to the packer, so the failure names pack.msg here, where 9999 named
// the host's message file.
TEST_F(MessageTest, UnknownPackerNumberAlsoFailsVisibly) {
  pack::text::show_message(10050, RunStatus::fatal);
  EXPECT_EQ(run_status, RunStatus::fatal);
  EXPECT_NE(memory.standard_error().find("pack.msg"), std::string::npos);
}

TEST_F(MessageTest, InterruptEchoesAndIsNeverOverwritten) {
  memory.services().process->install_interrupt_handler(pack::text::on_interrupt, nullptr);
  memory.deliver_interrupt();
  EXPECT_EQ(memory.standard_output(), "^C\r\n");
  EXPECT_EQ(run_status, RunStatus::interrupted);
  // Messages after an interrupt are still displayed, but neither a fatal one nor a done one may
  // replace the interrupted status.
  pack::text::show_message(1003, RunStatus::fatal);
  pack::text::show_message(10001, RunStatus::done, 1, "       0");
  EXPECT_EQ(run_status, RunStatus::interrupted);
  EXPECT_EQ(memory.standard_error(), "SYS1003: The syntax of the command is incorrect.\r\n");
  memory.services().process->install_interrupt_handler(nullptr, nullptr);
}

TEST_F(MessageTest, ListErrorNamesFileAndLineAndLeavesStatus) {
  run_status = RunStatus::done;
  // The status is preset to done and checked after this call, because a list error only says where
  // the trouble is and must leave the status alone. The console is not cleared between the two
  // calls, so their lines are compared together.
  pack::text::show_list_error(10003, "C:\\LISTS\\FILES.LST", 1);
  EXPECT_EQ(run_status, RunStatus::done);
  pack::text::show_list_error(10003, "L", 12);
  EXPECT_EQ(memory.standard_error(),
            "+ Error in list file C:\\LISTS\\FILES.LST on line 1:\r\n"
            "+ Error in list file L on line 12:\r\n");
  EXPECT_EQ(memory.standard_output(), "");
}

TEST_F(MessageTest, ConsoleTextIsOneWriteToStandardOutput) {
  // The count is compared with its value before the call, so console calls made earlier do not
  // matter.
  const std::uint32_t before = memory.calls(platform::MemoryOp::console);
  pack::text::write_console_text("C:\\SRC\\A.TXT\r\n");
  EXPECT_EQ(memory.calls(platform::MemoryOp::console), before + 1);
  EXPECT_EQ(memory.standard_output(), "C:\\SRC\\A.TXT\r\n");
  EXPECT_EQ(memory.standard_error(), "");
}

// Names reach the console in echoes and as inserts: on a terminal their control
// characters are shown as "?", into a pipe or a file the bytes go as they are; each stream
// by itself.
TEST_F(MessageTest, NamesOnATerminalShowNoControlCharacters) {
  // A hex escape runs on over any hex digits after it; here "]" and "." end the two escapes. The
  // name thus holds the control characters 1B and 07, each shown as one "?" on a terminal.
  const char* const name = "C:\\\x1b]0;X\x07.TXT";
  struct Case {
    bool out_terminal;
    bool err_terminal;
    const char* out;
    const char* err;
  };
  // The rows turn on one terminal at a time, so filtering one stream by the other's setting would
  // show up. Name echoes go to standard output and list errors to standard error.
  const Case cases[] = {
      {false, false, "C:\\\x1b]0;X\x07.TXT\r\n+ C:\\\x1b]0;X\x07.TXT\r\n",
       "+ Error in list file C:\\\x1b]0;X\x07.TXT on line 7:\r\n"},
      {true, false, "C:\\?]0;X?.TXT\r\n+ C:\\?]0;X?.TXT\r\n",
       "+ Error in list file C:\\\x1b]0;X\x07.TXT on line 7:\r\n"},
      {false, true, "C:\\\x1b]0;X\x07.TXT\r\n+ C:\\\x1b]0;X\x07.TXT\r\n",
       "+ Error in list file C:\\?]0;X?.TXT on line 7:\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("terminal: output ") + (c.out_terminal ? "yes" : "no") +
                 ", error " + (c.err_terminal ? "yes" : "no"));
    memory.clear_console();
    // Both settings are given for every row, so none carries over from the row before.
    memory.set_terminal(platform::Stream::standard_output, c.out_terminal);
    memory.set_terminal(platform::Stream::standard_error, c.err_terminal);
    pack::text::echo_name("", name);
    pack::text::echo_name("+ ", name);
    pack::text::show_list_error(10003, name, 7);
    EXPECT_EQ(memory.standard_output(), c.out);
    EXPECT_EQ(memory.standard_error(), c.err);
  }
}

}  // namespace
