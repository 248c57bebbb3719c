// Stored names (/H:, /C and the current directory) and packed file names (the "@" rule),
// called directly on the packer's state over the in-memory host.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "pack/archive/state/packer_state.h"
#include "pack/archive/source_packing.h"
#include "pack/archive/stored_names.h"
#include "pack/text/messages.h"
#include "pack/text/text_helpers.h"
#include "platform/testing/memory_host.h"

namespace pack::archive {
namespace {

// Runs the naming functions directly on the global packer.run, with an in-memory host in place of
// the real system. The two helpers, compose and derive, first split the paths, which records name
// offsets and lengths in packer.run, and then call the function under test. Results come back in
// the same buffers that held the input, and success or failure is read from pack::run_status.
class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_host(memory.services());
    // Packer state, messages and text tables are all global, so each is reset here and again in
    // TearDown. Otherwise the double-byte ranges or the status of one test would carry over into
    // the next.
    reset_packer_state();
    pack::text::reset_messages();
    pack::text::reset_text_tables();
  }
  void TearDown() override {
    reset_packer_state();
    pack::text::reset_messages();
    pack::text::reset_text_tables();
  }

  // Splits source as the run does and composes its stored name.
  std::string compose(const char* source, const char* header, const char* directory) {
    std::strcpy(path, source);
    // The split has to come first: it records where the name part of the source starts, and
    // composing a stored name needs that to append the name to a path.
    split_path(path, kSourceSide);
    // header_name is both input and output. It starts as the value given with /H: and
    // compose_stored_name replaces it in place, so the helper returns the same field.
    std::strcpy(packer.run.header_name, header);
    std::strcpy(packer.run.current_directory, directory);
    compose_stored_name(path);
    return packer.run.header_name;
  }

  // Both paths are split before the name is derived, each on its own side of packer.run. The
  // destination buffer is edited in place and returned even when the derivation is refused, so
  // callers must check run_status as well.
  std::string derive(const char* destination, const char* source) {
    std::strcpy(path, source);
    split_path(path, kSourceSide);
    std::strcpy(out, destination);
    split_path(out, kDestinationSide);
    derive_packed_name(out, path);
    return out;
  }

  platform::MemoryHost memory;
  char path[kPathBufferSize] = {};
  char out[kPathBufferSize] = {};
};

TEST_F(NamesTest, SplitPathFindsTheNamePart) {
  struct Case { const char* path; unsigned offset; };
  const Case cases[] = {
      {"C:\\DIR\\FILE", 7}, {"C:FILE", 2}, {"FILE", 0}, {"\\FILE", 1}, {"C:\\", 3}, {"", 0},
  };
  for (const Case& c : cases) {
    split_path(c.path, kDestinationSide);
    EXPECT_EQ(packer.run.dest_name_offset, c.offset) << c.path;
    EXPECT_EQ(packer.run.dest_length, std::strlen(c.path)) << c.path;
  }
}

TEST_F(NamesTest, PackedNameFollowsTheAtRule) {
  struct Case { const char* destination; const char* source; const char* expected; };
  // An extension of fewer than three characters is filled up with "_" and then gets "@": none
  // gives __@, C gives C_@, H2 gives H2@. From three characters on, the last one is replaced, so
  // HTML becomes HTM@. A destination that is only a drive, a folder path or *.* takes its name
  // from the source.
  const Case cases[] = {
      {"", "C:\\SRC\\FILE", "FILE.__@"},
      {"", "FILE.", "FILE.__@"},
      {"", "FILE.C", "FILE.C_@"},
      {"", "FILE.H2", "FILE.H2@"},
      {"", "C:\\SRC\\FILE.TXT", "FILE.TX@"},
      {"", "REPORT.HTML", "REPORT.HTM@"},
      {"D:\\OUT\\", "C:\\SRC\\TOOL.EXE", "D:\\OUT\\TOOL.EX@"},
      {"D:\\OUT\\*.*", "C:\\SRC\\TOOL.EXE", "D:\\OUT\\TOOL.EX@"},
      {"D:", "A.B", "D:A.B_@"},
      {"", "C:\\A.B\\NAME", "NAME.__@"},  // the dot of a folder is no extension
  };
  for (const Case& c : cases) {
    EXPECT_EQ(derive(c.destination, c.source), c.expected) << c.source;
    EXPECT_EQ(pack::run_status, pack::RunStatus::done) << c.source;
    // The split stored the length of the destination as given, for example 7 for D:\OUT\. Deriving
    // the name must bring dest_length up to the finished name.
    EXPECT_EQ(packer.run.dest_length, std::strlen(c.expected)) << c.source;
  }
}

TEST_F(NamesTest, PackedNameLongerThan259IsRefused) {
  // 250 + "\" + 8 = 259 characters fit; the suffix would make 260.
  const std::string folder = "D:\\" + std::string(246, 'D') + "\\";
  ASSERT_EQ(folder.size(), 250u);
  // Replacing the last letter of a three-letter extension adds no length, so this is 250 + 8. A
  // name without an extension grows by the four characters .__@ instead.
  EXPECT_EQ(derive(folder.c_str(), "C:\\FILE.TXT").size(), 258u);  // FILE.TX@ fits
  EXPECT_EQ(pack::run_status, pack::RunStatus::done);
  derive(folder.c_str(), "C:\\FILE");  // FILE.__@: 250 + 8 = 258 fits as well
  EXPECT_EQ(pack::run_status, pack::RunStatus::done);
  derive(folder.c_str(), "C:\\FILENAME");  // 250 + 8 + 4 = 262
  // An overlong packed name fails only the current item, while an overlong stored name from the
  // command line is fatal in the tests below.
  EXPECT_EQ(pack::run_status, pack::RunStatus::item_failed);
  EXPECT_NE(memory.standard_error().find("SYS1694"), std::string::npos);
}

TEST_F(NamesTest, StoredNameFromHeaderOptionAndCurrentDirectory) {
  struct Case {
    bool h, c;
    const char* header;
    const char* directory;
    const char* expected;
  };
  // A header ending in a backslash is a path and gets the source's name appended; any other header
  // is used as it is. With /C the current directory goes in front, enclosed in backslashes. In the
  // root directory, where it is empty, a single backslash remains, so NEW.EXE becomes \NEW.EXE.
  // Without /C the directory WORK has no effect.
  const Case cases[] = {
      {true, false, "\\APP\\BIN\\", "", "\\APP\\BIN\\TOOL.EXE"},
      {true, false, "NEW.EXE", "", "NEW.EXE"},
      {true, false, "\\APP\\NEW.EXE", "WORK", "\\APP\\NEW.EXE"},
      {false, true, "", "WORK\\SUB", "\\WORK\\SUB\\TOOL.EXE"},
      {false, true, "", "", "\\TOOL.EXE"},
      {true, true, "NEW.EXE", "WORK", "\\WORK\\NEW.EXE"},
      {true, true, "NEW.EXE", "", "\\NEW.EXE"},
  };
  for (const Case& c : cases) {
    reset_packer_state();
    // Zero stands for a switch that was not given; the cases here only need the two switches to be
    // nonzero when present.
    packer.switch_H = c.h ? 3 : 0;
    packer.switch_C = c.c ? 4 : 0;
    EXPECT_EQ(compose("C:\\SRC\\TOOL.EXE", c.header, c.directory), c.expected) << c.header;
    EXPECT_EQ(pack::run_status, pack::RunStatus::done) << c.header;
  }
}

TEST_F(NamesTest, NeitherOptionLeavesTheHeaderNameAlone) {
  EXPECT_EQ(compose("C:\\SRC\\TOOL.EXE", "", "WORK"), "");
  EXPECT_EQ(pack::run_status, pack::RunStatus::done);
}

TEST_F(NamesTest, RefusedCombinationsOnTheCommandLine) {
  struct Case {
    const char* label;
    bool c;
    bool into_one;
    const char* header;
    const char* directory;
  };
  const std::string long_directory(251, 'W');  // "\" + 251 + "\" + 7 = 260
  // With /C the header may only be a plain file name, because the current directory already
  // supplies the path. A single file name is also refused when several sources go into one given
  // destination, as every member would get the same stored name.
  const Case cases[] = {
      {"path with /C", true, false, "\\APP\\", ""},
      {"path and file with /C", true, false, "\\APP\\NEW.EXE", ""},
      {"one name for several members", false, true, "NEW.EXE", ""},
      {"/C name too long", true, false, "NEW.EXE", long_directory.c_str()},
  };
  for (const Case& c : cases) {
    reset_packer_state();
    pack::text::reset_messages();
    // Without clearing the console, the text printed by an earlier case would satisfy the searches
    // for SYS1003 and the usage line below.
    memory.clear_console();
    packer.switch_H = 2;
    packer.switch_C = c.c ? 3 : 0;
    packer.multi_source = c.into_one;
    packer.destination_given = c.into_one;
    compose("C:\\SRC\\TOOL.EXE", c.header, c.directory);
    EXPECT_EQ(pack::run_status, pack::RunStatus::fatal) << c.label;
    EXPECT_NE(memory.standard_error().find("SYS1003"), std::string::npos) << c.label;
    EXPECT_NE(memory.standard_error().find("PACK [d:][path]source_filename"), std::string::npos)
        << c.label << ": usage text";
  }
}

TEST_F(NamesTest, AppendingTheFileNameToALongPathIsRefused) {
  packer.switch_H = 2;
  const std::string header = "\\" + std::string(250, 'P') + "\\";  // 252 + 8 = 260 > 259
  compose("C:\\SRC\\TOOL.EXE", header.c_str(), "");
  EXPECT_EQ(pack::run_status, pack::RunStatus::fatal);
}

TEST_F(NamesTest, ListLineCombinationsAreListErrors) {
  struct Case {
    const char* label;
    bool switch_c, line_c, line_h;
    const char* header;
    RunStatus status;
  };
  // What counts is where the options came from. As soon as one of the two conflicting options
  // stands on the list line, only that item fails. If both come from the command line, the
  // conflict would hit every line, so the run ends as fatal even with a list.
  const Case cases[] = {
      {"line /H: path, command /C", true, false, true, "\\APP\\", RunStatus::item_failed},
      {"command /H: path, command /C", true, false, false, "\\APP\\", RunStatus::fatal},
      {"command /H: path, line /C", false, true, false, "\\APP\\", RunStatus::item_failed},
      {"line /H: path and file, line /C", false, true, true, "\\APP\\X.EXE",
       RunStatus::item_failed},
  };
  for (const Case& c : cases) {
    reset_packer_state();
    pack::text::reset_messages();
    packer.switch_L = 3;
    packer.switch_H = c.line_h ? 0 : 4;
    packer.switch_C = c.switch_c ? 5 : 0;
    // The stored name under test comes from the header column through compose; this pointer only
    // marks /H: as given on the list line.
    packer.line.line_h = c.line_h ? "/H:x" : nullptr;
    packer.line.line_c = c.line_c ? "/C" : nullptr;
    compose("C:\\SRC\\TOOL.EXE", c.header, "WORK");
    EXPECT_EQ(pack::run_status, c.status) << c.label;
  }
}

// With a lead byte 0x81, "\x81\\" is one character whose trail byte is a backslash: it is
// neither a separator nor the end of a path.
TEST_F(NamesTest, DoubleByteTrailBackslashIsNoSeparator) {
  memory.set_dbcs_ranges({{0x81, 0x9F}});
  // The tables must be reset after the ranges change, so that the calls below work with the new
  // lead bytes.
  pack::text::reset_text_tables();
  split_path("C:\\DIR\\\x81\\NAME.TXT", kSourceSide);
  // The pair 0x81 and backslash takes up indexes 7 and 8 and belongs to the name. Read as a
  // separator, it would move the offset to 9.
  EXPECT_EQ(packer.run.source_name_offset, 7);

  EXPECT_EQ(derive("", "C:\\DIR\\\x81\\.TXT"), "\x81\\.TX@");
  // A double-byte last character of a long extension is replaced whole.
  EXPECT_EQ(derive("", "C:\\A.B\x81\\"), "A.B@");
  // Here the extension is one character but two bytes. It counts as two, like H2, so "@" is added
  // without a "_" and the character stays whole.
  EXPECT_EQ(derive("", "C:\\A.\x81\\"), "A.\x81\\@");

  reset_packer_state();
  packer.switch_H = 2;
  // "\x81\\" at the end is a file name, not a path: the header is used unchanged.
  EXPECT_EQ(compose("C:\\SRC\\TOOL.EXE", "\\APP\\N\x81\\", ""), "\\APP\\N\x81\\");
  EXPECT_EQ(pack::run_status, pack::RunStatus::done);
}

}  // namespace
}  // namespace pack::archive
