// Stored names as paths under the target folder, member name matching, and the command
// line of unpack.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "unpack/stored_path.h"
#include "unpack/unpack_options.h"

namespace {

using unpack::PathRefusal;

struct NameCase {
  const char* stored;
  PathRefusal refusal;
  const char* path;  // when refusal is none
};

// stored name                 refusal                        path
const NameCase kNames[] = {
    {"TOOL.EXE",                 PathRefusal::none,             "TOOL.EXE"},
    {"\\APP\\BIN\\TOOL.EXE",     PathRefusal::none,             "APP/BIN/TOOL.EXE"},
    {"C:\\APP\\TOOL.EXE",        PathRefusal::none,             "APP/TOOL.EXE"},
    {"c:TOOL.EXE",               PathRefusal::none,             "TOOL.EXE"},
    {"\\\\\\X.TXT",              PathRefusal::none,             "X.TXT"},
    {"APP/SUB\\F.TXT",           PathRefusal::none,             "APP/SUB/F.TXT"},
    {"A.B.C..D",                 PathRefusal::none,             "A.B.C..D"},
    {"...",                      PathRefusal::none,             "..."},
    {"..X\\Y..",                 PathRefusal::none,             "..X/Y.."},
    {"APP\\C:X",                 PathRefusal::none,             "APP/C:X"},
    {"",                         PathRefusal::empty,            nullptr},
    {"C:",                       PathRefusal::empty,            nullptr},
    {"C:\\",                     PathRefusal::empty,            nullptr},
    {"\\",                       PathRefusal::empty,            nullptr},
    {"..",                       PathRefusal::parent_folder,    nullptr},
    {"..\\EVIL",                 PathRefusal::parent_folder,    nullptr},
    {"\\..\\EVIL",               PathRefusal::parent_folder,    nullptr},
    {"C:..\\EVIL",               PathRefusal::parent_folder,    nullptr},
    {"A\\..\\..\\EVIL",          PathRefusal::parent_folder,    nullptr},
    {"A/../EVIL",                PathRefusal::parent_folder,    nullptr},
    {"A\\..",                    PathRefusal::parent_folder,    nullptr},
    {".",                        PathRefusal::current_folder,   nullptr},
    {"A\\.\\B",                  PathRefusal::current_folder,   nullptr},
    {"A\\\\B",                   PathRefusal::empty_component,  nullptr},
    {"A\\/B",                    PathRefusal::empty_component,  nullptr},
    {"APP\\",                    PathRefusal::folder_only,      nullptr},
};

TEST(StoredPath, NamesBecomePathsOrAreRefused) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.stored);
    std::string path = "unchanged";
    EXPECT_EQ(unpack::stored_name_to_path(c.stored, &path), c.refusal);
    if (c.refusal == PathRefusal::none) {
      EXPECT_EQ(path, c.path);
    } else {
      EXPECT_EQ(path, "");
      EXPECT_STRNE(unpack::describe(c.refusal), "");
    }
  }
}

TEST(StoredPath, MemberNamesMatchWithoutRegardToCase) {
  EXPECT_TRUE(unpack::member_name_matches("TOOL.EXE", "tool.exe"));
  EXPECT_TRUE(unpack::member_name_matches("\\APP\\Tool.Exe", "app/tool.exe"));
  EXPECT_TRUE(unpack::member_name_matches("C:\\APP\\TOOL.EXE", "\\app\\TOOL.exe"));
  EXPECT_FALSE(unpack::member_name_matches("TOOL.EXE", "TOOL.EX"));
  EXPECT_FALSE(unpack::member_name_matches("TOOL.EX", "TOOL.EXE"));
  EXPECT_FALSE(unpack::member_name_matches("\\APP\\TOOL.EXE", "TOOL.EXE"));
  // Only A to Z fold: bytes above 0x7F are compared as they are.
  EXPECT_FALSE(unpack::member_name_matches("\xE4.TXT", "\xC4.TXT"));
}

// In a double-byte code page a lead byte and its trail byte are one character: a trail byte
// 0x5C is no separator and a trail byte letter is not folded. Without lead bytes the same
// names split and fold byte by byte.
TEST(StoredPath, DoubleByteTrailBytesAreNeitherSeparatorsNorFolded) {
  const std::uint8_t shift_jis[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  unpack::set_lead_byte_ranges(shift_jis, sizeof shift_jis);
  std::string path;
  EXPECT_EQ(unpack::stored_name_to_path("DIR\\\x83\\.TXT", &path), unpack::PathRefusal::none);
  EXPECT_EQ(path, "DIR/\x83\\.TXT");
  EXPECT_EQ(unpack::stored_name_to_path("\x83\\", &path), unpack::PathRefusal::none);
  EXPECT_EQ(path, "\x83\\");
  EXPECT_TRUE(unpack::member_name_matches("dir\\\x83\\.txt", "DIR\\\x83\\.TXT"));
  EXPECT_FALSE(unpack::member_name_matches("\x83" "a.TXT", "\x83" "A.TXT"));
  EXPECT_FALSE(unpack::member_name_matches("\x83\\.TXT", "\x83/.TXT"));

  const std::uint8_t none[] = {0, 0};
  unpack::set_lead_byte_ranges(none, sizeof none);
  EXPECT_EQ(unpack::stored_name_to_path("DIR\\\x83\\.TXT", &path), unpack::PathRefusal::none);
  EXPECT_EQ(path, "DIR/\x83/.TXT");
  EXPECT_EQ(unpack::stored_name_to_path("\x83\\", &path), unpack::PathRefusal::folder_only);
  EXPECT_TRUE(unpack::member_name_matches("\x83" "a.TXT", "\x83" "A.TXT"));
}

TEST(StoredPath, PrintableNameHidesControlCharacters) {
  EXPECT_EQ(unpack::printable_name("A\x1b[2JB\x7f.TXT"), "A?[2JB?.TXT");
  EXPECT_EQ(unpack::printable_name("\\APP\\X.TXT"), "\\APP\\X.TXT");
}

bool parse(const std::vector<const char*>& args, unpack::UnpackOptions* options,
           std::string* error) {
  std::vector<const char*> argv = {"unpack"};
  argv.insert(argv.end(), args.begin(), args.end());
  return unpack::parse_unpack_options(static_cast<int>(argv.size()), argv.data(), options,
                                      error);
}

TEST(UnpackOptions, ModesPoliciesTargetAndOperands) {
  unpack::UnpackOptions o;
  std::string error;
  ASSERT_TRUE(parse({"x.pak"}, &o, &error)) << error;
  EXPECT_EQ(o.mode, unpack::UnpackMode::restore);
  EXPECT_EQ(o.overwrite, unpack::OverwritePolicy::refuse);
  EXPECT_EQ(o.target, ".");
  EXPECT_EQ(o.packed_file, "x.pak");
  EXPECT_TRUE(o.members.empty());

  ASSERT_TRUE(parse({"-l", "x.pak", "A.TXT", "b.txt"}, &o, &error)) << error;
  EXPECT_EQ(o.mode, unpack::UnpackMode::list);
  EXPECT_EQ(o.members, (std::vector<std::string>{"A.TXT", "b.txt"}));

  ASSERT_TRUE(parse({"x.pak", "--test"}, &o, &error)) << error;
  EXPECT_EQ(o.mode, unpack::UnpackMode::test);

  ASSERT_TRUE(parse({"-od", "out", "x.pak"}, &o, &error)) << error;
  EXPECT_EQ(o.overwrite, unpack::OverwritePolicy::replace);
  EXPECT_EQ(o.target, "out");

  ASSERT_TRUE(parse({"-nd/tmp/o", "x.pak"}, &o, &error)) << error;
  EXPECT_EQ(o.overwrite, unpack::OverwritePolicy::skip);
  EXPECT_EQ(o.target, "/tmp/o");

  ASSERT_TRUE(parse({"--directory=a b", "--no-overwrite", "x.pak"}, &o, &error)) << error;
  EXPECT_EQ(o.target, "a b");
  ASSERT_TRUE(parse({"--directory", "c", "--overwrite", "--", "-x.pak", "-l"}, &o, &error));
  EXPECT_EQ(o.target, "c");
  EXPECT_EQ(o.packed_file, "-x.pak");
  EXPECT_EQ(o.members, (std::vector<std::string>{"-l"}));
  EXPECT_EQ(o.mode, unpack::UnpackMode::restore);

  ASSERT_TRUE(parse({"--help"}, &o, &error));
  EXPECT_TRUE(o.help);
  ASSERT_TRUE(parse({"-V"}, &o, &error));
  EXPECT_TRUE(o.version);
}

TEST(UnpackOptions, UsageErrors) {
  const std::vector<std::vector<const char*>> bad = {
      {},                        // no packed file
      {"-l"},                    // no packed file
      {"-x", "a.pak"},           // unknown short option
      {"--lists", "a.pak"},      // unknown long option
      {"-lt", "a.pak"},          // two modes
      {"-o", "-n", "a.pak"},     // two policies
      {"a.pak", "-d"},           // -d without value
      {"a.pak", "--directory"},  // --directory without value
      {"-d", "", "a.pak"},       // empty target
      {"--list=yes", "a.pak"},   // a value for a flag
  };
  for (const auto& args : bad) {
    unpack::UnpackOptions o;
    std::string error;
    EXPECT_FALSE(parse(args, &o, &error)) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
