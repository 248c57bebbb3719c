// Stored names as paths under the target folder, member name matching, and the command
// line of unpack.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/restore/restore_service.h"
#include "unpack/stored_path.h"
#include "unpack/unpack_options.h"

namespace {

using unpack::PathRefusal;

// One row of the table below. The refusal decides which checks run: a row with none has its path
// compared, while a refused row leaves path null, so a new accepted row must give a path.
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

// Each stored name goes through one call that either yields a relative path or gives the reason
// for refusing. C:\APP\TOOL.EXE loses its drive and leading separator and becomes APP/TOOL.EXE. A
// parent folder component is refused wherever it stands, not resolved: A\.. is refused although it
// would not leave the target.
TEST(StoredPath, NamesBecomePathsOrAreRefused) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.stored);
    // Filled beforehand so that the check for an empty string in the refused branch proves that
    // the call clears its output, rather than just leaving it alone.
    std::string path = "unchanged";
    EXPECT_EQ(unpack::stored_name_to_path(c.stored, &path), c.refusal);
    if (c.refusal == PathRefusal::none) {
      // Reached only for accepted rows. Comparing a std::string with the null path of a refused
      // row would be undefined behaviour.
      EXPECT_EQ(path, c.path);
    } else {
      EXPECT_EQ(path, "");
      EXPECT_STRNE(unpack::describe(c.refusal), "");
    }
  }
}

// Both names are compared as whole paths after the drive and leading separators are dropped, with
// slash and backslash equal. C:\APP\TOOL.EXE therefore matches \app\TOOL.exe.
TEST(StoredPath, MemberNamesMatchWithoutRegardToCase) {
  EXPECT_TRUE(unpack::member_name_matches("TOOL.EXE", "tool.exe"));
  EXPECT_TRUE(unpack::member_name_matches("\\APP\\Tool.Exe", "app/tool.exe"));
  EXPECT_TRUE(unpack::member_name_matches("C:\\APP\\TOOL.EXE", "\\app\\TOOL.exe"));
  // A name that is only the beginning of the other does not match, whichever side is the shorter.
  EXPECT_FALSE(unpack::member_name_matches("TOOL.EXE", "TOOL.EX"));
  EXPECT_FALSE(unpack::member_name_matches("TOOL.EX", "TOOL.EXE"));
  // The folder counts: a bare file name does not select a member stored under APP.
  EXPECT_FALSE(unpack::member_name_matches("\\APP\\TOOL.EXE", "TOOL.EXE"));
  // Only A to Z fold: bytes above 0x7F are compared as they are.
  EXPECT_FALSE(unpack::member_name_matches("\xE4.TXT", "\xC4.TXT"));
}

// In a double-byte code page a lead byte and its trail byte are one character: a trail byte
// 0x5C is no separator and a trail byte letter is not folded. Without lead bytes the same
// names split and fold byte by byte.
TEST(StoredPath, DoubleByteTrailBytesAreNeitherSeparatorsNorFolded) {
  // Pairs of first and last lead byte, closed by a pair of zeros. 0x83 lies in the first range,
  // 0x81 to 0x9F, so in the names below it takes the byte after it as its trail byte.
  const std::uint8_t shift_jis[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  // The table outlives this call and steers both stored_name_to_path and member_name_matches,
  // which take no code page argument of their own.
  unpack::set_lead_byte_ranges(shift_jis, sizeof shift_jis);
  std::string path;
  // The bytes after DIR are 5C 83 5C. The first 5C stands alone and separates; the second belongs
  // to 83 and stays in the file name.
  EXPECT_EQ(unpack::stored_name_to_path("DIR\\\x83\\.TXT", &path), unpack::PathRefusal::none);
  EXPECT_EQ(path, "DIR/\x83\\.TXT");
  // The closing 5C is a trail byte here, so the name is one character and does not end in a
  // separator. The same name is refused as folder_only once the table is empty.
  EXPECT_EQ(unpack::stored_name_to_path("\x83\\", &path), unpack::PathRefusal::none);
  EXPECT_EQ(path, "\x83\\");
  EXPECT_TRUE(unpack::member_name_matches("dir\\\x83\\.txt", "DIR\\\x83\\.TXT"));
  // The literal is split after \x83 because the letter a is a hex digit and would otherwise be
  // read as part of the escape. As trail bytes, a and A are different characters.
  EXPECT_FALSE(unpack::member_name_matches("\x83" "a.TXT", "\x83" "A.TXT"));
  EXPECT_FALSE(unpack::member_name_matches("\x83\\.TXT", "\x83/.TXT"));

  // Just the closing pair: there are no lead bytes, and every byte is a character of its own.
  const std::uint8_t none[] = {0, 0};
  // Besides setting up the second half, this leaves the table empty for tests that run later in
  // the same process. The checks above are EXPECTs, so a failure there does not skip it.
  unpack::set_lead_byte_ranges(none, sizeof none);
  EXPECT_EQ(unpack::stored_name_to_path("DIR\\\x83\\.TXT", &path), unpack::PathRefusal::none);
  EXPECT_EQ(path, "DIR/\x83/.TXT");
  EXPECT_EQ(unpack::stored_name_to_path("\x83\\", &path), unpack::PathRefusal::folder_only);
  EXPECT_TRUE(unpack::member_name_matches("\x83" "a.TXT", "\x83" "A.TXT"));
}

TEST(StoredPath, PrintableNameHidesControlCharacters) {
  // Only the bytes 1B and 7F are replaced. The rest of the escape sequence, [2J, is ordinary text
  // and stays.
  EXPECT_EQ(unpack::printable_name("A\x1b[2JB\x7f.TXT"), "A?[2JB?.TXT");
  // The name is shown as stored: backslashes and the leading separator are kept, unlike in the
  // path made from it.
  EXPECT_EQ(unpack::printable_name("\\APP\\X.TXT"), "\\APP\\X.TXT");
}

// The C1 controls of the code page, one "?" per character: in UTF-8 the pairs C2 80 to
// C2 9F (and bytes 80 to 9F outside a character); in a single-byte code page the bytes it
// has as controls; a double-byte character stays whole unless its trail byte is a control.
TEST(StoredPath, PrintableNameHidesTheControlsOfTheCodePage) {
  // The three pages start from the same cautious page and differ in one point each: utf8 reads
  // sequences, latin keeps 80 to 9F as controls, dos clears those 32 flags.
  platform::NameCodePage utf8 = platform::cautious_name_code_page();
  utf8.utf8 = true;
  platform::NameCodePage latin = platform::cautious_name_code_page();  // 80..9F are C1
  platform::NameCodePage dos = platform::cautious_name_code_page();
  for (unsigned b = 0x80; b < 0xA0; ++b) dos.control[b] = false;     // 80..9F are letters
  const std::uint8_t shift_jis[] = {0x81, 0x9F, 0xE0, 0xFC, 0, 0};
  const std::uint8_t none[] = {0, 0};
  struct Case {
    const char* label;
    const platform::NameCodePage* page;
    // Chooses the lead byte table separately from the page, so the Shift-JIS rows can use the
    // latin page, where 9B is a control, and show that a trail byte 9B is still kept.
    bool double_byte;
    const char* name;
    const char* shown;
  };
  // In "UTF-8 broken lead" the sequence E2 9B lacks its third byte, so 9B counts as a lone control
  // while E2 stays. C0 cannot start a valid sequence, so the 9B after it is treated the same way.
  // In the last row the trail byte 1B is a control, and both bytes of the pair become question
  // marks.
  const Case cases[] = {
      {"UTF-8 CSI", &utf8, false, "A\xC2\x9B" "2J.TXT", "A?2J.TXT"},
      {"UTF-8 OSC", &utf8, false, "\xC2\x9D" "0;x\x07", "?0;x?"},
      {"UTF-8 letters", &utf8, false, "CAF\xC3\x89 \xE2\x82\xAC.TXT", "CAF\xC3\x89 \xE2\x82\xAC.TXT"},
      {"UTF-8 lone 9B", &utf8, false, "A\x9B" "B", "A?B"},
      {"UTF-8 broken lead", &utf8, false, "\xE2\x9B", "\xE2?"},
      {"UTF-8 overlong", &utf8, false, "\xC0\x9B", "\xC0?"},
      {"latin C1", &latin, false, "A\x9B" "1m\x85\xA0\xE9", "A?1m?\xA0\xE9"},
      {"DOS letters", &dos, false, "\x9B\x81.TXT", "\x9B\x81.TXT"},
      {"Shift-JIS pair", &latin, true, "\x83\x9B\x81\x5C", "\x83\x9B\x81\x5C"},
      {"Shift-JIS control trail", &latin, true, "\x83\x1B[2J", "??[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Page and table are both set for every case, so that no case inherits what the one before it
    // left behind.
    unpack::set_name_code_page(*c.page);
    if (c.double_byte) {
      unpack::set_lead_byte_ranges(shift_jis, sizeof shift_jis);
    } else {
      unpack::set_lead_byte_ranges(none, sizeof none);
    }
    EXPECT_EQ(unpack::printable_name(c.name), c.shown);
  }
  // Both settings outlive the test; they are put back to no lead bytes and the cautious page so
  // that the order of tests does not matter.
  unpack::set_lead_byte_ranges(none, sizeof none);
  unpack::set_name_code_page(platform::cautious_name_code_page());
}

// Puts a program name in front, as main would receive it, and counts it in argc. No null pointer
// follows the last argument, so the parser has to stop by the count.
bool parse(const std::vector<const char*>& args, unpack::UnpackOptions* options,
           std::string* error) {
  std::vector<const char*> argv = {"unpack"};
  argv.insert(argv.end(), args.begin(), args.end());
  return unpack::parse_unpack_options(static_cast<int>(argv.size()), argv.data(), options,
                                      error);
}

// One options object serves all the calls, so the later checks also show that each parse starts
// from the defaults: members holds only -l after the "--" case, although an earlier call had put
// two names in it.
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

  // Options are also accepted after the packed file.
  ASSERT_TRUE(parse({"x.pak", "--test"}, &o, &error)) << error;
  EXPECT_EQ(o.mode, unpack::UnpackMode::test);

  // Short options can share one dash. The one that takes a value ends the group: d finds nothing
  // after itself and takes the next argument, out.
  ASSERT_TRUE(parse({"-od", "out", "x.pak"}, &o, &error)) << error;
  EXPECT_EQ(o.overwrite, unpack::OverwritePolicy::replace);
  EXPECT_EQ(o.target, "out");

  // Here the rest of the group, /tmp/o, is the value of d.
  ASSERT_TRUE(parse({"-nd/tmp/o", "x.pak"}, &o, &error)) << error;
  EXPECT_EQ(o.overwrite, unpack::OverwritePolicy::skip);
  EXPECT_EQ(o.target, "/tmp/o");

  ASSERT_TRUE(parse({"--directory=a b", "--no-overwrite", "x.pak"}, &o, &error)) << error;
  EXPECT_EQ(o.target, "a b");
  // After "--" nothing is an option any more: -x.pak is the packed file, -l is a member name, and
  // the mode stays restore.
  ASSERT_TRUE(parse({"--directory", "c", "--overwrite", "--", "-x.pak", "-l"}, &o, &error));
  EXPECT_EQ(o.target, "c");
  EXPECT_EQ(o.packed_file, "-x.pak");
  EXPECT_EQ(o.members, (std::vector<std::string>{"-l"}));
  EXPECT_EQ(o.mode, unpack::UnpackMode::restore);

  ASSERT_TRUE(parse({"-c", "x.pak", "--force"}, &o, &error)) << error;
  EXPECT_EQ(o.mode, unpack::UnpackMode::to_output);
  EXPECT_TRUE(o.force);
  // A single dash is an operand, not an option without a letter.
  ASSERT_TRUE(parse({"--stdout", "-f", "-"}, &o, &error)) << error;
  EXPECT_EQ(o.packed_file, "-");
  ASSERT_TRUE(parse({"-l", "--json", "x.pak"}, &o, &error)) << error;
  EXPECT_TRUE(o.json);
  EXPECT_EQ(o.threads, 0);
  // The number may be separate, attached, or follow an equals sign. In -tT2 the flag t comes first
  // and T takes the remaining 2. 0 and 64 are the two ends of the accepted range.
  for (const auto& [args, threads] : std::vector<std::pair<std::vector<const char*>, int>>{
           {{"-T", "3", "x.pak"}, 3}, {{"-T7", "x.pak"}, 7}, {{"--threads=0", "x.pak"}, 0},
           {{"x.pak", "--threads", "64"}, 64}, {{"-tT2", "x.pak"}, 2}}) {
    ASSERT_TRUE(parse(args, &o, &error)) << error;
    EXPECT_EQ(o.threads, threads);
  }
  // A long option may be shortened to what names it alone.
  ASSERT_TRUE(parse({"--dir=short", "--li", "x.pak"}, &o, &error)) << error;
  EXPECT_EQ(o.target, "short");
  EXPECT_EQ(o.mode, unpack::UnpackMode::list);

  // Help and version need no packed file, although an empty command line is an error.
  ASSERT_TRUE(parse({"--help"}, &o, &error));
  EXPECT_TRUE(o.help);
  ASSERT_TRUE(parse({"-V"}, &o, &error));
  EXPECT_TRUE(o.version);
}

// The first table checks that each line is refused with some message, the second checks the exact
// words.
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
      {"-lc", "a.pak"},          // two modes
      {"-f", "a.pak"},           // -f without -c
      {"--json", "a.pak"},       // --json without -l
      {"-t", "--json", "a.pak"}, // --json with another mode
      {"-T", "x", "a.pak"},      // not a number
      {"-T", "-1", "a.pak"},     // below 0
      {"-T65", "a.pak"},         // above the largest
      {"-T", "", "a.pak"},       // empty
      {"a.pak", "-T"},           // -T without value
  };
  // Options and error are new for each row, so a message left by an earlier row cannot satisfy the
  // check that error is not empty.
  for (const auto& args : bad) {
    unpack::UnpackOptions o;
    std::string error;
    // The row without arguments has no args[0] to print.
    EXPECT_FALSE(parse(args, &o, &error)) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(error.empty());
  }
  // The words of the messages: what is wrong, with the option as given.
  const std::vector<std::pair<std::vector<const char*>, std::string>> texts = {
      {{"-q", "a.pak"}, "unknown option -q"},
      {{"--bogus=1", "a.pak"}, "unknown option --bogus"},
      {{"a.pak", "-d"}, "option -d needs a value"},
      {{"a.pak", "--directory"}, "option --directory needs a value"},
      {{"--test=1", "a.pak"}, "option --test takes no value"},
      {{"-lt", "a.pak"}, "options -l and -t exclude each other"},
      {{"-c", "-l", "a.pak"}, "options -c and -l exclude each other"},
      {{"-on", "a.pak"}, "options -o and -n exclude each other"},
      {{"-f", "a.pak"}, "option -f goes with -c only"},
      {{"-T", "99", "a.pak"}, "option -T takes a number of threads from 0 to 64, not \"99\""},
  };
  // The option is quoted as typed but without its value, so --bogus=1 is reported as --bogus. Two
  // options that clash are named in the order given: -c -l reads "-c and -l".
  for (const auto& [args, text] : texts) {
    unpack::UnpackOptions o;
    std::string error;
    EXPECT_FALSE(parse(args, &o, &error));
    EXPECT_EQ(error, text);
  }
}

}  // namespace
