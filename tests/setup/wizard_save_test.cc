// What the finish step stores and keeps: the bytes of a profile in the older code page, the
// changes of another wizard that finished in between, and a profile that cannot be written,
// which is told to the user and ends the wizard with -1.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/profile/profile_service.h"
#include "platform/testing/durable_faults.h"
#include "setup/wizard_frame.h"
#include "setup/wizard_pages.h"
#include "tests/setup/wizard_fixture.h"

namespace wizard_test {
namespace {

namespace fs = std::filesystem;
using platform::durable::DurableCall;
using platform::durable::DurableFaults;
using setup::wizard;

// Reads the file itself rather than asking the profile service, so it sees what really reached the
// disk. The marker tells a missing key from an empty value.
std::string stored(const fs::path& profile, const char* key) {
  std::string value;
  if (!platform::ini_lookup(read_file(profile), "Common", key, &value)) return "<missing>";
  return value;
}

// A folder that can't be opened gives an empty list instead of an exception. The names are sorted
// because directory order is unspecified.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SaveTest : public WizardTest {
 protected:
  // On the owner page: the fields set to the given texts (nullptr: left as they are).
  void to_owner_page() {
    // The assertion leaves this helper only, so after a failure the calling test still runs on.
    click(wizard.next);
    ASSERT_EQ(wizard.page_index, 2u);
  }
  void replace_text(win::Handle field, const char* text) {
    // The field is emptied first so that the typed text replaces the old value instead of joining
    // it.
    win::set_window_text(field, "");
    type_into(field, text);
  }
  // Next to the ready page and Next to finish; returns what the wizard wrote on standard
  // error (where the offscreen display shows message boxes).
  std::string finish_from_owner_page() {
    click(wizard.next);
    EXPECT_EQ(wizard.page_index, 3u);
    // Capturing starts after the move to the ready page, so the returned text holds only what the
    // finishing click writes. That click must have done all its work by the time it returns.
    testing::internal::CaptureStderr();
    click(wizard.next);
    EXPECT_TRUE(quit_seen);
    return testing::internal::GetCapturedStderr();
  }
  // Dates the profile two days back, so that a later write shows up as a changed time even if the
  // bytes are the same. The time is read back from the file because the file system may round it.
  fs::file_time_type seed_profile(const std::string& bytes) {
    write_file(profile_path(), bytes);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(profile_path(), old);
    return fs::last_write_time(profile_path());
  }
};

// ---------------------------------------------------------------------------------------
// The older code page

// "Иван Петров" and "ООО курв" in code page 866, a comment in it, CR LF line ends.
const std::string kLegacyProfile =
    "; \x8F\xE0\xAE\xE4\xA8\xAB\xEC\r\n"
    "[Common]\r\n"
    "UserName=\x88\xA2\xA0\xAD \x8F\xA5\xE2\xE0\xAE\xA2\r\n"
    "CompanyName=\x8E\x8E\x8E \xAA\xE3\xE0\xA2\r\n"
    "[Other]\r\n"
    "Note=\xAF\xE0\xA8\xA2\xA5\xE2\r\n";

TEST_F(SaveTest, AProfileInTheOlderCodePageShowsDecodedAndKeepsItsBytes) {
  const auto before = seed_profile(kLegacyProfile);
  start();
  EXPECT_EQ(text_of(wizard.owner_name_field), "Иван Петров");
  EXPECT_EQ(text_of(wizard.company_field), "ООО курв");
  to_owner_page();
  EXPECT_EQ(finish_from_owner_page(), "");
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(read_file(profile_path()), kLegacyProfile) << "nothing changed, nothing written";
  // Equal bytes alone would also result from rewriting the same content; the unchanged time rules
  // that out.
  EXPECT_EQ(fs::last_write_time(profile_path()), before);

  // A change of the company rewrites its line only, in UTF-8; every other byte stays.
  start();
  to_owner_page();
  replace_text(wizard.company_field, "ACME, Inc.");
  EXPECT_EQ(finish_from_owner_page(), "");
  EXPECT_EQ(finish(), 0);
  // The expected file is the old one with a single line exchanged, so the comment, the untouched
  // name in its old encoding, the other section and the CR LF ends are all compared too.
  std::string expected = kLegacyProfile;
  const std::string old_line = "CompanyName=\x8E\x8E\x8E \xAA\xE3\xE0\xA2";
  expected.replace(expected.find(old_line), old_line.size(), "CompanyName=ACME, Inc.");
  EXPECT_EQ(read_file(profile_path()), expected);

  // Another code page named by KURV_CODEPAGE: "Жанна" in code page 1251.
  seed_profile("[Common]\nUserName=\xC6\xE0\xED\xED\xE0\n");
  // The variable is set before start(), since the fields are already filled when that returns. It
  // is cleared at the end so that later tests don't decode with it.
  win::set_environment("KURV_CODEPAGE", "1251");
  start();
  EXPECT_EQ(text_of(wizard.owner_name_field), "Жанна");
  EXPECT_EQ(finish(), 0);
  win::set_environment("KURV_CODEPAGE", nullptr);
}

// ---------------------------------------------------------------------------------------
// Two wizards at once

TEST_F(SaveTest, TwoWizardsAtOnceKeepBothChanges) {
  seed_profile("[Common]\nUserName=Old Name\nCompanyName=Old Company\n");
  // B has read the old values by now, so whatever it stores later must not bring them back.
  start();  // wizard B, started before A finishes
  to_owner_page();
  // Wizard A changes the name and finishes.
  const platform::ProfileHandle a = platform::profile_open("c:\\kurv\\qls2.ini");
  // Wizard A is played by a direct write through the profile service, finished and closed before B
  // stores anything.
  ASSERT_TRUE(platform::profile_write(a, "Common", "UserName", "A's Name"));
  platform::profile_close(a);
  // B changes the company only; its name field still shows the old name.
  EXPECT_EQ(text_of(wizard.owner_name_field), "Old Name");
  replace_text(wizard.company_field, "B's Company");
  EXPECT_EQ(finish_from_owner_page(), "");
  EXPECT_EQ(finish(), 0);
  // B's name field was stale but unedited. Had B stored all its fields, "Old Name" would be back
  // here; only the edited company may be written.
  EXPECT_EQ(stored(profile_path(), "UserName"), "A's Name");
  EXPECT_EQ(stored(profile_path(), "CompanyName"), "B's Company");

  // A wizard that changed nothing leaves the other's change alone as well.
  start();
  to_owner_page();
  // The same overlap again, this time with no edit at all in the open wizard, so its stale company
  // must not overwrite the newer one.
  const platform::ProfileHandle c = platform::profile_open("c:\\kurv\\qls2.ini");
  ASSERT_TRUE(platform::profile_write(c, "Common", "CompanyName", "C's Company"));
  platform::profile_close(c);
  EXPECT_EQ(finish_from_owner_page(), "");
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(stored(profile_path(), "CompanyName"), "C's Company");
  EXPECT_EQ(stored(profile_path(), "UserName"), "A's Name");
}

// ---------------------------------------------------------------------------------------
// A profile that cannot be written

struct FailureCase {
  // One way for the save to fail. Either prepare() makes a real obstacle, or failing_call and
  // error inject one; the two kinds share the same checks.
  const char* label;
  // Prepares the folders before the wizard starts; returns the reason the box must give.
  std::function<std::string()> prepare;
  // The call of the durable replacement that fails at the finish, and how (none: 0).
  std::optional<DurableCall> failing_call;
  int error = 0;
  // Checks what the failure left behind.
  std::function<void()> check;
};

// Each case runs a whole wizard: prepare the obstacle, edit the name so that there is something to
// store, finish, compare the message and exit code, then restore the surroundings. The cases share
// one fixture, so anything left over would reach the next one.
TEST_F(SaveTest, AProfileThatCannotBeWrittenIsToldAndEndsWithMinusOne) {
  // This path is only named here and not created, which the case of the nonexistent home folder
  // relies on.
  const fs::path home = system_dir.path / "home";
  // Copied into a string at once, because the pointer from getenv may not stay valid when the
  // cases change the environment.
  const std::string previous_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string kept = "; kept\n[Common]\nUserName=Kept\n";
  const FailureCase cases[] = {
      {"a folder named qls2.ini in the way",
       [&] {
         fs::create_directory(profile_path());
         return profile_path().string() + " is a folder, not a file.";
       },
       std::nullopt, 0,
       [&] { EXPECT_TRUE(fs::is_empty(profile_path())); }},
      {"no home folder",
       [&] {
         // All three variables are cleared, since one left set could still lead to a folder for
         // the profile.
         win::set_environment("KURV_SYSTEM_DIR", nullptr);
         win::set_environment("XDG_CONFIG_HOME", nullptr);
         win::set_environment("HOME", nullptr);
         return std::string("There is no home folder to keep the profile in.");
       },
       std::nullopt, 0, [&] {}},
      {"a home folder that does not exist",
       [&] {
         // A HOME that names a nonexistent folder must give the same reason as no HOME, and the
         // check makes sure that the wizard didn't create it.
         win::set_environment("KURV_SYSTEM_DIR", nullptr);
         win::set_environment("XDG_CONFIG_HOME", nullptr);
         win::set_environment("HOME", home.c_str());
         return std::string("There is no home folder to keep the profile in.");
       },
       std::nullopt, 0, [&] { EXPECT_FALSE(fs::exists(home)) << "not made"; }},
      {"a file where the system folder must be",
       [&] {
         // A regular file stands where a parent folder is needed, so "plain/kurv" can't be made.
         // The file must survive with its content.
         write_file(system_dir.path / "plain", "x");
         win::set_environment("KURV_SYSTEM_DIR", (system_dir.path / "plain" / "kurv").c_str());
         return "The folder " + (system_dir.path / "plain" / "kurv").string() +
                " cannot be made: a file is in the way.";
       },
       std::nullopt, 0,
       [&] { EXPECT_EQ(read_file(system_dir.path / "plain"), "x"); }},
      {"a read-only profile",
       [&] {
         write_file(profile_path(), kept);
         // Mode 0444 stops neither root nor a rename over the file, so the refusal has to rest on
         // the mode itself. Checking the mode afterwards shows that the file wasn't swapped for a
         // new one.
         fs::permissions(profile_path(), fs::perms(0444));
         return profile_path().string() + " is read-only.";
       },
       std::nullopt, 0,
       [&] {
         EXPECT_EQ(read_file(profile_path()), kept);
         EXPECT_EQ(fs::status(profile_path()).permissions(), fs::perms(0444));
       }},
      {"a folder that may not be written",
       [&] { return system_dir.path.string() + " may not be written."; },
       DurableCall::openat, EACCES, [&] {}},
      {"a full disk",
       [&] {
         // The failure hits fsync, after the new bytes were written but before they may take the
         // place of the old profile, so the old content must still be there.
         write_file(profile_path(), kept);
         return std::string("The disk is full.");
       },
       DurableCall::fsync, ENOSPC,
       [&] { EXPECT_EQ(read_file(profile_path()), kept); }},
      {"a write-protected disk",
       [&] {
         return "The disk of " + system_dir.path.string() + " is write-protected.";
       },
       DurableCall::openat, EROFS, [&] {}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Runs before start(), because some cases change the folder that the wizard looks in.
    const std::string reason = c.prepare();
    start();
    to_owner_page();
    replace_text(wizard.owner_name_field, "Jane Roe");
    std::string err;
    {
      // The injected failure lives only in this block. Starting the wizard comes before it, and
      // the checks and clean-up come after it, so they work with normal file calls.
      std::optional<DurableFaults> faults;
      if (c.failing_call) {
        faults.emplace(0, 0);
        faults->switch_off(*c.failing_call, c.error);
      }
      err = finish_from_owner_page();
    }
    // The whole text is compared, so a second box or a stray message would fail the case as well.
    EXPECT_EQ(err, "Quenlo Suite for Kurv: Could Not Save Registration Information\n" + reason +
                        "\n");
    EXPECT_EQ(finish(), -1) << "the wizard ends with -1 once the box is dismissed";
    c.check();
    // The trailing dot matters: the profile "qls2.ini" itself doesn't match, while a name such as
    // "qls2.ini.x" does.
    for (const std::string& name : names_in(system_dir.path)) {
      EXPECT_EQ(name.find("qls2.ini."), std::string::npos) << "a temporary was left: " << name;
    }
    // Back to a clean system folder for the next case.
    win::set_environment("KURV_SYSTEM_DIR", system_dir.path.c_str());
    win::set_environment("HOME", previous_home.empty() ? nullptr : previous_home.c_str());
    std::error_code ignored;
    // Gives the owner full access again before the removal. Cases without a profile make this
    // fail, which is ignored.
    fs::permissions(profile_path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    // names_in() returns a finished list, so removing entries doesn't disturb a running directory
    // walk.
    for (const std::string& name : names_in(system_dir.path)) {
      fs::remove_all(system_dir.path / name, ignored);
    }
  }
}

// With no field edited there is nothing to write, so the read-only mode must not cause a message
// or the -1.
TEST_F(SaveTest, ANotWritableProfileWithNothingToStoreEndsAsUsual) {
  write_file(profile_path(), "[Common]\nUserName=Kept\n");
  fs::permissions(profile_path(), fs::perms(0444));
  start();
  to_owner_page();
  EXPECT_EQ(finish_from_owner_page(), "");
  EXPECT_EQ(finish(), 0);
}

TEST_F(SaveTest, AFolderThatMayNotBeWrittenIsTold) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "skipped: root may write any folder (the refusal itself is tested with an "
                    "injected EACCES)";
  }
  fs::permissions(system_dir.path, fs::perms(0555));
  start();
  to_owner_page();
  replace_text(wizard.owner_name_field, "Jane Roe");
  const std::string err = finish_from_owner_page();
  // Access is restored before the checks, so that a failed check can't leave behind a folder that
  // is hard to remove.
  fs::permissions(system_dir.path, fs::perms(0755));
  EXPECT_NE(err.find(system_dir.path.string() + " may not be written."), std::string::npos) << err;
  EXPECT_EQ(finish(), -1);
  // Neither a profile nor a temporary may have been made in the refused folder.
  EXPECT_TRUE(names_in(system_dir.path).empty());
}

TEST_F(SaveTest, ADiskThatReallyFillsUpIsTold) {
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: mounting a small tmpfs as a full disk needs root";
  const fs::path disk = system_dir.path / "disk";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
    GTEST_SKIP() << "skipped: a tmpfs cannot be mounted here (" << std::strerror(errno) << ")";
  }
  // Unmounts however the test body is left, including by a failed assertion. MNT_DETACH lets the
  // unmount go through even if something on the disk is still open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  win::set_environment("KURV_SYSTEM_DIR", disk.c_str());
  const std::string kept = "[Common]\nUserName=Kept\n";
  // The profile has to be written before the filler, since there is no room for it afterwards.
  write_file(disk / "qls2.ini", kept);
  // Fill the disk to its last byte.
  {
    std::FILE* filler = std::fopen((disk / "filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::string block(4096, 'f');
    // Writes whole blocks until one comes back short, which is the sign that the 64k are used up.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    std::fclose(filler);
  }
  start();
  to_owner_page();
  // Eighty letters make the new profile clearly longer than the 23 bytes kept now, so saving it
  // needs space that the disk doesn't have.
  replace_text(wizard.owner_name_field, std::string(80, 'J').c_str());
  const std::string err = finish_from_owner_page();
  EXPECT_NE(err.find("Could Not Save Registration Information\nThe disk is full."),
            std::string::npos)
      << err;
  EXPECT_EQ(finish(), -1);
  EXPECT_EQ(read_file(disk / "qls2.ini"), kept);
  // The exact list shows that the failed save removed its temporary file as well.
  EXPECT_EQ(names_in(disk), (std::vector<std::string>{"filler", "qls2.ini"}));
}

TEST_F(SaveTest, TheReasonsAreOneLineEach) {
  struct Row {
    platform::ProfileProblem problem;
    const char* reason;
  };
  const Row rows[] = {
      {platform::ProfileProblem::denied, "/f/qls2.ini may not be written."},
      {platform::ProfileProblem::unreadable, "/f/qls2.ini may not be read."},
      {platform::ProfileProblem::not_a_file, "/f/qls2.ini is not a file."},
      {platform::ProfileProblem::folder_missing, "The folder /f/qls2.ini does not exist."},
      {platform::ProfileProblem::link_loop, "The links of /f/qls2.ini lead round in a circle."},
      {platform::ProfileProblem::other, "System error 5 at /f/qls2.ini."},
  };
  // Each row gets the same code 5 and the same path; only the row for "other" expects the number
  // in its text. For a missing folder, the path is reported as the folder.
  for (const Row& row : rows) {
    const std::string text = setup::save_failure_text(
        platform::ProfileFault{row.problem, 5, "/f/qls2.ini"});
    EXPECT_EQ(text, std::string("Could Not Save Registration Information\n") + row.reason);
  }
}

}  // namespace
}  // namespace wizard_test
