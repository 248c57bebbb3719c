// The POSIX host against a scratch folder that KURV_DRIVES maps as drive D: paths, case,
// wildcards, attributes, dates, extended attributes, sharing locks, error codes, safe
// replacement (and its removal by a signal that ends the process), the keyboard interrupt,
// the console and the code page.
#include "platform/common/posix_host.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/kurv_names.h"
#include "platform/testing/posix_host_testing.h"
#include "tests/platform/open_modes_fixture.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using open_modes::kAddDestination;
using open_modes::kPackDestination;
using open_modes::kReadAlone;
using open_modes::kReadShared;

// Runs the POSIX host's services against real files and compares both sides: what the service
// reports, and what the standard library sees on disk. The fixture maps drive D: to a fresh
// scratch folder and C: to the root, reloads the host's configuration, and keeps the file service
// for the tests. Most tests then lay out files, call the service with DOS-style paths, and check
// codes, contents and leftover names. The mapping, code page and working directory are
// process-wide, so a test that changes one reloads the configuration, and TearDown puts them back.
// Tests that need a signal's default end or other standard streams run in a child process.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parent folders are made as needed. An existing file is truncated in place, so its mode and hard
// links stay as they are.
void spit(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Owns the scratch folder and the process-wide settings around one test. The test bodies use
// files_ for the host's view and root_ for the disk's.
class PosixHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("kurv-host-" + std::to_string(random()));
    ASSERT_TRUE(fs::create_directory(root_));
    // The root goes into KURV_DRIVES and is compared with resolved paths later, so it must hold no
    // symbolic link itself.
    root_ = fs::canonical(root_);
    // Remembered because some tests move into the scratch folder, which cannot stay the working
    // directory once it is removed.
    saved_cwd_ = fs::current_path();
    // Both folders contain the scratch files: C: through the root and D: directly. Tests on drive
    // choice depend on this overlap.
    const std::string drives = "C=/,D=" + root_.string();
    setenv("KURV_DRIVES", drives.c_str(), 1);
    // A code page set in the environment of the test run would change lead bytes and case folding.
    unsetenv("KURV_CODEPAGE");
    // Must follow the environment changes; the services work from the configuration taken at the
    // last reload.
    posix_host_reload_configuration();
    files_ = posix_packer_host().files;
  }

  void TearDown() override {
    // Leaves the scratch folder before it is deleted.
    fs::current_path(saved_cwd_);
    std::error_code ignored;
    // Gives the owner full access to the root again, so that the removal can list and unlink what
    // is in it.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
    unsetenv("KURV_DRIVES");
    unsetenv("KURV_CODEPAGE");
    // Reloading after the variables are gone keeps this test's mapping from reaching the next one.
    posix_host_reload_configuration();
  }

  // Puts a relative DOS path on the mapped drive; d("A.TXT") is "D:\A.TXT", which lies in root_.
  std::string d(const std::string& rest) { return "D:\\" + rest; }

  std::string full_path(const std::string& path) {
    // Zeroed, so that a query that fails without writing gives an empty string and not stray
    // bytes.
    char out[260] = {};
    EXPECT_EQ(files_->query_full_path(path.c_str(), out, sizeof out), kOk) << path;
    return out;
  }

  std::string read_all(FileHandle handle) {
    std::string text;
    char buffer[7];  // small, so that several reads are needed
    for (;;) {
      // End of file is a successful read of 0 bytes. Resetting got on each pass also ends the loop
      // after a failed read that leaves it alone.
      std::uint32_t got = 0;
      EXPECT_EQ(files_->read_file(handle, buffer, sizeof buffer, &got), kOk);
      if (got == 0) return text;
      text.append(buffer, got);
    }
  }

  // Searches with filter 0, so hidden files and folders are left out. A caller that wants to know
  // why the list is empty passes first_code.
  std::vector<std::string> find_all(const std::string& pattern, HostCode* first_code = nullptr) {
    std::vector<std::string> names;
    SearchHandle search = 0;
    FindData match;
    HostCode code = files_->find_first(pattern.c_str(), 0, &search, &match);
    if (first_code != nullptr) *first_code = code;
    // A failed find_first opens no search, so there is nothing to close on this way out.
    if (code != kOk) return names;
    do {
      EXPECT_EQ(match.name_length, std::string(match.name).size());
      // match is filled again by the next find_next, so the name is copied before that.
      names.push_back(match.name);
    } while (files_->find_next(search, &match) == kOk);
    EXPECT_EQ(files_->find_close(search), kOk);
    return names;
  }

  fs::path root_;
  fs::path saved_cwd_;
  FileService* files_ = nullptr;
};

TEST_F(PosixHostTest, MapsDrivesAndFindsNamesWithoutRegardToCase) {
  spit(root_ / "Mixed" / "Case.txt", "content");
  FileHandle handle = 0;
  ASSERT_EQ(files_->open_file(d("MIXED\\CASE.TXT").c_str(), kReadShared, &handle), kOk);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(read_all(handle), "content");
  EXPECT_EQ(files_->close_file(handle), kOk);

  // Forward slashes and dots work too.
  ASSERT_EQ(files_->open_file("d:/mixed/./x/../case.txt", kReadShared, &handle), kOk);
  EXPECT_EQ(files_->close_file(handle), kOk);

  // A new file gets the name as given, inside the folder as it exists.
  ASSERT_EQ(files_->open_file(d("MIXED\\New.Txt").c_str(), kPackDestination, &handle), kOk);
  EXPECT_EQ(files_->close_file(handle), kOk);
  EXPECT_TRUE(fs::exists(root_ / "Mixed" / "New.Txt"));

  // ".." never climbs out of the drive's folder.
  spit(root_ / "top.txt", "top");
  // Three steps up from the drive's root still end at the root, so this names top.txt in the
  // scratch folder and nothing above it.
  ASSERT_EQ(files_->open_file("D:\\..\\..\\..\\TOP.TXT", kReadShared, &handle), kOk);
  EXPECT_EQ(read_all(handle), "top");
  EXPECT_EQ(files_->close_file(handle), kOk);

  std::uint16_t drive = 0;
  std::uint32_t map = 0;
  ASSERT_EQ(files_->query_current_drive(&drive, &map), kOk);
  // Bit 0 stands for A:, so C: is bit 2 and D: is bit 3, together 4 + 8 = 12. Drives without a
  // mapping have no bit.
  EXPECT_EQ(map, (1u << 2) | (1u << 3));  // C: and D:
}

TEST_F(PosixHostTest, CurrentDirectoryIsTheWorkingDirectoryUnderItsDrive) {
  spit(root_ / "Sub" / "Deep" / "x.txt", "here");
  fs::current_path(root_ / "Sub" / "Deep");
  // The reload comes after the change of folder, so the queries below start from a configuration
  // made in the new one.
  posix_host_reload_configuration();
  std::uint16_t drive = 0;
  std::uint32_t map = 0;
  ASSERT_EQ(files_->query_current_drive(&drive, &map), kOk);
  // Drive numbers count from 1 for A:, one more than the bit positions in the map.
  EXPECT_EQ(drive, 4);  // D:, the deepest mapped folder that holds the working directory
  char directory[260];
  // 0 asks for the current drive. The answer has neither a drive letter nor a leading backslash.
  ASSERT_EQ(files_->query_current_directory(0, directory, sizeof directory), kOk);
  EXPECT_STREQ(directory, "Sub\\Deep");
  ASSERT_EQ(files_->query_current_directory(3, directory, sizeof directory), kOk);
  EXPECT_STREQ(directory, "");  // another drive: its root
  // 5 is E:, which KURV_DRIVES does not map.
  EXPECT_EQ(files_->query_current_directory(5, directory, sizeof directory), kInvalidDrive);
  // "Sub\Deep" takes 8 characters and a terminator, so a buffer of 4 is refused and the path is
  // not cut.
  EXPECT_EQ(files_->query_current_directory(0, directory, 4), kFilenameTooLong);

  FileHandle handle = 0;
  // A name without drive or folder is looked up in the working directory, still without regard to
  // case.
  ASSERT_EQ(files_->open_file("X.TXT", kReadShared, &handle), kOk);
  EXPECT_EQ(read_all(handle), "here");
  EXPECT_EQ(files_->close_file(handle), kOk);
  EXPECT_EQ(full_path("..\\X.TXT"), "D:\\Sub\\X.TXT");
}

// One spelling per existing file lets a caller find out by comparing strings that two arguments
// name the same file, for example source and destination.
TEST_F(PosixHostTest, FullPathIsTheSameForEveryNameOfOneFile) {
  spit(root_ / "Dir" / "a.txt", "a");
  // The link gives the same folder a second name; the full path has to come out through "Dir", not
  // "Link".
  fs::create_directory_symlink(root_ / "Dir", root_ / "Link");
  const std::string canonical = full_path(d("Dir\\a.txt"));
  EXPECT_EQ(canonical, "D:\\Dir\\a.txt");
  EXPECT_EQ(full_path(d("DIR\\A.TXT")), canonical);
  EXPECT_EQ(full_path(d("dir\\.\\..\\DIR\\A.TXT")), canonical);
  EXPECT_EQ(full_path(d("LINK\\A.TXT")), canonical);
  // The same file through drive C: maps to the deepest drive that holds it.
  EXPECT_EQ(full_path("C:" + (root_ / "Dir" / "a.txt").string()), canonical);
  // A file that does not exist keeps the name as written after the existing folder.
  EXPECT_EQ(full_path(d("dir\\NEW.PAK")), "D:\\Dir\\NEW.PAK");
  char small[8];
  // "D:\Dir\a.txt" needs 12 characters and a terminator, more than the 8 bytes offered.
  EXPECT_EQ(files_->query_full_path(d("Dir\\a.txt").c_str(), small, sizeof small),
            kFilenameTooLong);
}

TEST_F(PosixHostTest, WildcardsFilterAndSortMatches) {
  for (const char* name : {"b.txt", "A.TXT", "c.doc", "README", ".hidden", "d.Txt"}) {
    spit(root_ / name, name);
  }
  // A folder whose name fits *.txt, so that the pattern alone would match it; only its type keeps
  // it out.
  fs::create_directory(root_ / "sub.txt");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  };
  // The names come in byte order, capitals before small letters. As in DOS, *.* also matches a
  // name without a dot, and readme.* matches README.
  const Case cases[] = {
      {"*.*", {"A.TXT", "README", "b.txt", "c.doc", "d.Txt"}},  // no hidden, no folder
      {"*", {"A.TXT", "README", "b.txt", "c.doc", "d.Txt"}},
      {"*.txt", {"A.TXT", "b.txt", "d.Txt"}},
      {"?.DOC", {"c.doc"}},
      {"readme.*", {"README"}},
      {"B.TXT", {"b.txt"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_all(d(c.pattern)), c.names) << c.pattern;
  }
  HostCode code = kOk;
  EXPECT_TRUE(find_all(d("*.exe"), &code).empty());
  EXPECT_EQ(code, kFileNotFound);
  // The two failures are told apart: a folder without a match gives kFileNotFound, a folder that
  // does not exist gives kPathNotFound.
  EXPECT_TRUE(find_all(d("none\\*.*"), &code).empty());
  EXPECT_EQ(code, kPathNotFound);
  EXPECT_TRUE(find_all(d("sub.txt"), &code).empty());  // a folder is no match with filter 0
  EXPECT_EQ(code, kFileNotFound);

  // With the hidden and directory bits in the filter they are found.
  SearchHandle search = 0;
  FindData match;
  ASSERT_EQ(files_->find_first(d(".h*").c_str(), kAttrHidden, &search, &match), kOk);
  EXPECT_STREQ(match.name, ".hidden");
  EXPECT_EQ(match.attributes, kAttrHidden | kAttrArchive);
  // Running out of matches leaves the search open; it still has to be closed, and a second close
  // finds the handle gone.
  EXPECT_EQ(files_->find_next(search, &match), kNoMoreFiles);
  EXPECT_EQ(files_->find_close(search), kOk);
  EXPECT_EQ(files_->find_close(search), kInvalidHandle);
}

TEST_F(PosixHostTest, AttributesComeFromPermissionsNamesAndTypes) {
  spit(root_ / "plain.txt", "x");
  spit(root_ / ".dot", "x");
  fs::create_directory(root_ / "folder");
  std::uint16_t attributes = 0;
  ASSERT_EQ(files_->query_path_attributes(d("PLAIN.TXT").c_str(), &attributes), kOk);
  EXPECT_EQ(attributes, kAttrArchive);
  ASSERT_EQ(files_->query_path_attributes(d(".DOT").c_str(), &attributes), kOk);
  // The leading dot is what makes a file hidden; the archive bit is set for both plain files.
  EXPECT_EQ(attributes, kAttrArchive | kAttrHidden);
  ASSERT_EQ(files_->query_path_attributes(d("folder").c_str(), &attributes), kOk);
  EXPECT_EQ(attributes, kAttrDirectory);
  ASSERT_EQ(files_->query_path_attributes("D:\\", &attributes), kOk);
  EXPECT_EQ(attributes, kAttrDirectory);

  // Read-only clears every write bit; clearing it gives the owner write back.
  fs::permissions(root_ / "plain.txt", fs::perms(0664));
  ASSERT_EQ(files_->set_path_attributes(d("plain.txt").c_str(), kAttrReadOnly | kAttrHidden), kOk);
  // Taking the write bits 0222 from 0664 leaves 0444.
  EXPECT_EQ(fs::status(root_ / "plain.txt").permissions(), fs::perms(0444));
  ASSERT_EQ(files_->query_path_attributes(d("plain.txt").c_str(), &attributes), kOk);
  EXPECT_EQ(attributes, kAttrReadOnly | kAttrArchive);  // hidden has no meaning here

  // Kurv refuses to write or delete a read-only file, whoever runs the program.
  FileHandle handle = 0;
  // The refusal comes from the missing write bits and not from the system's own check, which would
  // let a superuser through.
  EXPECT_EQ(files_->open_file(d("plain.txt").c_str(), kPackDestination, &handle), kAccessDenied);
  EXPECT_EQ(files_->delete_file(d("plain.txt").c_str()), kAccessDenied);
  EXPECT_EQ(slurp(root_ / "plain.txt"), "x");

  ASSERT_EQ(files_->set_path_attributes(d("plain.txt").c_str(), 0), kOk);
  // Only the owner's write bit comes back: 0444 and 0200 give 0644, not the 0664 the file had
  // before it was made read-only.
  EXPECT_EQ(fs::status(root_ / "plain.txt").permissions(), fs::perms(0644));
  EXPECT_EQ(files_->delete_file(d("plain.txt").c_str()), kOk);
  EXPECT_FALSE(fs::exists(root_ / "plain.txt"));

  // A device is no file to open.
  setenv("KURV_DRIVES", ("D=" + root_.string() + ",E=/dev").c_str(), 1);
  posix_host_reload_configuration();
  EXPECT_EQ(files_->open_file("E:\\null", kReadShared, &handle), kAccessDenied);
  ASSERT_EQ(files_->query_path_attributes("E:\\null", &attributes), kOk);
  // Tests the one bit, since the other attributes depend on the permissions of the device on this
  // machine.
  EXPECT_TRUE(attributes & kAttrSystem);
}

TEST_F(PosixHostTest, DatesRoundTripInLocalTime) {
  spit(root_ / "dated.txt", "x");
  FileHandle handle = 0;
  ASSERT_EQ(files_->open_file(d("dated.txt").c_str(), kAddDestination, &handle), kOk);
  // Years since 1980 start at bit 9, the month at bit 5 and the day at bit 0: 19 * 512 + 1 * 32 +
  // 2 = 9762.
  const std::uint16_t date = (1999 - 1980) << 9 | 1 << 5 | 2;  // 2 January 1999
  // Seconds are stored in steps of two, so 29 stands for 58; odd seconds cannot be expressed.
  // Hours start at bit 11 and minutes at bit 5.
  const std::uint16_t time = 13 << 11 | 45 << 5 | 29;         // 13:45:58
  ASSERT_EQ(files_->set_file_dates(handle, date, time), kOk);
  // Date 0 would have month 0 and day 0. It is refused, and the query below shows that the date
  // set before is still there.
  EXPECT_EQ(files_->set_file_dates(handle, 0, 0), kInvalidParameter);
  FileInfo info;
  ASSERT_EQ(files_->query_file_info(handle, &info), kOk);
  EXPECT_EQ(info.write_date, date);
  EXPECT_EQ(info.write_time, time);
  EXPECT_EQ(info.size, 1u);
  EXPECT_EQ(info.attributes, kAttrArchive);
  EXPECT_EQ(files_->close_file(handle), kOk);

  // The file's own modification time, read independently, is that moment in local time.
  auto stamp = std::chrono::file_clock::to_sys(fs::last_write_time(root_ / "dated.txt"));
  std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(stamp));
  // localtime returns a pointer to storage that later calls reuse, so the value is copied at once.
  std::tm local = *std::localtime(&seconds);
  // tm_year counts from 1900 and tm_mon from 0, so 1999 and January appear as 99 and 0.
  EXPECT_EQ(local.tm_year, 99);
  EXPECT_EQ(local.tm_mon, 0);
  EXPECT_EQ(local.tm_mday, 2);
  EXPECT_EQ(local.tm_hour, 13);
  EXPECT_EQ(local.tm_min, 45);
  EXPECT_EQ(local.tm_sec, 58);

  SearchHandle search = 0;
  FindData match;
  // The directory search has to give the same packed date and time as the query on the open
  // handle.
  ASSERT_EQ(files_->find_first(d("DATED.TXT").c_str(), 0, &search, &match), kOk);
  EXPECT_EQ(match.write_date, date);
  EXPECT_EQ(match.write_time, time);
  EXPECT_EQ(files_->find_close(search), kOk);
}

TEST_F(PosixHostTest, ExtendedAttributesInTheListLayout) {
  spit(root_ / "ea.txt", "x");
  spit(root_ / "none.txt", "x");
  const char icon[] = {'\x01', '\x00', '\xFF'};
  // Not all file systems store user attributes. The first attempt decides whether the test can run
  // at all, before anything depends on one.
  if (posix_set_extended_attribute(d("ea.txt").c_str(), "ICON", icon, sizeof icon) != kOk) {
    GTEST_SKIP() << "this file system refuses user extended attributes";
  }
  // Set after ICON and with an empty value: the list must still put it first, and an empty value
  // must not make it disappear.
  ASSERT_EQ(posix_set_extended_attribute(d("ea.txt").c_str(), "A", "", 0), kOk);

  FileHandle handle = 0;
  ASSERT_EQ(files_->open_file(d("none.txt").c_str(), kReadShared, &handle), kOk);
  FileInfo info;
  ASSERT_EQ(files_->query_file_info(handle, &info), kOk);
  // A file without attributes still has a list, made up of just the 4-byte total, which counts
  // itself.
  EXPECT_EQ(info.ea_list_size, 4u);
  std::uint8_t empty[4] = {};
  ASSERT_EQ(files_->query_all_extended_attributes(handle, empty, sizeof empty), kOk);
  EXPECT_EQ(empty[0], 4);
  EXPECT_EQ(files_->close_file(handle), kOk);

  ASSERT_EQ(files_->open_file(d("ea.txt").c_str(), kReadShared, &handle), kOk);
  ASSERT_EQ(files_->query_file_info(handle, &info), kOk);
  // An entry takes 5 bytes besides name and value: one leading byte, the name length, a two-byte
  // value length and the zero after the name. Thus 4 + 6 + 12 = 22.
  ASSERT_EQ(info.ea_list_size, 4u + (1 + 0 + 5) + (4 + 3 + 5));
  // The 8 extra bytes are filled with 0xEE so that a write past the end of the list can be seen.
  std::vector<std::uint8_t> list(info.ea_list_size + 8, 0xEE);
  ASSERT_EQ(files_->query_all_extended_attributes(handle, list.data(), 65535), kOk);
  const std::vector<std::uint8_t> expected = {
      22, 0, 0, 0,                                     // total
      0, 1, 0, 0, 'A', 0,                              // sorted by name: "A" first
      0, 4, 3, 0, 'I', 'C', 'O', 'N', 0, 0x01, 0x00, 0xFF,
  };
  EXPECT_EQ(std::vector<std::uint8_t>(list.begin(), list.begin() + 22), expected);
  EXPECT_EQ(list[22], 0xEE);
  // A buffer too small for the list is an error, never a cut list.
  std::vector<std::uint8_t> small(10, 0xEE);
  EXPECT_EQ(files_->query_all_extended_attributes(handle, small.data(), 10), kEaListTooLarge);
  // The list needs 22 bytes and 10 are offered; the first byte is untouched, so nothing is written
  // before the size is checked.
  EXPECT_EQ(small[0], 0xEE);
  EXPECT_EQ(files_->close_file(handle), kOk);
}

TEST_F(PosixHostTest, SharingLocksKeepAFileThatIsReadFromBeingReplaced) {
  spit(root_ / "A.TXT", "original bytes");
  FileHandle source = 0;
  ASSERT_EQ(files_->open_file(d("A.TXT").c_str(), kReadShared, &source), kOk);

  // pack A.TXT A.TXT: the destination open fails with 32 and leaves the file as it was.
  FileHandle destination = 0;
  // This mode truncates the file on opening, so the lock has to be tested before the truncation;
  // in the other order the refused open would already have emptied the source.
  EXPECT_EQ(files_->open_file(d("a.txt").c_str(), kPackDestination, &destination),
            kSharingViolation);
  EXPECT_EQ(slurp(root_ / "A.TXT"), "original bytes");
  EXPECT_EQ(full_path(d("a.txt")), full_path(d("A.TXT")));

  // Other readers that let others read are welcome; one that lets nobody in is not.
  FileHandle reader = 0;
  ASSERT_EQ(files_->open_file(d("A.TXT").c_str(), kReadShared, &reader), kOk);
  EXPECT_EQ(files_->close_file(reader), kOk);
  // Sharing is checked both ways: the new open must accept the handles that exist, and they must
  // accept it. A reader that shares with nobody fails against one that is already there.
  EXPECT_EQ(files_->open_file(d("A.TXT").c_str(), kReadAlone, &reader), kSharingViolation);
  EXPECT_EQ(files_->open_file(d("A.TXT").c_str(), kAddDestination, &reader), kSharingViolation);
  // The refused opens have disturbed neither the contents nor the position of the first handle.
  EXPECT_EQ(read_all(source), "original bytes");
  EXPECT_EQ(files_->close_file(source), kOk);

  // Once the reader is gone the file can be replaced, and replacing truncates it.
  ASSERT_EQ(files_->open_file(d("A.TXT").c_str(), kPackDestination, &destination), kOk);
  // The file is empty as soon as it is opened, before anything is written. This is why packing
  // over a file goes through a replacement.
  EXPECT_EQ(slurp(root_ / "A.TXT"), "");
  // While it is written nobody may read it.
  EXPECT_EQ(files_->open_file(d("A.TXT").c_str(), kReadShared, &reader), kSharingViolation);
  std::uint32_t written = 0;
  ASSERT_EQ(files_->write_file(destination, "new", 3, &written), kOk);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(files_->close_file(destination), kOk);
  EXPECT_EQ(slurp(root_ / "A.TXT"), "new");
}

// Follows one file through its changes: ten digits, AB written over offsets 6 and 7 to give
// 012345AB89, then cut to 9 bytes, which leaves 012345AB8.
TEST_F(PosixHostTest, ReadWriteSeekAndSize) {
  FileHandle handle = 0;
  ASSERT_EQ(files_->open_file(d("rw.bin").c_str(), kPackDestination, &handle), kOk);
  std::uint32_t n = 0;
  ASSERT_EQ(files_->write_file(handle, "0123456789", 10, &n), kOk);
  EXPECT_EQ(n, 10u);
  std::uint64_t at = 0;
  ASSERT_EQ(files_->seek_file(handle, -4, SeekFrom::end, &at), kOk);
  EXPECT_EQ(at, 6u);
  ASSERT_EQ(files_->write_file(handle, "AB", 2, &n), kOk);
  ASSERT_EQ(files_->seek_file(handle, 0, SeekFrom::current, &at), kOk);
  EXPECT_EQ(at, 8u);
  // From offset 8 this would lead to -92. A target before the start is an error and is not moved
  // up to 0.
  EXPECT_EQ(files_->seek_file(handle, -100, SeekFrom::current, &at), kNegativeSeek);
  ASSERT_EQ(files_->set_file_size(handle, 9), kOk);
  char buffer[4];
  EXPECT_EQ(files_->read_file(handle, buffer, sizeof buffer, &n), kAccessDenied);  // write only
  EXPECT_EQ(files_->close_file(handle), kOk);
  EXPECT_EQ(slurp(root_ / "rw.bin"), "012345AB8");
  // The handle number is no longer valid after the close, so closing or writing through it again
  // is reported and does not touch the file.
  EXPECT_EQ(files_->close_file(handle), kInvalidHandle);
  EXPECT_EQ(files_->write_file(handle, "x", 1, &n), kInvalidHandle);
}

TEST_F(PosixHostTest, ErrorCodes) {
  spit(root_ / "file.txt", "x");
  fs::create_directory(root_ / "folder");
  // One character more than the 255 bytes that common file systems allow for a single name.
  const std::string long_name(256, 'N');
  struct Case {
    const char* label;
    std::string path;
    OpenMode mode;
    HostCode code;
  };
  const Case cases[] = {
      {"missing file", d("nothing.txt"), kReadShared, kFileNotFound},
      {"missing folder", d("nowhere\\file.txt"), kReadShared, kPathNotFound},
      {"missing folder on create", d("nowhere\\new.txt"), kPackDestination, kPathNotFound},
      {"file used as a folder", d("file.txt\\x"), kReadShared, kPathNotFound},
      {"unmapped drive", "Q:\\file.txt", kReadShared, kInvalidDrive},
      {"folder opened as a file", d("folder"), kReadShared, kAccessDenied},
      {"drive root opened as a file", "D:\\", kReadShared, kAccessDenied},
      {"name over 255", d(long_name), kReadShared, kFilenameTooLong},
      {"exists but must not", d("file.txt"),
       OpenMode{IfExists::fail, IfMissing::create, Access::write, Sharing::others_may_nothing,
                false},
       kFileExists},
  };
  for (const Case& c : cases) {
    // A fresh handle for each case, so nothing carries over from the one before.
    FileHandle handle = 0;
    EXPECT_EQ(files_->open_file(c.path.c_str(), c.mode, &handle), c.code) << c.label;
  }
  std::uint16_t attributes = 0;
  EXPECT_EQ(files_->query_path_attributes(d("nothing").c_str(), &attributes), kFileNotFound);
  EXPECT_EQ(files_->query_path_attributes(d("nowhere\\x").c_str(), &attributes), kPathNotFound);
  EXPECT_EQ(files_->delete_file(d("nothing").c_str()), kFileNotFound);
  // Deleting is for files; an existing folder is refused with kAccessDenied and not reported as
  // missing.
  EXPECT_EQ(files_->delete_file(d("folder").c_str()), kAccessDenied);
  // The failed create above must not have made the missing folder on its way.
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));

  // The errno table.
  const std::pair<int, HostCode> mapping[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {EACCES, 5}, {EPERM, 5},
      {ENOMEM, 8}, {EROFS, 19}, {ENOSPC, 112}, {EDQUOT, 112}, {ENAMETOOLONG, 1694},
      {0, kGeneralFailure},
  };
  for (const auto& [error_number, code] : mapping) {
    // Numbers are compared with the codes themselves, since callers see them. An errno value
    // without an entry, here 0, gives kGeneralFailure.
    EXPECT_EQ(host_code_from_errno(error_number), code) << error_number;
  }
}

TEST_F(PosixHostTest, ReplacementIsWrittenBesideAndRenamedOver) {
  spit(root_ / "Out" / "Dest.pak", "old contents");
  fs::permissions(root_ / "Out" / "Dest.pak", fs::perms(0640));
  // Noted before the replacement, since replace_keeping_dates has to give the new file this very
  // time, finer parts included.
  const auto old_time = fs::last_write_time(root_ / "Out" / "Dest.pak");
  char temp[260] = {};
  FileHandle handle = 0;
  ASSERT_EQ(files_->create_replacement(d("OUT\\DEST.PAK").c_str(), temp, sizeof temp, &handle),
            kOk);
  // rfind with position 0 can match only at the start, so this tests a prefix. The folder appears
  // as "Out", the way it is on disk, although the request said "OUT".
  EXPECT_EQ(std::string(temp).rfind("D:\\Out\\.pack-", 0), 0u) << temp;
  // Nobody else may use the replacement while it is written.
  FileHandle other = 0;
  EXPECT_EQ(files_->open_file(temp, kReadShared, &other), kSharingViolation);
  std::uint32_t n = 0;
  ASSERT_EQ(files_->write_file(handle, "new", 3, &n), kOk);
  EXPECT_EQ(slurp(root_ / "Out" / "Dest.pak"), "old contents");  // untouched until commit
  // The commit works on the open handle, and the handle is closed afterwards. Closing first would
  // leave the commit nothing to sync or to set attributes through.
  ASSERT_EQ(files_->commit_replacement(handle, temp, d("OUT\\DEST.PAK").c_str(),
                                       CommitKind::replace_keeping_dates), kOk);
  EXPECT_EQ(files_->close_file(handle), kOk);
  EXPECT_EQ(slurp(root_ / "Out" / "Dest.pak"), "new");
  EXPECT_EQ(fs::status(root_ / "Out" / "Dest.pak").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::last_write_time(root_ / "Out" / "Dest.pak"), old_time);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root_ / "Out")) {
    left.push_back(entry.path().filename().string());
  }
  // The temporary name has gone with the rename, so the destination is the only entry left.
  EXPECT_EQ(left, std::vector<std::string>{"Dest.pak"});

  char small[8];
  // The caller needs the temporary's name to commit or delete it, so a buffer too small for the
  // name makes the whole call fail.
  EXPECT_EQ(files_->create_replacement(d("OUT\\DEST.PAK").c_str(), small, sizeof small, &handle),
            kFilenameTooLong);
  EXPECT_EQ(files_->create_replacement(d("NONE\\DEST.PAK").c_str(), temp, sizeof temp, &handle),
            kPathNotFound);
}

// Sorted, because directory order is unspecified. Names with a leading dot are listed too, so a
// leftover ".pack-" file would be noticed.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A large replacement is handed to the disk while it is written; what it holds at the
// commit is still exactly what was last written, parts rewritten after they went out and
// the cut-off tail included.
TEST_F(PosixHostTest, LargeReplacementCommitsWhatWasLastWritten) {
  spit(root_ / "Out" / "Big.pak", "old contents");
  char temp[260] = {};
  FileHandle handle = 0;
  ASSERT_EQ(files_->create_replacement(d("OUT\\BIG.PAK").c_str(), temp, sizeof temp, &handle),
            kOk);
  // 21 pieces of 1 MiB make the file large enough for writing to the disk to begin before the
  // commit.
  constexpr std::size_t kPiece = 1 << 20;
  constexpr std::size_t kPieces = 21;
  std::string expected;
  std::string piece(kPiece, '\0');
  for (std::size_t i = 0; i < kPieces; ++i) {
    // 251 is prime, so the pattern does not line up with the piece size, and neighbouring pieces
    // start differently: at 0, 131 and 11 for the first three. A piece that was lost or written
    // twice would show.
    for (std::size_t k = 0; k < kPiece; ++k) piece[k] = static_cast<char>((i * 131 + k * 7) % 251);
    std::uint32_t n = 0;
    ASSERT_EQ(files_->write_file(handle, piece.data(), kPiece, &n), kOk);
    ASSERT_EQ(n, kPiece);
    expected += piece;
  }
  const struct {
    std::uint64_t at;
    // The three places are the very start, offset 5 of the fourth piece and the last 4 bytes, so
    // early, middle and late parts are changed after they were written.
    const char* bytes;
  } rewrites[] = {{0, "HEADER"}, {3 * kPiece + 5, "middle"}, {kPieces * kPiece - 4, "tail"}};
  for (const auto& rewrite : rewrites) {
    std::uint64_t position = 0;
    ASSERT_EQ(files_->seek_file(handle, static_cast<std::int64_t>(rewrite.at), SeekFrom::start,
                                &position), kOk);
    std::uint32_t n = 0;
    const auto length = static_cast<std::uint32_t>(std::strlen(rewrite.bytes));
    ASSERT_EQ(files_->write_file(handle, rewrite.bytes, length, &n), kOk);
    // expected receives the same edits in memory; since the lengths are equal, no later byte
    // moves.
    expected.replace(rewrite.at, length, rewrite.bytes);
  }
  // 20.5 MiB, half a piece short of the end, so the "tail" written just before is cut off again
  // and must not reappear.
  const std::uint64_t cut = kPieces * kPiece - kPiece / 2;
  ASSERT_EQ(files_->set_file_size(handle, cut), kOk);
  expected.resize(cut);
  ASSERT_EQ(files_->commit_replacement(handle, temp, d("OUT\\BIG.PAK").c_str(),
                                       CommitKind::replace), kOk);
  EXPECT_EQ(files_->close_file(handle), kOk);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 20 MiB.
  EXPECT_TRUE(slurp(root_ / "Out" / "Big.pak") == expected);
}

TEST_F(PosixHostTest, ReplacementOfALinkReplacesTheFileItNames) {
  spit(root_ / "Out" / "Real.pak", "old contents");
  fs::create_directories(root_ / "Links");
  // One link lies beside its file and the other in a different folder. The second shows that the
  // temporary goes to the file's folder and not to the link's.
  fs::create_symlink("Real.pak", root_ / "Out" / "Near.pak");
  fs::create_symlink("../Out/Real.pak", root_ / "Links" / "Far.pak");
  const char* links[] = {"OUT\\NEAR.PAK", "LINKS\\FAR.PAK"};
  for (const char* link : links) {
    SCOPED_TRACE(link);
    char temp[260] = {};
    FileHandle handle = 0;
    ASSERT_EQ(files_->create_replacement(d(link).c_str(), temp, sizeof temp, &handle), kOk);
    // Beside the file the link names, so that the rename is one step on that file.
    EXPECT_EQ(std::string(temp).rfind("D:\\Out\\.pack-", 0), 0u) << temp;
    // The text contains the link's name, so the second round cannot pass on what the first one
    // wrote.
    const std::string bytes = std::string("new through ") + link;
    std::uint32_t n = 0;
    ASSERT_EQ(files_->write_file(handle, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                 &n),
              kOk);
    ASSERT_EQ(files_->commit_replacement(handle, temp, d(link).c_str(),
                                       CommitKind::replace_keeping_dates), kOk);
    EXPECT_EQ(files_->close_file(handle), kOk);
    EXPECT_EQ(slurp(root_ / "Out" / "Real.pak"), bytes);
    // A rename onto the link's own name would have turned it into a plain file and left Real.pak
    // with the old contents.
    EXPECT_TRUE(fs::is_symlink(root_ / "Out" / "Near.pak"));
    EXPECT_TRUE(fs::is_symlink(root_ / "Links" / "Far.pak"));
    EXPECT_EQ(slurp(root_ / "Links" / "Far.pak"), bytes);
    EXPECT_EQ(names_in(root_ / "Out"), (std::vector<std::string>{"Near.pak", "Real.pak"}));
    EXPECT_EQ(names_in(root_ / "Links"), std::vector<std::string>{"Far.pak"});
  }
}

TEST_F(PosixHostTest, ReplacementOfALinkOutsideEveryDriveIsRefused) {
  spit(root_ / "outside" / "Real.pak", "old contents");
  fs::create_directories(root_ / "d");
  fs::create_symlink(root_ / "outside" / "Real.pak", root_ / "d" / "Link.pak");
  // Replaces the usual mapping, which has C: at the root: with D: alone, the file behind the link
  // lies on no drive and cannot be given a host path.
  const std::string drives = "D=" + (root_ / "d").string();
  setenv("KURV_DRIVES", drives.c_str(), 1);
  posix_host_reload_configuration();
  char temp[260] = {};
  FileHandle handle = 0;
  // Refused at creation, so no temporary appears, neither beside the link nor beside the file it
  // names.
  EXPECT_EQ(files_->create_replacement("D:\\LINK.PAK", temp, sizeof temp, &handle),
            kAccessDenied);
  EXPECT_EQ(slurp(root_ / "outside" / "Real.pak"), "old contents");
  EXPECT_EQ(names_in(root_ / "outside"), std::vector<std::string>{"Real.pak"});
  EXPECT_EQ(names_in(root_ / "d"), std::vector<std::string>{"Link.pak"});
}

TEST_F(PosixHostTest, ReplacementOfAFileWithSeveralNamesIsRefused) {
  spit(root_ / "Out" / "Dest.pak", "old contents");
  // A rename changes what one name points to. The twin would keep the old contents and the two
  // would drift apart, so such a file is not replaced.
  fs::create_hard_link(root_ / "Out" / "Dest.pak", root_ / "Out" / "Twin.pak");
  char temp[260] = {};
  FileHandle handle = 0;
  // Refused before anything is written: no replacement is made at all.
  EXPECT_EQ(files_->create_replacement(d("OUT\\DEST.PAK").c_str(), temp, sizeof temp, &handle),
            kAccessDenied);
  EXPECT_EQ(names_in(root_ / "Out"), (std::vector<std::string>{"Dest.pak", "Twin.pak"}));

  // A second name that appears while the replacement is written stops the commit.
  fs::remove(root_ / "Out" / "Twin.pak");
  ASSERT_EQ(files_->create_replacement(d("OUT\\DEST.PAK").c_str(), temp, sizeof temp, &handle),
            kOk);
  std::uint32_t n = 0;
  ASSERT_EQ(files_->write_file(handle, "new", 3, &n), kOk);
  // The second name arrives after the check at creation, so the commit has to look at the link
  // count again.
  fs::create_hard_link(root_ / "Out" / "Dest.pak", root_ / "Out" / "Twin.pak");
  EXPECT_EQ(files_->commit_replacement(handle, temp, d("OUT\\DEST.PAK").c_str(),
                                       CommitKind::replace_keeping_dates), kAccessDenied);
  EXPECT_EQ(files_->close_file(handle), kOk);
  // A failed commit leaves the temporary to its caller; its name is still good for deleting it.
  EXPECT_EQ(files_->delete_file(temp), kOk);
  EXPECT_EQ(slurp(root_ / "Out" / "Dest.pak"), "old contents");
  // Both names still share the one old file.
  EXPECT_EQ(fs::hard_link_count(root_ / "Out" / "Dest.pak"), 2u);
  EXPECT_EQ(names_in(root_ / "Out"), (std::vector<std::string>{"Dest.pak", "Twin.pak"}));
}

TEST_F(PosixHostTest, ReplacementKeepsTheExtendedAttributes) {
  spit(root_ / "Out" / "Dest.pak", "old contents");
  const char icon[] = {'\x01', '\0', '\x7f'};
  if (posix_set_extended_attribute(d("OUT\\DEST.PAK").c_str(), "ICON", icon, sizeof icon) !=
      kOk) {
    GTEST_SKIP() << "this file system refuses user extended attributes";
  }
  ASSERT_EQ(posix_set_extended_attribute(d("OUT\\DEST.PAK").c_str(), "NOTE", "kept", 4), kOk);
  // An attribute with an empty value is easy to drop in a copy, so it is among those that must
  // survive.
  ASSERT_EQ(posix_set_extended_attribute(d("OUT\\DEST.PAK").c_str(), "EMPTY", "", 0), kOk);
  auto list_of = [this](const std::string& path) {
    FileHandle handle = 0;
    EXPECT_EQ(files_->open_file(path.c_str(), kReadShared, &handle), kOk);
    // The buffer is filled with zeros and is larger than the list, so two equal lists give equal
    // vectors, unused rest included.
    std::vector<std::uint8_t> list(4096);
    EXPECT_EQ(files_->query_all_extended_attributes(handle, list.data(),
                                                    static_cast<std::uint32_t>(list.size())),
              kOk);
    files_->close_file(handle);
    return list;
  };
  const std::vector<std::uint8_t> before = list_of(d("OUT\\DEST.PAK"));
  char temp[260] = {};
  FileHandle handle = 0;
  ASSERT_EQ(files_->create_replacement(d("OUT\\DEST.PAK").c_str(), temp, sizeof temp, &handle),
            kOk);
  std::uint32_t n = 0;
  ASSERT_EQ(files_->write_file(handle, "new", 3, &n), kOk);
  ASSERT_EQ(files_->commit_replacement(handle, temp, d("OUT\\DEST.PAK").c_str(),
                                       CommitKind::replace_keeping_dates), kOk);
  EXPECT_EQ(files_->close_file(handle), kOk);
  EXPECT_EQ(slurp(root_ / "Out" / "Dest.pak"), "new");
  const std::vector<std::uint8_t> after = list_of(d("OUT\\DEST.PAK"));
  EXPECT_EQ(after, before);
  // The total stands low byte first, and 4 is the size of an empty list. Without this check the
  // comparison would also pass if both lists were empty.
  EXPECT_GT(after[0] | (after[1] << 8), 4);  // not the empty list
}

TEST_F(PosixHostTest, ReplacementMayTakeThePlaceOfAFileHeldOpenAndLocked) {
  spit(root_ / "Out" / "Dest.pak", "old contents");
  FileHandle original = 0;
  // Opened to add to the archive and locked against others, as it may be while its replacement is
  // being written.
  ASSERT_EQ(files_->open_file(d("OUT\\DEST.PAK").c_str(), kAddDestination, &original), kOk);
  char temp[260] = {};
  FileHandle handle = 0;
  ASSERT_EQ(files_->create_replacement(d("OUT\\DEST.PAK").c_str(), temp, sizeof temp, &handle),
            kOk);
  std::uint32_t n = 0;
  ASSERT_EQ(files_->write_file(handle, "new", 3, &n), kOk);
  // Until the rename nobody else gets at the original.
  FileHandle other = 0;
  EXPECT_EQ(files_->open_file(d("OUT\\DEST.PAK").c_str(), kReadShared, &other),
            kSharingViolation);
  // The rename changes the name, not the open file, so the lock on the original does not stand in
  // its way.
  ASSERT_EQ(files_->commit_replacement(handle, temp, d("OUT\\DEST.PAK").c_str(),
                                       CommitKind::replace_keeping_dates), kOk);
  EXPECT_EQ(files_->close_file(handle), kOk);
  // This handle still refers to the old file, which has no name any more; closing it must not harm
  // the new one.
  EXPECT_EQ(files_->close_file(original), kOk);
  EXPECT_EQ(slurp(root_ / "Out" / "Dest.pak"), "new");
  EXPECT_EQ(names_in(root_ / "Out"), std::vector<std::string>{"Dest.pak"});
}

// The handler takes no argument, so the count has to live outside it. The test sets it to 0 before
// it raises a signal.
int interrupts = 0;
void count_interrupt() { ++interrupts; }

// A plain name names one file: the one spelt so, else the one that equals it without
// regard to case; when several do and none is spelt so, none, and it is not made either.
TEST_F(PosixHostTest, APlainNameNamesOneFile) {
  // Two names that differ only in case, which calls for a file system that keeps them apart.
  spit(root_ / "Data.txt", "capital");
  spit(root_ / "data.txt", "small");
  spit(root_ / "Only.txt", "only");
  EXPECT_EQ(find_all(d("data.txt")), std::vector<std::string>{"data.txt"});
  EXPECT_EQ(find_all(d("ONLY.TXT")), std::vector<std::string>{"Only.txt"});
  HostCode code = kOk;
  // Neither file is spelt this way and both match without regard to case, so the host picks
  // neither.
  EXPECT_TRUE(find_all(d("DATA.TXT"), &code).empty());
  EXPECT_EQ(code, kFileNotFound);
  // A pattern may name several files, so here both are given, in byte order.
  EXPECT_EQ(find_all(d("DATA.*")), (std::vector<std::string>{"Data.txt", "data.txt"}));

  std::uint16_t attributes = 0;
  EXPECT_EQ(files_->query_path_attributes(d("DATA.TXT").c_str(), &attributes), kFileNotFound);
  FileHandle handle = 0;
  ASSERT_EQ(files_->open_file(d("data.txt").c_str(), kReadShared, &handle), kOk);
  EXPECT_EQ(read_all(handle), "small");
  EXPECT_EQ(files_->close_file(handle), kOk);
  EXPECT_EQ(files_->open_file(d("DATA.TXT").c_str(), kReadShared, &handle), kFileNotFound);
  // This mode creates a missing file, yet it must not here: that would add a third name that
  // differs from the others only in case.
  EXPECT_EQ(files_->open_file(d("DATA.TXT").c_str(), kPackDestination, &handle), kFileNotFound);
  char temp[260] = {};
  EXPECT_EQ(files_->create_replacement(d("DATA.TXT").c_str(), temp, sizeof temp, &handle),
            kFileNotFound);
  // A folder named several ways, none of them as written: its files are not found.
  spit(root_ / "Sub" / "x.txt", "x");
  spit(root_ / "SUB" / "x.txt", "x");
  // The same rule holds for a folder on the way, but the code is the one for a missing path.
  EXPECT_EQ(files_->open_file(d("sub\\x.txt").c_str(), kReadShared, &handle), kPathNotFound);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Data.txt", "Only.txt", "SUB", "Sub", "data.txt"}));
}

// How a replacement takes its place: the original's dates too, its own dates, or into a
// free name only.
TEST_F(PosixHostTest, ReplacementKeepsItsOwnDatesOrGoesIntoAFreeNameOnly) {
  spit(root_ / "Out" / "Dest.pak", "old contents");
  // An uncommon mode that a newly made file would hardly get by itself, so finding it later shows
  // that it was carried over.
  fs::permissions(root_ / "Out" / "Dest.pak", fs::perms(0604));
  const auto old_time = fs::last_write_time(root_ / "Out" / "Dest.pak");
  char temp[260] = {};
  FileHandle handle = 0;
  ASSERT_EQ(files_->create_replacement(d("OUT\\DEST.PAK").c_str(), temp, sizeof temp, &handle),
            kOk);
  std::uint32_t n = 0;
  ASSERT_EQ(files_->write_file(handle, "new", 3, &n), kOk);
  // 4 March 1999, 10:20:30.
  const std::uint16_t date = ((1999 - 1980) << 9) | (3 << 5) | 4;
  const std::uint16_t time = (10 << 11) | (20 << 5) | 15;
  // The dates are set on the temporary through its handle; CommitKind::replace keeps them, where
  // replace_keeping_dates would put the original's in their place.
  ASSERT_EQ(files_->set_file_dates(handle, date, time), kOk);
  ASSERT_EQ(files_->commit_replacement(handle, temp, d("OUT\\DEST.PAK").c_str(),
                                       CommitKind::replace),
            kOk);
  EXPECT_EQ(files_->close_file(handle), kOk);
  EXPECT_EQ(slurp(root_ / "Out" / "Dest.pak"), "new");
  EXPECT_EQ(fs::status(root_ / "Out" / "Dest.pak").permissions(), fs::perms(0604));
  EXPECT_NE(fs::last_write_time(root_ / "Out" / "Dest.pak"), old_time);
  FileInfo info;
  ASSERT_EQ(files_->open_file(d("OUT\\DEST.PAK").c_str(), kReadShared, &handle), kOk);
  ASSERT_EQ(files_->query_file_info(handle, &info), kOk);
  EXPECT_EQ(info.write_date, date);
  EXPECT_EQ(info.write_time, time);
  EXPECT_EQ(files_->close_file(handle), kOk);

  // A new file goes into the free name; a name taken meanwhile is not replaced.
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "name taken" : "name free");
    ASSERT_EQ(files_->create_replacement(d("OUT\\NEW.PAK").c_str(), temp, sizeof temp, &handle),
              kOk);
    ASSERT_EQ(files_->write_file(handle, "fresh", 5, &n), kOk);
    // Placed between creation and commit. A check at creation alone would miss it, so the commit
    // itself has to refuse an existing name.
    if (taken) spit(root_ / "Out" / "NEW.PAK", "someone else's");
    const HostCode code = files_->commit_replacement(handle, temp, d("OUT\\NEW.PAK").c_str(),
                                                     CommitKind::create);
    EXPECT_EQ(files_->close_file(handle), kOk);
    if (taken) {
      EXPECT_EQ(code, kFileExists);
      EXPECT_EQ(slurp(root_ / "Out" / "NEW.PAK"), "someone else's");
      // The refused replacement is still on disk under its temporary name and is the caller's to
      // delete.
      EXPECT_EQ(files_->delete_file(temp), kOk);
    } else {
      EXPECT_EQ(code, kOk);
      EXPECT_EQ(slurp(root_ / "Out" / "NEW.PAK"), "fresh");
      fs::remove(root_ / "Out" / "NEW.PAK");
    }
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root_ / "Out")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Dest.pak", "NEW.PAK"}));
}

// A signal that ends the process (SIGTERM, SIGHUP, SIGQUIT) removes a replacement that is
// still being written, and the process ends by that signal; one that has taken its place
// stays. Each case runs in a child process of its own.
TEST_F(PosixHostTest, ASignalThatEndsTheProcessRemovesTheReplacementBeingWritten) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
    for (const bool committed : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) +
                   (committed ? ", after the commit" : ", while written"));
      spit(root_ / "Out" / "Dest.pak", "old contents");
      // The signal has to end a whole process, so each of the six combinations gets a child.
      const pid_t child = fork();
      if (child == 0) {
        const struct rlimit no_core = {0, 0};
        // SIGQUIT writes a core file by default; a limit of 0 keeps one from being left behind.
        setrlimit(RLIMIT_CORE, &no_core);
        char temp[260] = {};
        FileHandle handle = 0;
        if (files_->create_replacement(d("OUT\\DEST.PAK").c_str(), temp, sizeof temp,
                                       &handle) != kOk) {
          // _exit leaves at once, without running the test framework's exit code in the child. The
          // numbers 10, 11 and 12 say how far it got.
          _exit(10);
        }
        std::uint32_t n = 0;
        files_->write_file(handle, "new", 3, &n);
        if (committed && files_->commit_replacement(handle, temp, d("OUT\\DEST.PAK").c_str(),
                                                    CommitKind::replace) != kOk) {
          _exit(11);
        }
        // The handle is still open here in both cases; what differs is whether the temporary name
        // has already become the destination.
        raise(signal_number);
        _exit(12);  // never reached
      }
      ASSERT_GT(child, 0);
      int state = 0;
      ASSERT_EQ(waitpid(child, &state, 0), child);
      // Ending by the signal is more than exiting after it: the parent must see a signal as the
      // cause. If the child exited, its status tells which step failed.
      ASSERT_TRUE(WIFSIGNALED(state)) << "exit status " << WEXITSTATUS(state);
      EXPECT_EQ(WTERMSIG(state), signal_number);
      // Before the commit the destination was never touched; after it the clean-up must not take
      // the new file away.
      EXPECT_EQ(slurp(root_ / "Out" / "Dest.pak"), committed ? "new" : "old contents");
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(root_ / "Out")) {
        left.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(left, std::vector<std::string>{"Dest.pak"});
    }
  }
}

// The console says whether a stream is a terminal: a pseudo-terminal is, a pipe is not.
TEST_F(PosixHostTest, ConsoleTellsATerminalFromAPipe) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test run.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  // The other end can be opened only after grantpt and unlockpt.
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The streams are redirected in the child, so the test run's own output stays where it was.
    dup2(terminal, 1);
    dup2(pipe_fds[1], 2);
    ConsoleService* console = posix_packer_host().console;
    const bool out = console->is_terminal(Stream::standard_output);
    const bool err = console->is_terminal(Stream::standard_error);
    // One bit per stream: 1 means that just standard output is a terminal, 2 just standard error
    // and 3 both.
    _exit((out ? 1 : 0) | (err ? 2 : 0));
  }
  close(terminal);
  close(pipe_fds[1]);
  int state = 0;
  ASSERT_EQ(waitpid(child, &state, 0), child);
  ASSERT_TRUE(WIFEXITED(state));
  EXPECT_EQ(WEXITSTATUS(state), 1) << "standard output on the terminal, standard error a pipe";
  // The master stays open until the child has ended; closing it earlier would hang up the terminal
  // under test.
  close(master);
  close(pipe_fds[0]);
}

TEST_F(PosixHostTest, KeyboardInterruptCallsTheInstalledHandler) {
  ProcessService* process = posix_packer_host().process;
  // Starts as something other than null, so that the null expected below can only have been
  // written by the call.
  InterruptHandler previous = count_interrupt;
  ASSERT_EQ(process->install_interrupt_handler(count_interrupt, &previous), kOk);
  EXPECT_EQ(previous, nullptr);
  interrupts = 0;
  std::raise(SIGINT);
  // The second signal shows that the handler stays installed after it has run once.
  std::raise(SIGINT);
  EXPECT_EQ(interrupts, 2);
  // Takes the handler out again, since it would otherwise stay in place for the rest of the
  // process.
  ASSERT_EQ(process->install_interrupt_handler(nullptr, &previous), kOk);
  EXPECT_EQ(previous, count_interrupt);
}

TEST_F(PosixHostTest, ConsoleWritesEveryByte) {
  ConsoleService* console = posix_packer_host().console;
  const std::string text = "SYS0002: The system cannot find the file specified.\r\n";
  testing::internal::CaptureStdout();
  // The text goes out with its length and its own line ends; CR LF must arrive unchanged, neither
  // doubled nor shortened.
  EXPECT_EQ(console->write_console(Stream::standard_output, text.data(), text.size()), kOk);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), text);
  testing::internal::CaptureStderr();
  EXPECT_EQ(console->write_console(Stream::standard_error, "^C\r\n", 4), kOk);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "^C\r\n");
}

TEST_F(PosixHostTest, CodePageGivesLeadBytesAndCaseMap) {
  NlsService* nls = posix_packer_host().nls;
  struct Case {
    const char* code_page;
    // Lead-byte ranges as first and last byte, closed by a pair of zeros. A single-byte page and
    // UTF-8 have the closing pair alone, and a range of one byte repeats it, as 8E 8E does.
    std::vector<std::uint8_t> pairs;
  };
  const Case cases[] = {
      {"932", {0x81, 0x9F, 0xE0, 0xFC, 0, 0}},
      {"shift_jis", {0x81, 0x9F, 0xE0, 0xFC, 0, 0}},
      {"936", {0x81, 0xFE, 0, 0}},
      {"949", {0x81, 0xFE, 0, 0}},
      {"950", {0x81, 0xFE, 0, 0}},
      {"EUC-JP", {0x8E, 0x8E, 0xA1, 0xFE, 0, 0}},
      {"UTF-8", {0, 0}},
      {"850", {0, 0}},
  };
  for (const Case& c : cases) {
    setenv("KURV_CODEPAGE", c.code_page, 1);
    posix_host_reload_configuration();
    std::uint8_t pairs[10];
    // Filled with 0xEE, so the closing zeros have to come from the host and cannot be left over
    // from the buffer.
    std::fill(std::begin(pairs), std::end(pairs), 0xEE);
    ASSERT_EQ(nls->query_dbcs_ranges(pairs, sizeof pairs), kOk) << c.code_page;
    EXPECT_EQ(std::vector<std::uint8_t>(pairs, pairs + c.pairs.size()), c.pairs) << c.code_page;
    std::uint8_t table[256];
    // The table goes in as the identity, so a byte the host leaves alone still maps to itself.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(nls->query_case_map(table), kOk);
    EXPECT_EQ(table['a'], 'A');
    EXPECT_EQ(table['z'], 'Z');
    EXPECT_EQ(table['A'], 'A');
    EXPECT_EQ(table[0xE0], 0xE0);  // a lead byte, or no letter in an override: left alone
  }
  std::uint8_t tiny[2];
  setenv("KURV_CODEPAGE", "932", 1);
  posix_host_reload_configuration();
  // Page 932 needs 6 bytes with its closing pair, so 2 bytes must give an error and not a
  // shortened list.
  EXPECT_NE(nls->query_dbcs_ranges(tiny, sizeof tiny), kOk);

  // With Shift_JIS a trail byte 0x5C is no separator: the host name holds it as it is.
  const std::string name = "\x95\x5C.TXT";
  spit(root_ / name, "sjis");
  FileHandle handle = 0;
  ASSERT_EQ(files_->open_file(d(name).c_str(), kReadShared, &handle), kOk);
  EXPECT_EQ(files_->close_file(handle), kOk);
  // The search returns the name with both bytes of the character, not split at 5C into a folder
  // and a file.
  EXPECT_EQ(find_all(d("*.TXT")), std::vector<std::string>{name});
}

TEST_F(PosixHostTest, MemoryBlocks) {
  MemoryService* memory = posix_packer_host().memory;
  void* block = nullptr;
  ASSERT_EQ(memory->allocate_memory(65536, &block), kOk);
  ASSERT_NE(block, nullptr);
  // Writes to the last of the 65536 bytes, so the block has to be usable over its whole length.
  static_cast<char*>(block)[65535] = 1;
  memory->free_memory(block);
}

}  // namespace
}  // namespace platform
