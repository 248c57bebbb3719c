// The profile service: the INI text form, the files behind the handles, the product paths.
#include <filesystem>
#include <string>

#include "platform/profile/profile_service.h"
#include "tests/setup/wizard_fixture.h"

namespace wizard_test {
namespace {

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
    ASSERT_TRUE(platform::ini_store(&text, "Common", "UserName", value));
    std::string back;
    ASSERT_TRUE(platform::ini_lookup(text, "Common", "UserName", &back));
    EXPECT_EQ(back, value);
    EXPECT_EQ(platform::ini_decode_value(platform::ini_encode_value(value)), value);
    // One entry, one line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  }
}

TEST(IniText, HandWrittenEntriesReadAsTheyStand) {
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
    if (row.want) {
      EXPECT_EQ(value, row.want);
    }
  }
}

TEST(IniText, WritingKeepsCommentsOrderAndOtherApplications) {
  std::string text =
      "; kept\r\n[Other]\r\nB=2\r\nA=1\r\n\r\n[Common]\r\n# note\r\nUserName = Old\r\nZ=last\r\n";
  ASSERT_TRUE(platform::ini_store(&text, "Common", "UserName", "New"));
  EXPECT_EQ(text,
            "; kept\r\n[Other]\r\nB=2\r\nA=1\r\n\r\n[Common]\r\n# note\r\nUserName = New\r\nZ=last\r\n");
  ASSERT_TRUE(platform::ini_store(&text, "Common", "CompanyName", "ACME"));
  EXPECT_EQ(text,
            "; kept\r\n[Other]\r\nB=2\r\nA=1\r\n\r\n[Common]\r\n# note\r\nUserName = New\r\nZ=last\r\n"
            "CompanyName=ACME\r\n");
  std::string other = "[Other]\nA=1";  // no line break at the end
  ASSERT_TRUE(platform::ini_store(&other, "Common", "UserName", "X"));
  EXPECT_EQ(other, "[Other]\nA=1\n\n[Common]\nUserName=X\n");
  // Names the format cannot hold are refused and change nothing.
  for (const auto& [app, key] : {std::pair<const char*, const char*>{"", "K"}, {"A]", "K"},
                                 {"A", ""}, {"A", "K=V"}, {"A", "[K"}, {"A", " K"}, {"A\n", "K"}}) {
    std::string same = other;
    EXPECT_FALSE(platform::ini_store(&same, app, key, "v"));
    EXPECT_EQ(same, other);
  }
}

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
  ASSERT_NE(p, 0u);
  char buffer[8];
  EXPECT_EQ(platform::profile_read(p, "Common", "UserName", "dflt", buffer, sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(platform::profile_read(0, "Common", "UserName", "none", buffer, sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "none");

  ASSERT_TRUE(platform::profile_write(p, "Common", "UserName", "abcdefghij"));
  EXPECT_EQ(platform::profile_read(p, "Common", "UserName", "", buffer, sizeof buffer), 7u);
  EXPECT_STREQ(buffer, "abcdefg");
  ASSERT_TRUE(platform::profile_write(p, "Common", "UserName", "ЖЖЖЖ"));  // 2 bytes each
  EXPECT_EQ(platform::profile_read(p, "Common", "UserName", "", buffer, sizeof buffer), 6u);
  EXPECT_STREQ(buffer, "ЖЖЖ") << "only whole characters";
  EXPECT_EQ(platform::profile_read(p, "Common", "UserName", "", buffer, 1), 0u);
  platform::profile_close(p);
}

TEST_F(ProfileFiles, WritesReplaceTheFileWholeAndKeepOtherEntries) {
  const auto path = folder.path / "qls2.ini";
  write_file(path, "; by hand\n[Tools]\nEditor=C:\\Program Files\\Ed\n");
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
  ASSERT_TRUE(platform::profile_write(p, "Common", "CompanyName", "ACME"));
  std::string v;
  EXPECT_TRUE(platform::ini_lookup(read_file(path), "Late", "K", &v));
  EXPECT_TRUE(platform::ini_lookup(read_file(path), "Common", "CompanyName", &v));
  platform::profile_close(p);
}

TEST_F(ProfileFiles, TheFolderIsMadeOnTheFirstWriteAndFailuresStoreNothing) {
  win::set_environment("KURV_SYSTEM_DIR", (folder.path / "new" / "kurv").c_str());
  platform::ProfileHandle p = platform::profile_open("c:\\kurv\\qls2.ini");
  ASSERT_NE(p, 0u);
  ASSERT_TRUE(platform::profile_write(p, "Common", "UserName", "Jane"));
  EXPECT_TRUE(std::filesystem::exists(folder.path / "new" / "kurv" / "qls2.ini"));
  platform::profile_close(p);

  write_file(folder.path / "plain", "x");
  win::set_environment("KURV_SYSTEM_DIR", (folder.path / "plain").c_str());
  p = platform::profile_open("c:\\kurv\\qls2.ini");
  EXPECT_FALSE(platform::profile_write(p, "Common", "UserName", "Jane"));
  EXPECT_FALSE(platform::profile_write(0, "Common", "UserName", "Jane"));
  EXPECT_EQ(read_file(folder.path / "plain"), "x");
  platform::profile_close(p);

  win::set_environment("KURV_SYSTEM_DIR", folder.path.c_str());
  std::filesystem::create_directory(folder.path / "qls2.ini");
  EXPECT_EQ(platform::profile_open("c:\\kurv\\qls2.ini"), 0u) << "a folder is no profile";
}

TEST_F(ProfileFiles, ProductPathsMapToTheSystemFolderOfTheBootDrive) {
  const std::string system = folder.path.string();
  struct Row {
    const char* boot;  // KURV_BOOT_DRIVE, nullptr for unset
    const char* path;
    std::string want;
  };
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
    win::set_environment("KURV_BOOT_DRIVE", row.boot);
    EXPECT_EQ(platform::profile_host_path(row.path), row.want);
  }
  std::uint32_t drive = 0;
  win::set_environment("KURV_BOOT_DRIVE", nullptr);
  EXPECT_TRUE(platform::query_boot_drive(&drive));
  EXPECT_EQ(drive, 3u);
  win::set_environment("KURV_BOOT_DRIVE", "x");
  EXPECT_TRUE(platform::query_boot_drive(&drive));
  EXPECT_EQ(drive, 24u);
  win::set_environment("KURV_BOOT_DRIVE", "0");
  EXPECT_FALSE(platform::query_boot_drive(&drive));

  // Without KURV_SYSTEM_DIR: the system folder is kurv in the configuration folder.
  win::set_environment("KURV_BOOT_DRIVE", nullptr);
  win::set_environment("KURV_SYSTEM_DIR", nullptr);
  win::set_environment("XDG_CONFIG_HOME", "/somewhere/config");
  EXPECT_EQ(platform::profile_host_path("c:\\kurv\\qls2.ini"), "/somewhere/config/kurv/qls2.ini");
  win::set_environment("XDG_CONFIG_HOME", nullptr);
  win::set_environment("HOME", "/home/someone");
  EXPECT_EQ(platform::profile_host_path("c:\\kurv\\qls2.ini"), "/home/someone/.config/kurv/qls2.ini");
}

}  // namespace
}  // namespace wizard_test
