// The real pack program on temporary folders: every layout of a run, as a table of cases
// with the exit status, the exact standard output and what standard error must hold. The
// drive C: is mapped onto the case's folder (KURV_DRIVES), which is also the working
// directory, so the current directory is C:'s root. Every packed file written is read back
// with the stream reader and its members are compared with the sources.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/common/posix_host.h"
#include "tests/support/packed_file_check_fixture.h"
#include "tests/pack/archive/packer_run_fixture.h"
#include "tests/support/program_run_fixture.h"

namespace pack::archive {
namespace {

namespace fs = std::filesystem;
using testing::check_packed_file;
using testing::count_line;
using testing::PackedFileCheck;
using kurv::testing::read_whole_file;

// The parent folders are made first, so a case can name a file in a folder that does not exist
// yet. The stream is a temporary: it is closed at the end of the statement, so the bytes are
// written out before a program started next reads them.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The same seed and size give the same bytes. With seed 1 the first line is "record 31;" (11 bytes
// with its newline), so the next is "record 42;" and then "record 53;", as the number moves with
// the length so far. The final resize cuts the last line to hit the size exactly.
std::string text_content(int seed, std::size_t size) {
  std::string s;
  while (s.size() < size) s += "record " + std::to_string(seed * 31 + s.size() % 53) + ";\n";
  s.resize(size);
  return s;
}

using RunResult = kurv::testing::ProgramRun;

class PackE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The random number and the test's name keep tests that run at the same time out of each
    // other's folders.
    root = fs::temp_directory_path() /
           ("kurv-pack-e2e-" + std::to_string(std::random_device{}()) + "-" + info->name());
    fs::remove_all(root);
    fs::create_directories(root);
    // Resolving links needs an existing folder, so this follows the creation. The drive map and
    // the file checks then use one spelling of the path.
    root = fs::canonical(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // A (300 bytes), B (40000 bytes: two blocks), C (2 bytes) in SRC, a hidden .HID beside
  // them, and an empty OUT folder.
  void put_sources() {
    // The order is a rule: index 0 is A.TXT, 1 is B.TXT and 2 is C.TXT. The tables below name
    // sources by these indexes, and the loops turn an index back into a name with 'A' + i.
    contents = {text_content(1, 300), text_content(2, 40000), "xy"};
    write_file(root / "SRC" / "A.TXT", contents[0]);
    write_file(root / "SRC" / "B.TXT", contents[1]);
    write_file(root / "SRC" / "C.TXT", contents[2]);
    write_file(root / "SRC" / ".HID", "hidden");
    fs::create_directories(root / "OUT");
  }

  // Since C: is the root folder, "C:\SRC\A.TXT" and the relative "SRC\A.TXT" name the same file.
  // No other drive is mapped, which is what the missing drive case relies on.
  RunResult run(const std::vector<std::string>& args) {
    return kurv::testing::run_in_shell(
        {KURV_PACK_BIN, args, root, {{"KURV_DRIVES", "C=" + root.string()}}, root});
  }

  // The packed file at relative path holds exactly these members (stored name, bytes).
  void expect_packed(const std::string& relative, const std::vector<std::string>& names,
                     const std::vector<std::string>& bytes) {
    SCOPED_TRACE(relative);
    ASSERT_TRUE(fs::exists(root / relative));
    const PackedFileCheck check = check_packed_file(read_whole_file(root / relative));
    ASSERT_TRUE(check.sound) << check.problem;
    // This must stop the helper on a mismatch, because the loop indexes the members by the
    // expected names.
    ASSERT_EQ(check.members.size(), names.size());
    // The trailer holds the number of members.
    EXPECT_EQ(check.trailer, names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(check.members[i].name, names[i]);
      EXPECT_EQ(check.members[i].bytes, bytes[i]) << names[i];
      // Each member's link must be the start of the one behind it. The last member has no
      // successor to compare with, so its link is not looked at here.
      if (i + 1 < names.size()) {
        EXPECT_EQ(check.members[i].next, check.members[i + 1].start);
      }
    }
  }

  // The iterator gives entries in no fixed order, hence the sort. Hidden names are listed too, so
  // a leftover file shows up whatever its name.
  std::vector<std::string> folder(const std::string& relative) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root / relative)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root;
  std::vector<std::string> contents;
};

const std::string kEchoABC = "C:\\SRC\\A.TXT\r\nC:\\SRC\\B.TXT\r\nC:\\SRC\\C.TXT\r\n";

// One run and its expected result. An empty errors list is a check of its own: standard error must
// then be empty. Output is compared whole, while errors are only searched for.
struct Case {
  const char* label;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::vector<std::string> errors;  // texts standard error must hold, in any order
  // packed file -> members by source index
  std::vector<std::pair<std::string, std::vector<int>>> packed;
  std::vector<std::string> absent;  // paths that must not exist afterwards
};

TEST_F(PackE2e, Layouts) {
  // A derived name replaces the last character of the extension with "@": B.TXT becomes B.TX@. An
  // existing folder or a wildcard as destination gives a packed file per source; a name that is no
  // folder, such as ALL, takes all members. The count of 3 for SRC also shows that .HID is passed
  // over.
  const std::vector<Case> cases = {
      {"one file with destination", {"C:\\SRC\\A.TXT", "C:\\OUT\\ONE.PAK"}, 0,
       "C:\\SRC\\A.TXT\r\n" + count_line(1), {}, {{"OUT/ONE.PAK", {0}}}, {}},
      {"one file, derived name in the current directory", {"SRC\\B.TXT"}, 0,
       "SRC\\B.TXT\r\n" + count_line(1), {}, {{"B.TX@", {1}}}, {}},
      {"per source into a directory", {"C:\\SRC\\*.TXT", "C:\\OUT"}, 0, kEchoABC + count_line(3),
       {}, {{"OUT/A.TX@", {0}}, {"OUT/B.TX@", {1}}, {"OUT/C.TX@", {2}}}, {}},
      {"per source into a wildcard destination", {"C:\\SRC\\*.TXT", "C:\\OUT\\*.*"}, 0,
       kEchoABC + count_line(3), {}, {{"OUT/A.TX@", {0}}, {"OUT/C.TX@", {2}}}, {}},
      {"into one file", {"C:\\SRC\\*.TXT", "C:\\OUT\\ALL"}, 0, kEchoABC + count_line(3), {},
       {{"OUT/ALL", {0, 1, 2}}}, {}},
      {"directory source, per source in the current directory", {"C:\\SRC"}, 0,
       kEchoABC + count_line(3), {}, {{"A.TX@", {0}}, {"B.TX@", {1}}, {"C.TX@", {2}}},
       {".HI@", ".HID.__@"}},
      {"directory with backslash into one file", {"C:\\SRC\\", "ALL"}, 0,
       kEchoABC + count_line(3), {}, {{"ALL", {0, 1, 2}}}, {}},
      {"no match", {"C:\\SRC\\*.DOC", "C:\\OUT\\ALL"}, 1, count_line(0), {"SYS0002"}, {},
       {"OUT/ALL"}},
      {"missing source", {"C:\\SRC\\NONE.TXT"}, 1, count_line(0), {"SYS0002"}, {}, {"NONE.TX@"}},
      {"hidden source", {"C:\\SRC\\.HID"}, 1, count_line(0), {"SYS0002"}, {}, {".HI@"}},
      {"missing drive", {"Q:\\A.TXT"}, 4, count_line(0), {"SYS0015"}, {}, {}},
      {"bare drive as source", {"C:"}, 4, count_line(0), {"SYS0003"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The folder is rebuilt for every case, as SetUp runs only once for the table. Otherwise
    // OUT/ALL from "into one file" would still be there when "no match" expects it to be absent.
    fs::remove_all(root);
    fs::create_directories(root);
    put_sources();
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    for (const std::string& e : c.errors) EXPECT_NE(r.err.find(e), std::string::npos) << r.err;
    if (c.errors.empty()) {
      EXPECT_EQ(r.err, "");
    }
    for (const auto& [file, members] : c.packed) {
      std::vector<std::string> names;
      std::vector<std::string> bytes;
      for (int i : members) {
        // Index 1 gives 'B' and so "B.TXT", the stored name without its folder.
        names.push_back(std::string(1, static_cast<char>('A' + i)) + ".TXT");
        bytes.push_back(contents[static_cast<std::size_t>(i)]);
      }
      expect_packed(file, names, bytes);
    }
    for (const std::string& a : c.absent) EXPECT_FALSE(fs::exists(root / a)) << a;
  }
}

TEST_F(PackE2e, OneFileTakesTheSourcesDate) {
  put_sources();
  // A date 400 days back cannot be confused with the time of the run, so a packed file stamped
  // with the current time would fail.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(root / "SRC" / "A.TXT", when);
  const RunResult r = run({"C:\\SRC\\A.TXT", "C:\\OUT\\ONE.PAK"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The packed date has a resolution of two seconds.
  const auto packed_time = fs::last_write_time(root / "OUT" / "ONE.PAK");
  EXPECT_LE(std::chrono::abs(packed_time - when), std::chrono::seconds(2));
  // The member carries the same packed date and time as the source's own file.
  const PackedFileCheck check = check_packed_file(read_whole_file(root / "OUT" / "ONE.PAK"));
  ASSERT_TRUE(check.sound) << check.problem;
  // Packing ONE.PAK itself records that file's own date in the outer member. If it equals the date
  // recorded for A.TXT, the file and its member carry the same stamp.
  const RunResult again = run({"C:\\OUT\\ONE.PAK", "C:\\OUT\\TWO.PAK"});
  ASSERT_EQ(again.status, 0) << again.err;
  const PackedFileCheck outer = check_packed_file(read_whole_file(root / "OUT" / "TWO.PAK"));
  ASSERT_TRUE(outer.sound) << outer.problem;
  EXPECT_EQ(outer.members[0].date, check.members[0].date);
  EXPECT_EQ(outer.members[0].time, check.members[0].time);
}

// A source that another process holds alone cannot be opened: that match is left out and
// the run goes on (status 2).
TEST_F(PackE2e, LockedSources) {
  platform::PackerHost host = platform::posix_packer_host();
  // The test opens the file itself, outside the drive map that run() hands to the program, so the
  // full path is spelled out: /tmp/r/SRC/B.TXT becomes C:\tmp\r\SRC\B.TXT.
  auto kurv = [this](const std::string& relative) {
    std::string p = "C:" + (root / relative).string();
    for (char& ch : p) {
      if (ch == '/') ch = '\\';
    }
    return p;
  };
  const platform::OpenMode hold = {platform::IfExists::open, platform::IfMissing::fail,
                                   platform::Access::read_write,
                                   platform::Sharing::others_may_nothing, false};
  struct LockCase {
    const char* label;
    std::string locked;
    std::vector<int> members;
  };
  // With B locked, A's link must lead straight to C; with C locked, the chain must end at B.
  const LockCase cases[] = {{"second of three", "SRC/B.TXT", {0, 2}},
                            {"last of three", "SRC/C.TXT", {0, 1}}};
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(root);
    fs::create_directories(root);
    put_sources();
    platform::FileHandle handle = 0;
    ASSERT_EQ(host.files->open_file(kurv(c.locked).c_str(), hold, &handle), 0);
    const RunResult r = run({"C:\\SRC\\*.TXT", "C:\\OUT\\ALL"});
    // The handle has to stay open during the whole run for the lock to count. It is closed before
    // the checks, so the next case starts with nothing held.
    host.files->close_file(handle);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("SYS0032"), std::string::npos) << r.err;
    // The locked source is still echoed, so all three names appear while the count is 2.
    EXPECT_EQ(r.out, kEchoABC + count_line(2));
    std::vector<std::string> names;
    std::vector<std::string> bytes;
    for (int i : c.members) {
      names.push_back(std::string(1, static_cast<char>('A' + i)) + ".TXT");
      bytes.push_back(contents[static_cast<std::size_t>(i)]);
    }
    expect_packed("OUT/ALL", names, bytes);
  }
}

TEST_F(PackE2e, MatchWhosePathWouldExceed259CharactersIsSkipped) {
  const std::string deep(240, 'D');  // C:\ + 240 = 243 characters
  write_file(root / deep / "A.TXT", "short");
  // The 17 are the backslash, twelve letters and ".TXT". A.TXT in the same folder comes to 243 + 6
  // = 249 and fits. The long name sorts between A and Z, so the run has to carry on after the
  // skipped match.
  write_file(root / deep / (std::string(12, 'L') + ".TXT"), "too long");  // 243 + 17 = 260
  write_file(root / deep / "Z.TXT", "last");
  const RunResult r = run({"C:\\" + deep + "\\*.TXT", "C:\\ALL"});
  EXPECT_EQ(r.status, 2) << r.err;
  const std::size_t first = r.err.find("SYS1694");
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("SYS1694", first + 1), std::string::npos) << "reported once";
  EXPECT_TRUE(r.out.ends_with(count_line(2))) << r.out;
  expect_packed("ALL", {"A.TXT", "Z.TXT"}, {"short", "last"});
}

TEST_F(PackE2e, SourceOntoItself) {
  write_file(root / "A.TXT", "must stay");
  const RunResult r = run({"A.TXT", "A.TXT"});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("SYS1078: The file cannot be copied onto itself."), std::string::npos)
      << r.err;
  // The name is echoed before the copy is refused, and nothing is counted.
  EXPECT_EQ(r.out, "A.TXT\r\n" + count_line(0));
  EXPECT_EQ(read_whole_file(root / "A.TXT"), "must stay");
  // The whole root is listed, so a temporary file left by the refused run would be noticed.
  EXPECT_EQ(folder(""), std::vector<std::string>{"A.TXT"});
}

TEST_F(PackE2e, StoredNamesFromHeaderOptionAndCurrentDirectory) {
  put_sources();
  // A header value that ends in a backslash is put in front of each source's name. Without it, as
  // in /H:NEW.TXT below, the value is the entire stored name and cannot serve several members.
  RunResult r = run({"C:\\SRC\\*.TXT", "C:\\OUT\\", "/H:DIR\\"});
  EXPECT_EQ(r.status, 0) << r.err;
  expect_packed("OUT/A.TX@", {"DIR\\A.TXT"}, {contents[0]});
  expect_packed("OUT/C.TX@", {"DIR\\C.TXT"}, {contents[2]});

  r = run({"C:\\SRC\\A.TXT", "C:\\OUT\\ONE", "/C"});  // the current directory is the root
  EXPECT_EQ(r.status, 0) << r.err;
  expect_packed("OUT/ONE", {"\\A.TXT"}, {contents[0]});

  r = run({"C:\\SRC\\*.TXT", "C:\\OUT\\ALL", "/H:NEW.TXT"});  // one name for three members
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("SYS1003"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root / "OUT" / "ALL"));
}

// A packed file that a run replaces (one file over it, several into it, /A) keeps its
// owner and group, its permissions and its "user." extended attributes; nothing is left
// beside it.
TEST_F(PackE2e, AReplacedPackedFileKeepsItsOwnerPermissionsAndUserAttributes) {
  const std::vector<std::vector<std::string>> runs = {
      {"C:\\SRC\\A.TXT", "C:\\OUT\\X.PAK"},
      {"C:\\SRC\\*.TXT", "C:\\OUT\\X.PAK"},
      {"C:\\SRC\\B.TXT", "C:\\OUT\\X.PAK", "/A"},
  };
  // Only root may give a file to another owner, so the owner and group are checked just for that
  // user.
  const bool root_user = geteuid() == 0;
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0] + (args.size() > 2 ? " " + args[2] : ""));
    fs::remove_all(root);
    fs::create_directories(root);
    put_sources();
    ASSERT_EQ(run({"C:\\SRC\\C.TXT", "C:\\OUT\\X.PAK"}).status, 0);
    const fs::path packed = root / "OUT" / "X.PAK";
    ASSERT_EQ(::chmod(packed.c_str(), 0640), 0);
    if (root_user) {
      ASSERT_EQ(::chown(packed.c_str(), 65534, 65534), 0);
    }
    // Not every file system takes "user." attributes; where setting fails, the later check is left
    // out. The 9 is the length of "kept here" without its terminating zero.
    const bool attributes =
        ::setxattr(packed.c_str(), "user.origin", "kept here", 9, 0) == 0;
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(packed.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: 0100640 becomes 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root_user) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    }
    if (attributes) {
      // The buffer starts as zeros because getxattr adds no terminator; the 9 bytes read are then
      // a valid string for the comparison.
      char value[32] = {};
      EXPECT_EQ(::getxattr(packed.c_str(), "user.origin", value, sizeof value), 9);
      EXPECT_STREQ(value, "kept here");
    }
    EXPECT_EQ(folder("OUT"), std::vector<std::string>{"X.PAK"});
    const PackedFileCheck check = check_packed_file(read_whole_file(packed));
    EXPECT_TRUE(check.sound) << check.problem;
  }
}

}  // namespace
}  // namespace pack::archive
