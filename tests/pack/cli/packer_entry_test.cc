// The entry on the in-memory host: what a real console cannot show, namely the interrupt
// handler put back on every path, the keyboard interrupt in the middle of a run, a failed
// io_block, list files that cannot be read, and that every block goes back to the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/cli/packer_entry.h"
#include "platform/testing/memory_host.h"

namespace {

// googletest builds a new fixture object for each test, so files, armed faults and console text on
// the host do not carry over from one test to the next. Within a test they do, across every call
// of run.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_host(memory.services()); }

  // Takes the arguments by value because argv needs writable strings that live until pack_main
  // returns. PACK goes in front as the program name before any pointer is collected, since an
  // insert can move the strings.
  int run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "PACK");
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    return pack::cli::pack_main(static_cast<int>(argv.size()), argv.data());
  }

  platform::MemoryHost memory;
};

const char* const kSyntax = "SYS1003: The syntax of the command is incorrect.\r\n";

TEST_F(EntryTest, HandlerRestoredOnEveryPath) {
  struct {
    const char* label;
    std::vector<std::string> arguments;
    int status;
  } cases[] = {
      {"too few arguments", {}, 4},
      {"syntax error", {"A.TXT", "/X"}, 4},
      {"bad value", {"A.TXT", "/T:24.00"}, 4},
      {"missing source", {"NONE.TXT"}, 1},
      {"packed", {"A.TXT"}, 0},
  };
  // All cases share one host, so the handler and the counts are checked after each run, which ties
  // a leftover to the label of its case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    memory.put_file("C:\\A.TXT", "alpha");
    EXPECT_EQ(run(c.arguments), c.status);
    EXPECT_EQ(memory.interrupt_handler(), nullptr);
    EXPECT_EQ(memory.live_allocation_count(), 0u);
    EXPECT_EQ(memory.open_file_count(), 0u);
  }
}

TEST_F(EntryTest, IoBlockThatCannotBeAllocated) {
  memory.put_file("C:\\A.TXT", "alpha");
  memory.fail_allocation(1);
  EXPECT_EQ(run({"A.TXT"}), 4);
  // Shows that the armed failure was really hit, so that status 4 cannot come from some other
  // error.
  EXPECT_TRUE(memory.fault_fired());
  EXPECT_EQ(memory.standard_error(),
            "SYS0008: There is not enough storage available to\r\n"
            "process this command. All available storage is in use.\r\n");
  EXPECT_EQ(memory.standard_output(), "");
  EXPECT_FALSE(memory.file_exists("C:\\A.TX@"));
  EXPECT_EQ(memory.interrupt_handler(), nullptr);
  EXPECT_EQ(memory.live_allocation_count(), 0u);
}

TEST_F(EntryTest, InterruptStopsAfterTheFileInProgressWithoutCountLine) {
  memory.put_file("C:\\SRC\\A.TXT", "one");
  memory.put_file("C:\\SRC\\B.TXT", "two");
  memory.put_file("C:\\SRC\\C.TXT", "three");
  // The interrupt arrives during the first read of the run, with the other sources still waiting.
  memory.on_read(1, [this] { memory.deliver_interrupt(); });
  EXPECT_EQ(run({"C:\\SRC\\*.TXT", "C:\\ALL.PAK"}), 3);
  const std::string out = memory.standard_output();
  EXPECT_NE(out.find("^C\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("file(s) packed."), std::string::npos) << out;
  EXPECT_EQ(memory.interrupt_handler(), nullptr);
  EXPECT_EQ(memory.live_allocation_count(), 0u);
}

TEST_F(EntryTest, InterruptWhileTheListIsReadPacksNoLine) {
  memory.put_file("C:\\A.TXT", "one");
  // B.TXT is not on the host, so the empty standard error below also shows that the run did not
  // get as far as its line.
  memory.put_file("C:\\LIST.TXT", "A.TXT\r\nB.TXT /Q\r\nA.TXT\r\n");
  memory.on_read(1, [this] { memory.deliver_interrupt(); });  // the read of the list
  EXPECT_EQ(run({"LIST.TXT", "OUT.PAK", "/L"}), 3);
  EXPECT_EQ(memory.standard_output(), "LIST.TXT\r\n^C\r\n");
  EXPECT_EQ(memory.standard_error(), "");
  EXPECT_FALSE(memory.file_exists("C:\\OUT.PAK"));
}

TEST_F(EntryTest, ListThatCannotBeReadEndsTheRun) {
  memory.put_file("C:\\A.TXT", "one");
  memory.put_file("C:\\LIST.TXT", "A.TXT\r\n");
  memory.fail_read(1, platform::kCannotRead);
  EXPECT_EQ(run({"LIST.TXT", "OUT.PAK", "/L"}), 4);
  EXPECT_EQ(memory.standard_error(), "SYS0030: The system cannot read from the specified device.\r\n");
  // Unlike an interrupted run, a failed read of the list still ends with the count line, here with
  // 0 files.
  EXPECT_EQ(memory.standard_output(), "LIST.TXT\r\n       0 file(s) packed.\r\n");
  EXPECT_FALSE(memory.file_exists("C:\\OUT.PAK"));
  EXPECT_EQ(memory.live_allocation_count(), 0u);
}

// Each filler line is 63 bytes (a semicolon, 60 letters, CR LF), so the loop stops after 3175
// lines at 200025 bytes. The only name comes last and without a line end: it is packed only if the
// list is read to its final byte, and the exact output shows that the filler lines print nothing.
TEST_F(EntryTest, LargeListIsReadWholeAndFreed) {
  memory.put_file("C:\\A.TXT", "one");
  std::string list;
  while (list.size() < 200000) list += ";" + std::string(60, 'c') + "\r\n";
  list += "A.TXT";
  memory.put_file("C:\\LIST.TXT", list);
  EXPECT_EQ(run({"LIST.TXT", "OUT.PAK", "/L"}), 0);
  EXPECT_EQ(memory.standard_output(), "LIST.TXT\r\n+ A.TXT\r\n       1 file(s) packed.\r\n");
  EXPECT_EQ(memory.live_allocation_count(), 0u);
}

// A good run between two rejected ones shows that neither the repeated switch nor the error text
// of an earlier call affects the next.
TEST_F(EntryTest, RunsRepeatInOneProcess) {
  memory.put_file("C:\\A.TXT", "alpha");
  EXPECT_EQ(run({"A.TXT", "/C", "/C"}), 4);
  memory.clear_console();
  EXPECT_EQ(run({"A.TXT"}), 0);
  EXPECT_EQ(memory.standard_error(), "");
  EXPECT_EQ(memory.standard_output(), "A.TXT\r\n       1 file(s) packed.\r\n");
  memory.clear_console();
  EXPECT_EQ(run({"A.TXT", "/X"}), 4);
  // A result of 0 from rfind at position 0 means that the text starts with kSyntax; more may
  // follow it.
  EXPECT_EQ(memory.standard_error().rfind(kSyntax, 0), 0u);
}

TEST_F(EntryTest, AddAndRemoveNeverShowTheCount) {
  memory.put_file("C:\\A.TXT", "alpha");
  memory.put_file("C:\\B.TXT", "bravo");
  ASSERT_EQ(run({"A.TXT", "OUT.PAK"}), 0);
  // The plain run that makes OUT.PAK may print a count line itself, so the console is cleared
  // before each run that is searched for one.
  memory.clear_console();
  run({"B.TXT", "OUT.PAK", "/A"});
  EXPECT_EQ(memory.standard_output().find("file(s) packed."), std::string::npos);
  memory.clear_console();
  run({"A.TXT", "OUT.PAK", "/R"});
  EXPECT_EQ(memory.standard_output().find("file(s) packed."), std::string::npos);
}

}  // namespace
