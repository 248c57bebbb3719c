// A disk that really fills up: a 256 KB tmpfs mounted as drive D: for each test (when the
// test runs as root; skipped otherwise, or when the mount is refused). pack must show
// SYS0112 with status 4 and keep the rules for its destination: a packed file made for the
// failed member alone is not left (a packed file that was there before stays as it was); a
// packed file shared by several members ends with the member before the failure and a
// correct trailer; an /A destination is left exactly as it was. Nothing but the packed
// files is left on the disk: no replacement. unpack restoring onto the full disk leaves no
// half-written file under a real name. A folder stops at the same member, and leaves the
// same files, on any number of threads.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/pack/archive/child_process_fixture.h"
#include "tests/support/packed_file_check_fixture.h"

namespace pack::archive {
namespace {

namespace fs = std::filesystem;
using testing::write_whole_file;
using testing::read_whole_file;
using testing::check_packed_file;
using testing::ChildRun;
using testing::PackedFileCheck;

constexpr const char* kDiskFull = "SYS0112: There is not enough space on the disk.\r\n";
// The disk holds 256 KB; a source of 400 KB that does not compress cannot fit.
constexpr const char* kDiskSize = "size=256k";
constexpr std::size_t kBigSize = std::size_t{400} << 10;

// Every entry under folder (hidden ones too), relative, sorted.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class DiskFull : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "skipped: mounting a small tmpfs as a full disk needs root";
    }
    char pattern[] = "/tmp/kurv-diskfull-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    root_ = made;
    fs::create_directories(root_ / "c" / "SRC");
    fs::create_directories(root_ / "d");
    if (mount("tmpfs", (root_ / "d").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, kDiskSize) != 0) {
      GTEST_SKIP() << "skipped: a tmpfs cannot be mounted here (" << std::strerror(errno) << ")";
    }
    mounted_ = true;
  }

  void TearDown() override {
    if (mounted_) umount2((root_ / "d").c_str(), MNT_DETACH);
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  fs::path c() const { return root_ / "c"; }
  fs::path d() const { return root_ / "d"; }

  // threads: PACK_THREADS for the run, 0 to leave it unset.
  ChildRun run(const char* program, const std::vector<std::string>& arguments,
               unsigned threads = 0) const {
    std::vector<std::string> env = {"KURV_DRIVES=C=" + c().string() + ",D=" + d().string(),
                                    "LC_ALL=C"};
    if (threads != 0) env.push_back("PACK_THREADS=" + std::to_string(threads));
    ChildRun r = testing::run_child(program, arguments, c().string(), env,
                                    std::chrono::seconds(120));
    EXPECT_FALSE(r.timed_out) << program << " did not end in time";
    return r;
  }

 private:
  fs::path root_;
  bool mounted_ = false;
};

TEST_F(DiskFull, OneFileIsDeleted) {
  write_whole_file(c() / "SRC" / "BIG.BIN", testing::noise_bytes(kBigSize, 1));
  const ChildRun r = run(KURV_PACK_BIN, {"C:\\SRC\\BIG.BIN", "D:\\BIG.PAK"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, kDiskFull);
  EXPECT_TRUE(r.out.ends_with("       0 file(s) packed.\r\n")) << r.out;
  EXPECT_TRUE(entries(d()).empty()) << "the packed file made for the failed member is left";
}

TEST_F(DiskFull, OneFileOverAnExistingOneKeepsIt) {
  write_whole_file(c() / "SRC" / "SMALL.BIN", testing::noise_bytes(8 << 10, 11));
  write_whole_file(c() / "SRC" / "BIG.BIN", testing::noise_bytes(kBigSize, 12));
  const ChildRun made = run(KURV_PACK_BIN, {"C:\\SRC\\SMALL.BIN", "D:\\OLD.PAK"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string old = read_whole_file(d() / "OLD.PAK");

  const ChildRun r = run(KURV_PACK_BIN, {"C:\\SRC\\BIG.BIN", "D:\\OLD.PAK"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, kDiskFull);
  EXPECT_TRUE(r.out.ends_with("       0 file(s) packed.\r\n")) << r.out;
  EXPECT_EQ(entries(d()), std::vector<std::string>{"OLD.PAK"});
  EXPECT_TRUE(read_whole_file(d() / "OLD.PAK") == old) << "the packed file changed";
}

TEST_F(DiskFull, SharedFileEndsWithThePreviousMember) {
  const std::string first = testing::noise_bytes(40 << 10, 2);
  write_whole_file(c() / "SRC" / "A.BIN", first);
  write_whole_file(c() / "SRC" / "B.BIN", testing::noise_bytes(kBigSize, 3));
  write_whole_file(c() / "SRC" / "C.BIN", testing::noise_bytes(4 << 10, 4));
  const ChildRun r = run(KURV_PACK_BIN, {"C:\\SRC\\*.BIN", "D:\\ALL.PAK"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, kDiskFull);
  EXPECT_EQ(r.out, "C:\\SRC\\A.BIN\r\nC:\\SRC\\B.BIN\r\n       1 file(s) packed.\r\n")
      << "the run stops at the full disk";
  EXPECT_EQ(entries(d()), std::vector<std::string>{"ALL.PAK"});
  const PackedFileCheck check = check_packed_file(read_whole_file(d() / "ALL.PAK"));
  ASSERT_TRUE(check.sound) << check.problem;
  EXPECT_EQ(check.trailer, 1u);
  ASSERT_EQ(check.members.size(), 1u);
  EXPECT_EQ(check.members[0].name, "A.BIN");
  EXPECT_TRUE(check.members[0].bytes == first);
}

// With several threads the sources after the current one are read and coded ahead; the
// disk still fills at the same member, with the same messages, and leaves the same files.
TEST_F(DiskFull, AFolderStopsAtTheSameMemberOnAnyNumberOfThreads) {
  write_whole_file(c() / "SRC" / "A.BIN", testing::noise_bytes(40 << 10, 21));
  write_whole_file(c() / "SRC" / "B.TXT", testing::word_text(60 << 10, 22));
  write_whole_file(c() / "SRC" / "C.BIN", testing::noise_bytes(kBigSize, 23));
  write_whole_file(c() / "SRC" / "D.BIN", testing::noise_bytes(4 << 10, 24));
  const std::vector<std::vector<std::string>> runs = {{"C:\\SRC\\*.*", "D:\\ALL.PAK"},
                                                      {"C:\\SRC\\*.*", "D:\\"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[1]);
    struct Left {
      ChildRun run;
      std::vector<std::string> names;
      std::vector<std::string> contents;
    };
    auto pack_on = [&](unsigned threads) {
      for (const auto& entry : fs::directory_iterator(d())) fs::remove_all(entry.path());
      Left left{run(KURV_PACK_BIN, args, threads), entries(d()), {}};
      for (const std::string& name : left.names) left.contents.push_back(read_whole_file(d() / name));
      return left;
    };
    const Left one = pack_on(1);
    EXPECT_EQ(one.run.status, 4);
    EXPECT_EQ(one.run.err, kDiskFull);
    for (const unsigned threads : {2u, 4u}) {
      const Left many = pack_on(threads);
      EXPECT_EQ(many.run.status, one.run.status) << threads;
      EXPECT_EQ(many.run.out, one.run.out) << threads;
      EXPECT_EQ(many.run.err, one.run.err) << threads;
      EXPECT_EQ(many.names, one.names) << threads;
      EXPECT_TRUE(many.contents == one.contents) << threads << " threads left other bytes";
    }
  }
}

TEST_F(DiskFull, AddLeavesTheOldPackedFileAsItWas) {
  write_whole_file(c() / "SRC" / "A.BIN", testing::noise_bytes(40 << 10, 5));
  write_whole_file(c() / "SRC" / "B.BIN", testing::noise_bytes(kBigSize, 6));
  const ChildRun made = run(KURV_PACK_BIN, {"C:\\SRC\\A.BIN", "D:\\OLD.PAK"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string old = read_whole_file(d() / "OLD.PAK");

  const ChildRun r = run(KURV_PACK_BIN, {"C:\\SRC\\B.BIN", "D:\\OLD.PAK", "/A"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, kDiskFull);
  EXPECT_EQ(r.out.find("file(s) packed."), std::string::npos);
  EXPECT_EQ(entries(d()), std::vector<std::string>{"OLD.PAK"});
  EXPECT_TRUE(read_whole_file(d() / "OLD.PAK") == old) << "the packed file changed";
}

TEST_F(DiskFull, UnpackLeavesNoHalfWrittenFile) {
  write_whole_file(c() / "SRC" / "SMALL.BIN", testing::noise_bytes(30 << 10, 7));
  write_whole_file(c() / "SRC" / "HUGE.BIN", testing::noise_bytes(kBigSize, 8));
  const ChildRun made = run(KURV_PACK_BIN, {"C:\\SRC\\*.BIN", "C:\\BOTH.PAK"});
  ASSERT_EQ(made.status, 0) << made.err;

  const ChildRun r = run(KURV_UNPACK_BIN, {"-d", (d() / "out").string(), (c() / "BOTH.PAK").string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("HUGE.BIN"), std::string::npos) << r.err;
  // SMALL.BIN fits and is restored whole; of HUGE.BIN nothing is left, not even its
  // temporary file.
  EXPECT_EQ(entries(d() / "out"), std::vector<std::string>{"SMALL.BIN"});
  EXPECT_TRUE(read_whole_file(d() / "out" / "SMALL.BIN") == read_whole_file(c() / "SRC" / "SMALL.BIN"));
}

}  // namespace
}  // namespace pack::archive
