// The profile service: the INI text form, the files behind the handles, the product paths,
// values for showing, links, faults, the lock between processes and interrupted writes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/common/durable_calls.h"

#include "platform/profile/profile_service.h"
#include "tests/setup/wizard_fixture.h"

namespace wizard_test {
namespace {

// The tests climb from text to files to processes. The first ones call the INI functions on plain
// strings; the ProfileFiles tests then go through handles to real files in a scratch folder, which
// KURV_SYSTEM_DIR names as the system folder; the last ones fork children to check locking and
// interrupted writes. The values here are those a careless format would change: outer blanks,
// quotes, backslashes, comment and section marks, line breaks and the empty string.
TEST(IniText, ValuesAUserCanTypeComeBackExactly) {
  const char* values[] = {
      "ACME, Inc.",
      "C:\\Program Files\\X",
      "\\",
      "a\\nb",
      "\"quoted\"",
      "\"",
      "say \"hi\"",
      "x = y = z",
      "=",
      " leading",
      "trailing ",
      "  ",
      "\t tab",
      "; not a comment",
      "# nor this",
      "[not a section]",
      "Ærøskøbing — 東京 — Жанна",
      "",
      "line\nbreak\r\nand \x01 control",
  };
  for (const char* value : values) {
    SCOPED_TRACE(value);
    std::string text;
    // Storing into an empty text makes the section line and the entry, thus two line breaks. A raw
    // line break in a value would raise that count.
    ASSERT_TRUE(platform::ini_store(&text, "Common", "UserName", value));
    std::string back;
    ASSERT_TRUE(platform::ini_lookup(text, "Common", "UserName", &back));
    EXPECT_EQ(back, value);
    // The coder has to be its own inverse, without the help of the lookup's trimming.
    EXPECT_EQ(platform::ini_decode_value(platform::ini_encode_value(value)), value);
    // One entry, one line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  }
}

TEST(IniText, HandWrittenEntriesReadAsTheyStand) {
  // Blanks around names and bare values are dropped, and backslashes in bare values are ordinary
  // characters. Quotes come off only when one pair encloses the whole value, so "Odd" keeps its
  // own. The carriage return after "ACME, Inc." belongs to the line end, not to the value.
  const std::string text =
      "; settings\n"
      "[Common]\n"
      "  UserName =  Jane Roe  \n"
      "Path=C:\\Program Files\\X\n"
      "Quoted=\"a \\\"b\\\" c\"\n"
      "Odd=\"a\" and \"b\"\n"
      "Company=ACME, Inc.\r\n"
      "[Other]\n"
      "UserName=Other one\n";
  struct Row {
    const char* app;
    const char* key;
    const char* want;  // nullptr: missing
  };
  // Section and key names are compared with regard to case, so "username" and "common" find
  // nothing. Both sections hold a UserName, which shows that the search stays within its section.
  const Row rows[] = {
      {"Common", "UserName", "Jane Roe"},  {"Common", "Path", "C:\\Program Files\\X"},
      {"Common", "Quoted", "a \"b\" c"},   {"Common", "Odd", "\"a\" and \"b\""},
      {"Common", "Company", "ACME, Inc."}, {"Other", "UserName", "Other one"},
      {"Common", "username", nullptr},     {"common", "UserName", nullptr},
      {"Missing", "UserName", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.app) + "/" + row.key);
    std::string value;
    const bool found = platform::ini_lookup(text, row.app, row.key, &value);
    EXPECT_EQ(found, row.want != nullptr);
    // For a missing entry only the result is checked, not what is left in value.
    if (row.want) {
      EXPECT_EQ(value, row.want);
    }
  }
}

TEST(IniText, WritingKeepsCommentsOrderAndOtherApplications) {
  std::string text =
      "; kept\r\n[Other]\r\nB=2\r\nA=1\r\n\r\n[Common]\r\n# note\r\nUserName = Old\r\nZ=last\r\n";
  // Only the value changes: the blanks around the equals sign stay as the user typed them.
  ASSERT_TRUE(platform::ini_store(&text, "Common", "UserName", "New"));
  EXPECT_EQ(text,
            "; kept\r\n[Other]\r\nB=2\r\nA=1\r\n\r\n[Common]\r\n# note\r\nUserName = New\r\nZ=last\r\n");
  // A new key goes to the end of its section, written without blanks and with the line ends the
  // text already uses.
  ASSERT_TRUE(platform::ini_store(&text, "Common", "CompanyName", "ACME"));
  EXPECT_EQ(text,
            "; kept\r\n[Other]\r\nB=2\r\nA=1\r\n\r\n[Common]\r\n# note\r\nUserName = New\r\nZ=last\r\n"
            "CompanyName=ACME\r\n");
  // The last line is ended first, then an empty line sets the new section apart. Without that
  // first break the header would be glued to "A=1".
  std::string other = "[Other]\nA=1";  // no line break at the end
  ASSERT_TRUE(platform::ini_store(&other, "Common", "UserName", "X"));
  EXPECT_EQ(other, "[Other]\nA=1\n\n[Common]\nUserName=X\n");
  // Names the format cannot hold are refused and change nothing.
  for (const auto& [app, key] : {std::pair<const char*, const char*>{"", "K"}, {"A]", "K"},
                                 {"A", ""}, {"A", "K=V"}, {"A", "[K"}, {"A", " K"}, {"A\n", "K"}}) {
    // Each of these names would be read back as something else: "]" ends a header early, "=" cuts
    // the key short, a leading "[" looks like a header, and a leading blank is trimmed away.
    std::string same = other;
    EXPECT_FALSE(platform::ini_store(&same, app, key, "v"));
    EXPECT_EQ(same, other);
  }
}

// Each test gets a scratch folder as its system folder and an unset boot drive, which then counts
// as C:. SetUp sets both again before every test because the environment belongs to the whole
// process and tests below change it.
class ProfileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    win::set_environment("KURV_SYSTEM_DIR", folder.path.c_str());
    win::set_environment("KURV_BOOT_DRIVE", nullptr);
  }
  ScratchFolder folder;
};

TEST_F(ProfileFiles, ReadsGiveTheDefaultAndFitTheBuffer) {
  const platform::ProfileHandle p = platform::profile_open("c:\\kurv\\qls2.ini");
  // No such file exists yet; opening still gives a handle, and reads answer with the default.
  ASSERT_NE(p, 0u);
  // Room for 7 bytes and the terminator. The returned lengths do not count the terminator.
  char buffer[8];
  EXPECT_EQ(platform::profile_read(p, "Common", "UserName", "dflt", buffer, sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "dflt");
  // Handle 0, what a failed open returns, may be read from and gives the default.
  EXPECT_EQ(platform::profile_read(0, "Common", "UserName", "none", buffer, sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "none");

  ASSERT_TRUE(platform::profile_write(p, "Common", "UserName", "abcdefghij"));
  EXPECT_EQ(platform::profile_read(p, "Common", "UserName", "", buffer, sizeof buffer), 7u);
  EXPECT_STREQ(buffer, "abcdefg");
  // Four letters take 8 bytes and 7 fit. The cut falls back to 6, because the seventh would be
  // half a letter.
  ASSERT_TRUE(platform::profile_write(p, "Common", "UserName", "ЖЖЖЖ"));  // 2 bytes each
  EXPECT_EQ(platform::profile_read(p, "Common", "UserName", "", buffer, sizeof buffer), 6u);
  EXPECT_STREQ(buffer, "ЖЖЖ") << "only whole characters";
  // One byte holds the terminator and nothing else.
  EXPECT_EQ(platform::profile_read(p, "Common", "UserName", "", buffer, 1), 0u);
  platform::profile_close(p);
}

TEST_F(ProfileFiles, WritesReplaceTheFileWholeAndKeepOtherEntries) {
  const auto path = folder.path / "qls2.ini";
  write_file(path, "; by hand\n[Tools]\nEditor=C:\\Program Files\\Ed\n");
  // Mode 0640 differs from the 0600 that a newly made profile gets, so finding it again after the
  // write shows that the replacement took over the old file's mode.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  const platform::ProfileHandle p = platform::profile_open("C:\\KURV\\qls2.ini");
  ASSERT_NE(p, 0u);
  ASSERT_TRUE(platform::profile_write(p, "Common", "UserName", "Jane"));
  EXPECT_EQ(read_file(path), "; by hand\n[Tools]\nEditor=C:\\Program Files\\Ed\n\n[Common]\nUserName=Jane\n");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1) << "no temporary file is left behind";
  // Another writer in between: its entries survive the next write.
  write_file(path, read_file(path) + "[Late]\nK=v\n");
  // The write has to start from the file as it is now, not from what the handle saw when it was
  // opened; otherwise [Late] would be lost.
  ASSERT_TRUE(platform::profile_write(p, "Common", "CompanyName", "ACME"));
  std::string v;
  EXPECT_TRUE(platform::ini_lookup(read_file(path), "Late", "K", &v));
  EXPECT_TRUE(platform::ini_lookup(read_file(path), "Common", "CompanyName", &v));
  platform::profile_close(p);
}

TEST_F(ProfileFiles, TheFolderIsMadeOnTheFirstWriteAndFailuresStoreNothing) {
  // Two folder levels are missing. Opening does not need them; the first write makes both.
  win::set_environment("KURV_SYSTEM_DIR", (folder.path / "new" / "kurv").c_str());
  platform::ProfileHandle p = platform::profile_open("c:\\kurv\\qls2.ini");
  ASSERT_NE(p, 0u);
  ASSERT_TRUE(platform::profile_write(p, "Common", "UserName", "Jane"));
  EXPECT_TRUE(std::filesystem::exists(folder.path / "new" / "kurv" / "qls2.ini"));
  platform::profile_close(p);

  // A plain file stands where the system folder should be, so no folder can be made there and the
  // write has to fail without harming that file.
  write_file(folder.path / "plain", "x");
  win::set_environment("KURV_SYSTEM_DIR", (folder.path / "plain").c_str());
  p = platform::profile_open("c:\\kurv\\qls2.ini");
  EXPECT_FALSE(platform::profile_write(p, "Common", "UserName", "Jane"));
  EXPECT_FALSE(platform::profile_write(0, "Common", "UserName", "Jane"));
  EXPECT_EQ(read_file(folder.path / "plain"), "x");
  platform::profile_close(p);

  win::set_environment("KURV_SYSTEM_DIR", folder.path.c_str());
  // Here the profile's own name is taken by a folder, which the open already refuses.
  std::filesystem::create_directory(folder.path / "qls2.ini");
  EXPECT_EQ(platform::profile_open("c:\\kurv\\qls2.ini"), 0u) << "a folder is no profile";
}

TEST_F(ProfileFiles, ProductPathsMapToTheSystemFolderOfTheBootDrive) {
  const std::string system = folder.path.string();
  struct Row {
    const char* boot;  // KURV_BOOT_DRIVE, nullptr for unset
    const char* path;
    // An empty string means that the path is refused.
    std::string want;
  };
  // The boot drive may be given as a letter, a letter with a colon, or a number counting from 1
  // for A:; 27 lies past Z: and makes every product path fail. A path has to name the kurv folder
  // on that drive, or be a bare file name, which passes through unchanged. Anything with ".." or a
  // leading backslash is refused.
  const Row rows[] = {
      {nullptr, "c:\\kurv\\qls2.ini", system + "/qls2.ini"},
      {nullptr, "C:\\Kurv\\qls2.ini", system + "/qls2.ini"},
      {nullptr, "d:\\kurv\\qls2.ini", ""},
      {"D", "d:\\kurv\\qls2.ini", system + "/qls2.ini"},
      {"d:", "d:\\kurv\\qls2.ini", system + "/qls2.ini"},
      {"1", "a:\\kurv\\qls2.ini", system + "/qls2.ini"},
      {"27", "c:\\kurv\\qls2.ini", ""},
      {"nonsense", "c:\\kurv\\qls2.ini", ""},
      {nullptr, "qls2.ini", "qls2.ini"},
      {nullptr, "c:\\other\\qls2.ini", ""},
      {nullptr, "c:\\kurv\\..\\qls2.ini", ""},
      {nullptr, "..\\qls2.ini", ""},
      {nullptr, "\\qls2.ini", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.boot ? row.boot : "(unset)") + " " + row.path);
    // A null value removes the variable, which is not the same as an empty one.
    win::set_environment("KURV_BOOT_DRIVE", row.boot);
    EXPECT_EQ(platform::profile_host_path(row.path), row.want);
  }
  std::uint32_t drive = 0;
  win::set_environment("KURV_BOOT_DRIVE", nullptr);
  EXPECT_TRUE(platform::query_boot_drive(&drive));
  // Unset means C:, the third drive; "x" below is the 24th letter.
  EXPECT_EQ(drive, 3u);
  win::set_environment("KURV_BOOT_DRIVE", "x");
  EXPECT_TRUE(platform::query_boot_drive(&drive));
  EXPECT_EQ(drive, 24u);
  win::set_environment("KURV_BOOT_DRIVE", "0");
  // Numbers start at 1, so 0 names no drive.
  EXPECT_FALSE(platform::query_boot_drive(&drive));

  // Without KURV_SYSTEM_DIR: the system folder is kurv in the configuration folder.
  win::set_environment("KURV_BOOT_DRIVE", nullptr);
  win::set_environment("KURV_SYSTEM_DIR", nullptr);
  // With both variables out of the way the configuration folder decides: XDG_CONFIG_HOME if set,
  // else .config under HOME.
  win::set_environment("XDG_CONFIG_HOME", "/somewhere/config");
  EXPECT_EQ(platform::profile_host_path("c:\\kurv\\qls2.ini"), "/somewhere/config/kurv/qls2.ini");
  win::set_environment("XDG_CONFIG_HOME", nullptr);
  win::set_environment("HOME", "/home/someone");
  EXPECT_EQ(platform::profile_host_path("c:\\kurv\\qls2.ini"), "/home/someone/.config/kurv/qls2.ini");
}

// ---------------------------------------------------------------------------------------
// Values for showing

TEST(ProfileText, ValidUtf8StandsAndOtherBytesAreReadInTheProductsCodePage) {
  struct Row {
    const char* code_page;  // KURV_CODEPAGE, nullptr for unset
    const char* stored;
    const char* shown;
  };
  // The choice is made for the whole value: one invalid sequence sends all its bytes through the
  // code page, as in "ok \xE2\x82", where the two stray bytes become two Cyrillic letters. The
  // check has to be strict, since overlong forms, surrogates and values above U+10FFFF look like
  // UTF-8 by their bit pattern alone.
  const Row rows[] = {
      {nullptr, "Jane Roe", "Jane Roe"},
      {nullptr, "Ærøskøbing — 東京 😀", "Ærøskøbing — 東京 😀"},
      {nullptr, "\x88\xA2\xA0\xAD", "Иван"},                 // code page 866
      {nullptr, "\xC0\xAF", "└п"},                          // an overlong "/" is no UTF-8
      {nullptr, "\xED\xA0\x80", "эаА"},                     // nor is a surrogate
      {nullptr, "\xF4\x90\x80\x80", "ЇРАА"},                 // nor anything above U+10FFFF
      {nullptr, "ok \xE2\x82", "ok тВ"},                     // a cut-off sequence
      {"1251", "\xC8\xE2\xE0\xED", "Иван"},
      {"850", "M\x81nchen", "München"},
      {"CP437", "\x9B", "¢"},
      {"932", "\x82\xA0\x82\xA2", "あい"},
      {"932", "\x82\xA0\x82", "あ\uFFFD"},                   // a lead byte without its trail
      {"no such code page", "\x88\xA2", "Ив"},               // falls back to 866
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.code_page ? row.code_page : "(866)") + ": " + row.stored);
    win::set_environment("KURV_CODEPAGE", row.code_page);
    char buffer[64];
    const std::size_t n = platform::profile_display_text(row.stored, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), row.shown);
    // The result counts bytes of UTF-8, not characters: "Иван" gives 8.
    EXPECT_EQ(n, std::strlen(row.shown));
  }
  // Back to the default code page, which the check below relies on.
  win::set_environment("KURV_CODEPAGE", nullptr);
  // Whole characters only: "Иван" takes 8 bytes of UTF-8.
  char small[6];
  // Five bytes are free beside the terminator; two letters take 4 and a third would need 6. The
  // limit applies to the converted text, not to the four stored bytes.
  EXPECT_EQ(platform::profile_display_text("\x88\xA2\xA0\xAD", small, sizeof small), 4u);
  EXPECT_STREQ(small, "Ив");
}

// ---------------------------------------------------------------------------------------
// Files: links, faults, the lock, interruptions

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order, so the names are sorted to be comparable with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ProfileFiles, ALinkedProfileIsWrittenThroughToTheFileItNames) {
  namespace fs = std::filesystem;
  const fs::path elsewhere = folder.path / "elsewhere";
  fs::create_directory(elsewhere);
  struct Row {
    const char* label;
    // A relative target counts from the folder that holds the link, as symbolic links are resolved
    // by the system.
    fs::path link_to;     // what the link qls2.ini names
    fs::path target;      // the file written
    bool target_exists;
  };
  const Row rows[] = {
      {"absolute, existing", elsewhere / "a.ini", elsewhere / "a.ini", true},
      {"relative, existing", "elsewhere/b.ini", elsewhere / "b.ini", true},
      {"absolute, missing", elsewhere / "c.ini", elsewhere / "c.ini", false},
      {"relative, missing", "elsewhere/d.ini", elsewhere / "d.ini", false},
      {"a link to a link", "chain", elsewhere / "e.ini", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const fs::path profile = folder.path / "qls2.ini";
    // Removes the link of the round before, not the file it names.
    fs::remove(profile);
    fs::remove(folder.path / "chain");
    // For this row the way is qls2.ini, then chain, then elsewhere/e.ini; both links have to be
    // followed.
    if (row.link_to == "chain") fs::create_symlink("elsewhere/e.ini", folder.path / "chain");
    if (row.target_exists) {
      write_file(row.target, "[Other]\nK=v\n");
      // Chosen to differ from 0600, so the checks below can tell a mode that was carried over from
      // the one given to a new file.
      fs::permissions(row.target, fs::perms(0640));
    }
    fs::create_symlink(row.link_to, profile);
    const platform::ProfileHandle p = platform::profile_open("c:\\kurv\\qls2.ini");
    ASSERT_NE(p, 0u);
    ASSERT_TRUE(platform::profile_write(p, "Common", "UserName", "Jane"));
    platform::profile_close(p);
    // Renaming a new file onto the link's own name would turn the link into a plain file; the
    // replacement has to happen at the target.
    EXPECT_TRUE(fs::is_symlink(profile)) << "the link stays";
    EXPECT_EQ(fs::read_symlink(profile), row.link_to);
    std::string value;
    EXPECT_TRUE(platform::ini_lookup(read_file(row.target), "Common", "UserName", &value));
    EXPECT_EQ(value, "Jane");
    if (row.target_exists) {
      EXPECT_TRUE(platform::ini_lookup(read_file(row.target), "Other", "K", &value));
      EXPECT_EQ(fs::status(row.target).permissions(), fs::perms(0640));
    } else {
      EXPECT_EQ(fs::status(row.target).permissions(), fs::perms(0600));
    }
    const std::vector<std::string> left = names_in(elsewhere);
    for (const std::string& name : left) {
      // Temporaries are looked for beside the target, by a name that goes on after ".ini."; the
      // profiles themselves end with ".ini" and do not match.
      EXPECT_EQ(name.find(".ini."), std::string::npos) << "a temporary was left: " << name;
    }
  }

  // A link into a folder that does not exist, and links that go round, store nothing.
  fs::remove(folder.path / "qls2.ini");
  // Unlike the system folder, which the first write makes, the folder a link points into is left
  // alone, and the fault names it.
  fs::create_symlink(folder.path / "none" / "x.ini", folder.path / "qls2.ini");
  platform::ProfileHandle p = platform::profile_open("c:\\kurv\\qls2.ini");
  platform::ProfileFault fault;
  EXPECT_FALSE(platform::profile_write(p, "Common", "UserName", "Jane", &fault));
  EXPECT_EQ(fault.problem, platform::ProfileProblem::folder_missing);
  EXPECT_EQ(fault.where, (folder.path / "none").string());
  EXPECT_FALSE(fs::exists(folder.path / "none")) << "the folder of a linked file is not made";
  platform::profile_close(p);
  fs::remove(folder.path / "qls2.ini");
  // The two links name each other, so following them would never end. The open notices this and
  // gives no handle.
  fs::create_symlink("loop", folder.path / "qls2.ini");
  fs::create_symlink("qls2.ini", folder.path / "loop");
  EXPECT_EQ(platform::profile_open("c:\\kurv\\qls2.ini", &fault), 0u);
  EXPECT_EQ(fault.problem, platform::ProfileProblem::link_loop);
}

TEST_F(ProfileFiles, FaultsSayWhatIsInTheWay) {
  namespace fs = std::filesystem;
  platform::ProfileFault fault;
  fs::create_directory(folder.path / "qls2.ini");
  EXPECT_EQ(platform::profile_open("c:\\kurv\\qls2.ini", &fault), 0u);
  EXPECT_EQ(fault.problem, platform::ProfileProblem::is_a_folder);
  EXPECT_EQ(fault.where, (folder.path / "qls2.ini").string());
  fs::remove(folder.path / "qls2.ini");

  // A blocking open of a FIFO for reading waits for a writer, and there is none here. The profile
  // open has to learn the kind of file without waiting, or the test would hang.
  ASSERT_EQ(::mkfifo((folder.path / "qls2.ini").c_str(), 0600), 0);
  EXPECT_EQ(platform::profile_open("c:\\kurv\\qls2.ini", &fault), 0u);
  EXPECT_EQ(fault.problem, platform::ProfileProblem::not_a_file);
  fs::remove(folder.path / "qls2.ini");

  // A profile that becomes read-only after it was opened is not replaced.
  write_file(folder.path / "qls2.ini", "[Common]\nUserName=Kept\n");
  const platform::ProfileHandle p = platform::profile_open("c:\\kurv\\qls2.ini", &fault);
  ASSERT_NE(p, 0u);
  // fault still held not_a_file from the refused open, so this shows that success resets it.
  EXPECT_EQ(fault.problem, platform::ProfileProblem::none);
  // Replacing a file by rename needs write permission on the folder only, so the system would not
  // stop it. The write has to look at the file's own mode.
  fs::permissions(folder.path / "qls2.ini", fs::perms(0444));
  EXPECT_FALSE(platform::profile_write(p, "Common", "UserName", "New", &fault));
  EXPECT_EQ(fault.problem, platform::ProfileProblem::read_only);
  EXPECT_EQ(read_file(folder.path / "qls2.ini"), "[Common]\nUserName=Kept\n");
  // Writing what is already stored does not touch it: no fault.
  EXPECT_TRUE(platform::profile_write(p, "Common", "UserName", "Kept", &fault));
  platform::profile_close(p);
  // The handle is closed by now, and the fault says so rather than blaming the file.
  EXPECT_FALSE(platform::profile_write(p, "Common", "UserName", "New", &fault));
  EXPECT_EQ(fault.problem, platform::ProfileProblem::not_open);
}

TEST_F(ProfileFiles, AnUpdateWritesOnlyTheEntriesThatDifferInOneReplacement) {
  namespace fs = std::filesystem;
  const fs::path path = folder.path / "qls2.ini";
  // The comment line holds a byte that is not valid UTF-8 on its own, and the lines end with CR
  // LF. Both have to survive an update of another entry.
  const std::string text = "[Common]\r\nUserName=Jane\r\n; note \x8F\r\nCompanyName=ACME\r\n";
  write_file(path, text);
  // An hour back, so that any rewrite would show in the file's time, however coarse the clock of
  // the file system.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(path, old);
  const platform::ProfileHandle p = platform::profile_open("c:\\kurv\\qls2.ini");
  const platform::ProfileEntry same[] = {{"Common", "UserName", "Jane"},
                                         {"Common", "CompanyName", "ACME"}};
  ASSERT_TRUE(platform::profile_update(p, same, 2));
  EXPECT_EQ(fs::last_write_time(path), old) << "nothing differed: the file is not touched";
  // One entry is unchanged and one differs, so the file is written, but only the CompanyName line
  // changes.
  const platform::ProfileEntry changes[] = {{"Common", "UserName", "Jane"},
                                            {"Common", "CompanyName", "Tervane Lab."}};
  ASSERT_TRUE(platform::profile_update(p, changes, 2));
  EXPECT_EQ(read_file(path),
            "[Common]\r\nUserName=Jane\r\n; note \x8F\r\nCompanyName=Tervane Lab.\r\n");
  platform::profile_close(p);
}

// Runs body in a child process; returns the child's wait status.
template <class Body>
int in_child(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The child leaves by _exit once body returns: it must not go on with the test run it
    // inherited, nor run the parent's exit handlers or flush its buffered output a second time.
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // This is the raw status from waitpid, to be read with WIFEXITED, WIFSIGNALED and their
  // companions.
  return status;
}

TEST_F(ProfileFiles, WritersInSeveralProcessesLoseNoChange) {
  constexpr int kWriters = 6;
  constexpr int kRounds = 25;
  // All children are started before the first is waited for. Waiting inside the first loop would
  // run the writers one after another and test nothing.
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const platform::ProfileHandle p = platform::profile_open("c:\\kurv\\qls2.ini");
      // Each writer has a key of its own in the same section, so the writers differ in their
      // entries but compete for one file. Without a lock around reading and replacing, one writer
      // would put back a text that lacks another's change.
      const std::string key = "Key" + std::to_string(w);
      bool ok = p != 0;
      // The first failed write ends the rounds, and the exit code tells the parent.
      for (int round = 0; round < kRounds && ok; ++round) {
        const std::string value = std::to_string(w) + "-" + std::to_string(round);
        ok = platform::profile_write(p, "Common", key.c_str(), value.c_str());
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = read_file(folder.path / "qls2.ini");
  for (int w = 0; w < kWriters; ++w) {
    std::string value;
    EXPECT_TRUE(platform::ini_lookup(text, "Common", "Key" + std::to_string(w), &value)) << text;
    // The last round's value has to stand, for example "2-24" for writer 2.
    EXPECT_EQ(value, std::to_string(w) + "-" + std::to_string(kRounds - 1));
  }
  // Neither a temporary nor a lock file may remain beside the profile.
  EXPECT_EQ(names_in(folder.path), std::vector<std::string>{"qls2.ini"});
}

// The durable replacement's calls, with SIGTERM arriving right after the Nth.
unsigned term_after = 0;
// Both counters are changed in the child only. The fork gives each child its own copy, so every
// round starts counting from zero.
unsigned calls_made = 0;
void tick() {
  // An exact match raises the signal once; calls made afterwards, such as those that clean up, run
  // undisturbed.
  if (++calls_made == term_after) ::raise(SIGTERM);
}

void interrupt_durable_calls() {
  using platform::durable::durable_calls;
  using platform::durable::kSystemDurableCalls;
  durable_calls.openat = [](int f, const char* n, int fl, mode_t m) {
    const int r = kSystemDurableCalls.openat(f, n, fl, m);
    tick();
    return r;
  };
  durable_calls.fstatat = [](int f, const char* n, struct stat* st, int fl) {
    const int r = kSystemDurableCalls.fstatat(f, n, st, fl);
    tick();
    return r;
  };
  durable_calls.fchmod = [](int fd, mode_t m) {
    const int r = kSystemDurableCalls.fchmod(fd, m);
    tick();
    return r;
  };
  durable_calls.fsync = [](int fd) {
    const int r = kSystemDurableCalls.fsync(fd);
    tick();
    return r;
  };
  durable_calls.close = [](int fd) {
    const int r = kSystemDurableCalls.close(fd);
    tick();
    return r;
  };
  // The rename is the turning point: a signal before it has to leave the old text, one after it
  // the new text.
  durable_calls.renameat = [](int f, const char* a, int t, const char* b) {
    const int r = kSystemDurableCalls.renameat(f, a, t, b);
    tick();
    return r;
  };
}

TEST_F(ProfileFiles, SigtermDuringAWriteLeavesNoTemporaryBehind) {
  const std::filesystem::path path = folder.path / "qls2.ini";
  const std::string old_text = "; the owner\n[Common]\nUserName=Jane Roe\n";
  const std::string new_text = old_text + "CompanyName=ACME, Inc.\n";
  bool ended_by_itself = false;
  // Each round moves the signal one call later. The sweep ends when nth exceeds the number of
  // calls made, because then no signal comes and the child exits by itself.
  for (unsigned nth = 1; nth < 50 && !ended_by_itself; ++nth) {
    SCOPED_TRACE("SIGTERM after call " + std::to_string(nth));
    write_file(path, old_text);
    const int status = in_child([nth] {
      // Set in the child, before the calls are replaced, so the parent's own writes stay
      // undisturbed.
      term_after = nth;
      interrupt_durable_calls();
      const platform::ProfileHandle p = platform::profile_open("c:\\kurv\\qls2.ini");
      // A write that fails without a signal gives exit code 1, which the check of the exit status
      // below catches.
      if (!platform::profile_write(p, "Common", "CompanyName", "ACME, Inc.")) ::_exit(1);
    });
    ended_by_itself = WIFEXITED(status);
    if (ended_by_itself) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      // The child still has to die of SIGTERM: a write may put the signal off until it has cleaned
      // up, but may not swallow it.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }
    EXPECT_EQ(names_in(folder.path), std::vector<std::string>{"qls2.ini"});
    const std::string text = read_file(path);
    // Either text is right, depending on whether the signal came before or after the rename, but
    // it has to be one of them whole.
    EXPECT_TRUE(text == old_text || text == new_text) << text;
    if (ended_by_itself) {
      EXPECT_EQ(text, new_text);
    }
  }
  // Without this the loop could stop at its limit of 50 and never have seen an undisturbed write.
  EXPECT_TRUE(ended_by_itself);
  // The process's own handling of SIGTERM is back after a write.
  const platform::ProfileHandle p = platform::profile_open("c:\\kurv\\qls2.ini");
  ASSERT_TRUE(platform::profile_write(p, "Common", "Late", "1"));
  platform::profile_close(p);
  // A null new action makes sigaction only report the current one, so the check changes nothing.
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace wizard_test
