// The durable-replacement routine and its three callers, with every system call of a
// replacement made to fail in turn: whatever fails, the file being replaced is its old self
// and no temporary is left beside it (the packer's host leaves its temporary to the packer,
// which deletes it); once nothing fails, the file is its new self.
#include "platform/common/durable_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/common/posix_host.h"
#include "platform/profile/profile_service.h"
#include "platform/restore/restore_service.h"
#include "platform/testing/durable_faults.h"
#include "platform/testing/posix_host_testing.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using durable::DurableCall;
using durable::DurableFaults;

// Builds real files in a scratch folder, makes one system call of a replacement fail at a time,
// and looks at what is left on disk. DurableFaults counts the calls made while it is in scope and
// fails the one chosen; a test repeats its replacement with the next number until a run finishes
// with no fault fired. The first tests drive durable::commit directly, and the later ones go
// through the packer's host, the restore service and the profile service by way of sweep. A run
// may succeed although a fault fired, and the old state must then be put back before the next run.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes missing parent folders first. An existing file is truncated in place and so keeps its
// permissions, which the tests rely on when they put old contents back. The stream closes on
// return, so the bytes can be read at once.
void spit(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Directory order is unspecified, so the names are sorted to be comparable with a fixed list.
// Names that begin with a dot are included, which is how a leftover ".t-" temporary would show up.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a scratch folder of its own and removes it afterwards, whatever the test left in
// it.
class DurableReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("kurv-durable-" + std::to_string(random()));
    // create_directory returns false for a folder that exists already, so a clash of random names
    // stops the test instead of mixing two runs.
    ASSERT_TRUE(fs::create_directory(root_));
    // Resolves symbolic links on the way to the temporary folder, so that paths built from the
    // root name it directly.
    root_ = fs::canonical(root_);
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure there and does not throw out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
};

// What a caller of the routine asks for, and what a failure leaves.
struct Caller {
  const char* label;
  bool original_exists;
  // Says whether a file must already be under the target name, may be there, or is not looked to
  // for anything to take over.
  durable::Original original;
  unsigned carry;
  bool replace;
  // True when the commit takes over the descriptor and closes it; false when the caller keeps it
  // and closes it later.
  bool close_fd;
  bool keep_temporary;
};

TEST_F(DurableReplaceTest, EveryFailingCallLeavesTheTargetAsItWasAndNoTemporary) {
  const Caller callers[] = {
      // label                       exists original                      carry
      {"packer, existing file", true, durable::Original::required, durable::kCarryOwner |
           durable::kCarryMode | durable::kCarryUserAttributes | durable::kCarryTimes,
       true, false, true},
      {"packer, new file", false, durable::Original::none, 0, true, false, true},
      {"restore, replacing", true, durable::Original::none, 0, true, true, false},
      {"restore, into a free name", false, durable::Original::none, 0, false, true, false},
      {"profile", true, durable::Original::if_any, durable::kCarryMode, true, true, false},
  };
  for (const Caller& caller : callers) {
    SCOPED_TRACE(caller.label);
    const fs::path folder_path = root_ / "f";
    // Starts each caller from an empty folder, so that files of the one before cannot enter the
    // name lists.
    fs::remove_all(folder_path);
    fs::create_directories(folder_path);
    if (caller.original_exists) {
      spit(folder_path / "target", "old");
      fs::permissions(folder_path / "target", fs::perms(0640));
      ::setxattr((folder_path / "target").c_str(), "user.NOTE", "kept", 4, 0);  // where it may
    }
    // Taken before a temporary exists: it holds "target" or nothing, and a failed run has to come
    // back to exactly this list.
    const std::vector<std::string> before = names_in(folder_path);
    bool succeeded = false;
    unsigned runs = 0;
    // The number of calls in a commit is not known here, so nth grows until a run in which no
    // fault fired. The bound of 100 ends the loop if that never happens.
    for (unsigned nth = 1; !succeeded && nth < 100; ++nth) {
      SCOPED_TRACE("failing call " + std::to_string(nth));
      UniqueFd folder;
      ASSERT_EQ(durable::open_folder(folder_path.c_str(), &folder), 0);
      std::string temp;
      UniqueFd fd;
      // The temporary is made and filled before the faults are switched on, so the numbering
      // starts at the commit's own first call.
      ASSERT_EQ(durable::create_temporary(folder.get(), ".t-", &temp, &fd), 0);
      ASSERT_EQ(::write(fd.get(), "new", 3), 3);
      durable::Commit commit;
      commit.folder = folder.get();
      commit.temp_name = temp.c_str();
      commit.target_name = "target";
      // release gives the descriptor up, so that it is not closed a second time when fd goes out
      // of scope. With get, fd still owns it and closes it at the end of the run.
      commit.fd = caller.close_fd ? fd.release() : fd.get();
      commit.close_fd = caller.close_fd;
      commit.original = caller.original;
      commit.carry = caller.carry;
      commit.refuse_several_names = caller.original == durable::Original::required;
      commit.mode_without_original = 0640;
      commit.replace = caller.replace;
      commit.keep_temporary_on_failure = caller.keep_temporary;
      int error = 0;
      bool fired = false;
      {
        // The braces keep the faults to the commit alone; the file checks below must not be hit by
        // them. The fired flag is read before the object goes.
        DurableFaults faults(nth, EIO);
        error = durable::commit(commit);
        fired = faults.fired();
      }
      ++runs;
      if (!fired) {
        // Nothing failed: the replacement is in place, durable, with what it took over.
        EXPECT_EQ(error, 0);
        succeeded = true;
        EXPECT_EQ(slurp(folder_path / "target"), "new");
        EXPECT_EQ(names_in(folder_path), std::vector<std::string>{"target"});
        // Both ways lead to 0640: a carried mode comes from the old file, which was set to 0640,
        // and without an original mode_without_original supplies the same value.
        if (caller.carry & durable::kCarryMode || caller.original == durable::Original::none) {
          EXPECT_EQ(fs::status(folder_path / "target").permissions(), fs::perms(0640));
        }
        continue;
      }
      if (error == 0) {
        // Only the folder's sync after the rename failed: the file has been replaced.
        EXPECT_EQ(slurp(folder_path / "target"), "new");
        EXPECT_EQ(names_in(folder_path), std::vector<std::string>{"target"});
      } else {
        EXPECT_EQ(error, EIO);
        // For a caller without an original, the comparison of the name lists below shows that no
        // target has appeared.
        if (caller.original_exists) {
          EXPECT_EQ(slurp(folder_path / "target"), "old");
        }
        if (caller.keep_temporary) {
          // The packer's host leaves the temporary to its caller, who deletes it.
          EXPECT_TRUE(fs::exists(folder_path / temp));
          durable::remove_temporary(folder.get(), temp.c_str());
        }
        // A new file's caller expects an empty folder here, and the others just "target".
        EXPECT_EQ(names_in(folder_path), before);
      }
      // The next run starts from the old file again.
      if (caller.original_exists && error == 0) spit(folder_path / "target", "old");
      if (!caller.original_exists && error == 0) fs::remove(folder_path / "target");
    }
    EXPECT_TRUE(succeeded);
    // The run without a fault is counted too, so 4 runs mean at least three calls that were made
    // to fail.
    EXPECT_GE(runs, 4u) << "every step of the commit was made to fail";
  }
}

// Covers the way round a missing renameat2. A hard link fails with EEXIST when the name is taken,
// so it can stand in for a rename that must not replace.
TEST_F(DurableReplaceTest, IntoAFreeNameOnlyWhereNoRenameWithoutReplacingExists) {
  const fs::path folder_path = root_ / "f";
  fs::create_directories(folder_path);
  spit(folder_path / "taken", "old");
  for (const char* target : {"taken", "free"}) {
    SCOPED_TRACE(target);
    UniqueFd folder;
    ASSERT_EQ(durable::open_folder(folder_path.c_str(), &folder), 0);
    std::string temp;
    UniqueFd fd;
    ASSERT_EQ(durable::create_temporary(folder.get(), ".t-", &temp, &fd), 0);
    ASSERT_EQ(::write(fd.get(), "new", 3), 3);
    durable::Commit commit;
    commit.folder = folder.get();
    commit.temp_name = temp.c_str();
    commit.target_name = target;
    commit.fd = fd.release();
    commit.close_fd = true;
    commit.replace = false;
    // Calls are numbered from 1, so 0 picks none of them; the one failure in this test is the
    // renameat2 switched off next.
    DurableFaults faults(0, 0);
    faults.switch_off(DurableCall::renameat2, EINVAL);  // a hard link and an unlink instead
    const int error = durable::commit(commit);
    if (std::string(target) == "taken") {
      EXPECT_EQ(error, EEXIST);
      EXPECT_EQ(slurp(folder_path / "taken"), "old");
    } else {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(slurp(folder_path / "free"), "new");
      // A count of 1 shows that the temporary name was unlinked after the link was made; with both
      // names left it would be 2.
      EXPECT_EQ(fs::hard_link_count(folder_path / "free"), 1u);
    }
  }
  // Checked after both rounds: neither the refused commit nor the successful one left a ".t-" name
  // behind.
  EXPECT_EQ(names_in(folder_path), (std::vector<std::string>{"free", "taken"}));
}

// A rename would give the new contents to one name and leave the other on the old file, so the
// commit is refused with EACCES and the temporary is removed.
TEST_F(DurableReplaceTest, AFileWithSeveralNamesIsRefusedWhereTheCallerAsks) {
  const fs::path folder_path = root_ / "f";
  spit(folder_path / "target", "old");
  fs::create_hard_link(folder_path / "target", folder_path / "twin");
  UniqueFd folder;
  ASSERT_EQ(durable::open_folder(folder_path.c_str(), &folder), 0);
  std::string temp;
  UniqueFd fd;
  ASSERT_EQ(durable::create_temporary(folder.get(), ".t-", &temp, &fd), 0);
  durable::Commit commit;
  commit.folder = folder.get();
  commit.temp_name = temp.c_str();
  commit.target_name = "target";
  commit.fd = fd.release();
  commit.close_fd = true;
  commit.original = durable::Original::required;
  commit.refuse_several_names = true;
  EXPECT_EQ(durable::commit(commit), EACCES);
  EXPECT_EQ(slurp(folder_path / "twin"), "old");
  EXPECT_EQ(names_in(folder_path), (std::vector<std::string>{"target", "twin"}));
}

// ---------------------------------------------------------------------------------------
// The three callers, each with the Nth call of its replacement failing.

// Runs attempt with the Nth call failing (ENOSPC), for N = 1, 2, ... until none fails;
// check(ok, failed) looks at what the attempt left: ok when the attempt succeeded, failed the
// call that was made to fail (nullptr when none was). Returns the number of runs.
template <class Attempt, class Check>
unsigned sweep(Attempt attempt, Check check) {
  unsigned runs = 0;
  for (unsigned nth = 1; nth < 100; ++nth) {
    SCOPED_TRACE("failing call " + std::to_string(nth));
    bool fired = false;
    bool ok = false;
    // Just a starting value; it is overwritten inside the block and reaches check only when a
    // fault fired.
    DurableCall failed = DurableCall::openat;
    {
      // The attempt runs while the faults are active and check runs after they have gone, so the
      // checks' own file calls neither count nor fail.
      DurableFaults faults(nth, ENOSPC);
      ok = attempt();
      fired = faults.fired();
      failed = faults.failed_call();
    }
    ++runs;
    // The pointer is to a local variable and is valid only during this call of check.
    check(ok, fired ? &failed : nullptr);
    // Leaves after check has seen the clean run, so the final state is examined as well and is
    // included in the count.
    if (!fired) break;
  }
  return runs;
}

TEST_F(DurableReplaceTest, ThePackersReplacementKeepsTheOriginalUntilItsCommitSucceeds) {
  const std::string drives = "C=/,D=" + root_.string();
  setenv("KURV_DRIVES", drives.c_str(), 1);
  // The drive mapping is read from the environment on reload, so this has to follow setenv; the
  // same pair at the end takes the mapping away again.
  posix_host_reload_configuration();
  FileService* files = posix_packer_host().files;
  spit(root_ / "Out" / "Dest.pak", "old contents");
  fs::permissions(root_ / "Out" / "Dest.pak", fs::perms(0640));
  const unsigned runs = sweep(
      [&] {
        char temp[260] = {};
        FileHandle handle = 0;
        const HostCode made =
            files->create_replacement("D:\\OUT\\DEST.PAK", temp, sizeof temp, &handle);
        // The fault can hit the making of the temporary itself. There is then no handle to close
        // and nothing to delete, and ENOSPC arrives as kDiskFull.
        if (made != kOk) {
          EXPECT_EQ(made, kDiskFull);
          return false;
        }
        std::uint32_t n = 0;
        EXPECT_EQ(files->write_file(handle, "new", 3, &n), kOk);
        const HostCode code = files->commit_replacement(handle, temp, "D:\\OUT\\DEST.PAK",
                                                        CommitKind::replace_keeping_dates);
        // The handle stays the caller's through the commit, failed or not, and is closed before
        // the temporary is deleted.
        EXPECT_EQ(files->close_file(handle), kOk);
        if (code != kOk) {
          // The code names the cause, and the packer deletes what is left.
          EXPECT_EQ(code, kDiskFull);
          EXPECT_EQ(files->delete_file(temp), kOk);
        }
        return code == kOk;
      },
      [&](bool ok, const DurableCall* failed) {
        const bool fired = failed != nullptr;
        EXPECT_EQ(names_in(root_ / "Out"), std::vector<std::string>{"Dest.pak"});
        // Holds after success and failure alike, because the mode is carried over before the new
        // file takes the name.
        EXPECT_EQ(fs::status(root_ / "Out" / "Dest.pak").permissions(), fs::perms(0640));
        if (!ok) {
          EXPECT_EQ(slurp(root_ / "Out" / "Dest.pak"), "old contents");
        } else {
          EXPECT_EQ(slurp(root_ / "Out" / "Dest.pak"), "new");
          // The commit succeeded despite a fault, so the name now holds "new"; the next run needs
          // the old contents to tell failure from success. After the clean run there is no next
          // one.
          if (fired) spit(root_ / "Out" / "Dest.pak", "old contents");
        }
      });
  EXPECT_GE(runs, 5u);
  unsetenv("KURV_DRIVES");
  posix_host_reload_configuration();
}

TEST_F(DurableReplaceTest, ARestoredFileIsWholeUnderItsNameOrNotThere) {
  RestoreService& service = restore_service();
  ASSERT_TRUE(service.open_target((root_ / "target").c_str()).ok());
  spit(root_ / "target" / "old.txt", "old");
  // The replacing round comes first and leaves old.txt in place. The second round then uses it as
  // a bystander and checks only that its name is still there.
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replacing" : "into a new name");
    const char* name = replace ? "old.txt" : "new.txt";
    const unsigned runs = sweep(
        [&] {
          OutputHandle handle = 0;
          const RestoreStatus begun = service.begin_file(name, &handle);
          // A failure while the output is begun gives no handle, so there is nothing to write or
          // commit.
          if (!begun.ok()) {
            EXPECT_EQ(begun.host_error, ENOSPC);
            return false;
          }
          EXPECT_TRUE(service.write_file(handle, "restored", 8).ok());
          bool times_set = false;
          // The packed date holds years since 1980 from bit 9, the month from bit 5 and the day
          // below: 44, 1 and 2 give 2 January 2024. The time 0 is midnight.
          const RestoreStatus status = service.commit_file(
              handle, (44 << 9) | (1 << 5) | 2, 0, true, replace, &times_set);
          if (!status.ok()) {
            EXPECT_EQ(status.error, RestoreError::io_failed);
            EXPECT_EQ(status.host_error, ENOSPC);
          }
          return status.ok();
        },
        [&](bool ok, const DurableCall* failed) {
          const bool fired = failed != nullptr;
          const std::vector<std::string> names = names_in(root_ / "target");
          if (replace) {
            EXPECT_EQ(names, std::vector<std::string>{"old.txt"});
            EXPECT_EQ(slurp(root_ / "target" / "old.txt"), ok ? "restored" : "old");
            if (ok && fired) spit(root_ / "target" / "old.txt", "old");
          } else if (ok) {
            EXPECT_EQ(names, (std::vector<std::string>{"new.txt", "old.txt"}));
            EXPECT_EQ(slurp(root_ / "target" / "new.txt"), "restored");
            // Read-only: the permissions without write.
            EXPECT_EQ(fs::status(root_ / "target" / "new.txt").permissions() &
                          fs::perms::owner_write,
                      fs::perms::none);
            // Frees the name again; otherwise the next run would meet its own earlier file and
            // fail for that reason instead of the fault.
            if (fired) fs::remove(root_ / "target" / "new.txt");
          } else {
            EXPECT_EQ(names, std::vector<std::string>{"old.txt"});
          }
        });
    EXPECT_GE(runs, 4u);
  }
  service.close_target();
}

TEST_F(DurableReplaceTest, AProfileWriteStoresEverythingOrNothing) {
  setenv("KURV_SYSTEM_DIR", root_.c_str(), 1);
  const fs::path profile = root_ / "qls2.ini";
  const std::string old_text = "; the owner\n[Common]\nUserName=Jane Roe\n";
  spit(profile, old_text);
  fs::permissions(profile, fs::perms(0640));
  // The drive and folder in this name do not lead to the scratch root; the file that is read and
  // rewritten is qls2.ini in the folder KURV_SYSTEM_DIR names. One handle serves all runs.
  const ProfileHandle handle = profile_open("c:\\kurv\\qls2.ini");
  ASSERT_NE(handle, 0u);
  const unsigned runs = sweep(
      [&] { return profile_write(handle, "Common", "CompanyName", "ACME, Inc."); },
      [&](bool ok, const DurableCall* failed) {
        const bool fired = failed != nullptr;
        EXPECT_EQ(names_in(root_), std::vector<std::string>{"qls2.ini"});
        // A profile whose status cannot be read is written as a new one, for its owner
        // alone; otherwise it keeps its permissions.
        const bool as_new = fired && *failed == DurableCall::fstatat;
        EXPECT_EQ(fs::status(profile).permissions(), as_new ? fs::perms(0600) : fs::perms(0640));
        if (!ok) {
          EXPECT_EQ(slurp(profile), old_text);
        } else {
          // [Common] is the last section, so the new key lands at the end of the text; the comment
          // line and the old key stay byte for byte.
          EXPECT_EQ(slurp(profile), old_text + "CompanyName=ACME, Inc.\n");
          if (fired) {
            spit(profile, old_text);
            // Writing the old text back keeps the current mode, which is 0600 after a run that
            // wrote the profile as new. Without this line the next run would start from the wrong
            // permissions.
            fs::permissions(profile, fs::perms(0640));
          }
        }
      });
  EXPECT_GE(runs, 5u);
  profile_close(handle);
  unsetenv("KURV_SYSTEM_DIR");
}

}  // namespace
}  // namespace platform
