// The real pack with several threads, where the sources after the current one are read
// ahead and coded on worker threads: a folder packed into one file, one packed file per
// source and a list run give the same packed files (bytes, permissions, dates), the same
// standard output and error and the same exit status as with PACK_THREADS=1, also with a
// source locked by another process in the middle of the folder; and Ctrl+C during such a
// run completes the member in progress and writes nothing after it.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/common/posix_host.h"
#include "tests/pack/archive/child_process_fixture.h"
#include "tests/support/packed_file_check_fixture.h"
#include "tests/support/program_run_fixture.h"

namespace pack::archive {
namespace {

namespace fs = std::filesystem;
using kurv::testing::read_whole_file;
using testing::check_packed_file;
using testing::PackedFileCheck;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Every file under folder: its bytes, permissions and last-write time.
struct FileState {
  std::string bytes;
  fs::perms perms{};
  fs::file_time_type time{};
  bool operator==(const FileState&) const = default;
};

std::map<std::string, FileState> files_under(const fs::path& folder) {
  std::map<std::string, FileState> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files[fs::relative(entry.path(), folder).string()] = {
        read_whole_file(entry.path()), entry.status().permissions(), entry.last_write_time()};
  }
  return files;
}

class SourcesAheadE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("kurv-ahead-e2e-" + std::to_string(std::random_device{}()) + "-" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    root_ = fs::canonical(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A folder of sources of many sizes: empty, tiny, one block, a stream of several parts,
  // one that does not compress, one larger than a stream read ahead may be with two threads
  // (about 3 MB), a read-only one, a hidden one, and a list naming most of them.
  void put_sources() {
    write_file(src() / "A.TXT", "");
    write_file(src() / "B.TXT", "b");
    write_file(src() / "C.TXT", testing::word_text(24577, 3));
    write_file(src() / "D.TXT", testing::word_text(700000, 4));
    write_file(src() / "E.BIN", testing::noise_bytes(300000, 5));
    write_file(src() / "F.TXT", testing::word_text(3600000, 6));
    write_file(src() / "G.TXT", testing::word_text(5000, 7));
    fs::permissions(src() / "G.TXT", fs::perms::owner_write | fs::perms::group_write |
                                         fs::perms::others_write,
                    fs::perm_options::remove);
    write_file(src() / "H.TXT", testing::word_text(100000, 8));
    write_file(src() / ".HIDDEN", "not a source");
    write_file(root_ / "LIST.TXT",
               "C:\\SRC\\D.TXT /D:01-02-1995\r\n"
               ";a comment\r\n"
               "C:\\SRC\\MISSING.TXT\r\n"
               "C:\\SRC\\F.TXT /H:BIG\\F.DAT\r\n"
               "C:\\SRC\\*.TXT\r\n"
               "C:\\SRC\\A.TXT\r\n"
               "C:\\SRC\\E.BIN /T:12.34\r\n"
               "\r\n"
               "C:\\SRC\\H.TXT\r\n"
               "C:\\SRC\\D.TXT\r\n");
  }

  fs::path src() const { return root_ / "SRC"; }

  struct Result {
    kurv::testing::ProgramRun run;
    std::map<std::string, FileState> out;
  };

  // Runs pack with PACK_THREADS=threads (0: not set) on a fresh OUT folder.
  Result run(const std::vector<std::string>& args, unsigned threads) {
    fs::remove_all(root_ / "OUT");
    fs::create_directories(root_ / "OUT");
    std::vector<std::pair<std::string, std::string>> env = {{"KURV_DRIVES", "C=" + root_.string()}};
    if (threads != 0) env.emplace_back("PACK_THREADS", std::to_string(threads));
    Result result;
    result.run = kurv::testing::run_in_shell({KURV_PACK_BIN, args, root_, env, root_});
    result.out = files_under(root_ / "OUT");
    return result;
  }

  // The Kurv path of a file under the root (C: is the root).
  std::string kurv_path(const fs::path& path) const {
    std::string p = "C:" + path.string();
    for (char& ch : p) {
      if (ch == '/') ch = '\\';
    }
    return p;
  }

  // dated: the packed files take their sources' dates (one per source); a shared packed
  // file has the time it was written.
  void expect_same_runs(const std::vector<std::string>& args, const char* label,
                        bool dated = false) {
    SCOPED_TRACE(label);
    const Result one = run(args, 1);
    ASSERT_FALSE(one.out.empty()) << one.run.out << one.run.err;
    for (const unsigned threads : {2u, 5u, 0u}) {
      SCOPED_TRACE(threads == 0 ? std::string("one thread per core")
                                : std::to_string(threads) + " threads");
      const Result many = run(args, threads);
      EXPECT_EQ(many.run.status, one.run.status);
      EXPECT_EQ(many.run.out, one.run.out);
      EXPECT_EQ(many.run.err, one.run.err);
      EXPECT_EQ(many.out.size(), one.out.size());
      for (const auto& [name, state] : one.out) {
        const auto it = many.out.find(name);
        ASSERT_NE(it, many.out.end()) << name;
        EXPECT_TRUE(it->second.bytes == state.bytes) << name << " has other bytes";
        EXPECT_EQ(it->second.perms, state.perms) << name;
        if (dated) {
          EXPECT_TRUE(it->second.time == state.time) << name << " has another date";
        }
      }
    }
  }

  fs::path root_;
};

TEST_F(SourcesAheadE2e, FoldersAndListsGiveTheSameOnAnyNumberOfThreads) {
  put_sources();
  expect_same_runs({"C:\\SRC\\*.*", "C:\\OUT\\ALL.PAK"}, "into one packed file");
  expect_same_runs({"C:\\SRC\\*.*", "C:\\OUT\\"}, "one packed file per source", true);
  expect_same_runs({"C:\\SRC", "C:\\OUT\\SRC.PAK", "/H:SRC\\"}, "a folder with /H:");
  expect_same_runs({"C:\\LIST.TXT", "C:\\OUT\\LIST.PAK", "/L"}, "a list");
  const Result list = run({"C:\\LIST.TXT", "C:\\OUT\\LIST.PAK", "/L"}, 4);
  EXPECT_EQ(list.run.status, 2) << "the list's bad lines fail alone";
  const PackedFileCheck check = check_packed_file(list.out.at("LIST.PAK").bytes);
  ASSERT_TRUE(check.sound) << check.problem;
  EXPECT_EQ(check.members.size(), 6u);
}

TEST_F(SourcesAheadE2e, ASourceLockedByAnotherProcessFailsAloneOnAnyNumberOfThreads) {
  put_sources();
  platform::PackerHost host = platform::posix_packer_host();
  const platform::OpenMode hold = {platform::IfExists::open, platform::IfMissing::fail,
                                   platform::Access::read_write,
                                   platform::Sharing::others_may_nothing, false};
  platform::FileHandle handle = 0;
  ASSERT_EQ(host.files->open_file(kurv_path(src() / "D.TXT").c_str(), hold, &handle), 0);
  expect_same_runs({"C:\\SRC\\*.*", "C:\\OUT\\ALL.PAK"}, "into one packed file");
  expect_same_runs({"C:\\SRC\\*.*", "C:\\OUT\\"}, "one packed file per source", true);
  expect_same_runs({"C:\\LIST.TXT", "C:\\OUT\\LIST.PAK", "/L"}, "a list");
  const Result r = run({"C:\\SRC\\*.*", "C:\\OUT\\ALL.PAK"}, 4);
  host.files->close_file(handle);
  EXPECT_EQ(r.run.status, 2);
  EXPECT_NE(r.run.err.find("SYS0032"), std::string::npos) << r.run.err;
  const PackedFileCheck check = check_packed_file(r.out.at("ALL.PAK").bytes);
  ASSERT_TRUE(check.sound) << check.problem;
  for (const testing::CheckedMember& m : check.members) EXPECT_NE(m.name, "D.TXT");
}

// Ctrl+C once the third source is echoed, with four threads: the sources after the current
// one are being read and coded ahead then. The run completes the member in progress and
// stops: the packed file holds the first members, in order and whole; at most the source
// echoed when the interrupt came follows "^C", and it is not packed.
TEST_F(SourcesAheadE2e, CtrlCCompletesTheMemberInProgressAndWritesNothingAfterIt) {
  constexpr int kSources = 10;
  std::vector<std::string> contents;
  std::size_t size = std::size_t{1} << 20;
  for (int tries = 0; tries < 4; ++tries, size *= 2) {
    contents.clear();
    fs::remove_all(src());
    for (int i = 0; i < kSources; ++i) {
      contents.push_back(testing::word_text(size, static_cast<unsigned>(i + 11)));
      write_file(src() / ("F" + std::to_string(i) + ".TXT"), contents.back());
    }
    bool sent = false;
    const testing::ChildRun r = testing::run_child(
        KURV_PACK_BIN, {"C:\\SRC\\*.TXT", "C:\\ALL.PAK"}, root_.string(),
        {"KURV_DRIVES=C=" + root_.string(), "LC_ALL=C", "PACK_THREADS=4"},
        std::chrono::seconds(120), [&sent](pid_t child, const std::string& out) {
          if (!sent && out.find("C:\\SRC\\F2.TXT\r\n") != std::string::npos) {
            kill(child, SIGINT);
            sent = true;
          }
        });
    ASSERT_FALSE(r.timed_out);
    ASSERT_TRUE(sent) << r.out;
    if (r.status == 0) continue;  // the run was over before the interrupt: larger files
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out.find("file(s) packed."), std::string::npos) << "no count line after Ctrl+C";
    const std::size_t caret = r.out.find("^C\r\n");
    ASSERT_NE(caret, std::string::npos) << r.out;
    int echoed = 0;
    while (echoed < kSources &&
           r.out.find("C:\\SRC\\F" + std::to_string(echoed) + ".TXT\r\n") != std::string::npos) {
      ++echoed;
    }
    const std::string after = r.out.substr(caret + 4);
    EXPECT_LE(std::count(after.begin(), after.end(), '\n'), 1) << "echoes after ^C: " << r.out;
    const PackedFileCheck check = check_packed_file(read_whole_file(root_ / "ALL.PAK"));
    ASSERT_TRUE(check.sound) << check.problem;
    const auto members = static_cast<int>(check.members.size());
    EXPECT_GE(members, 2);
    EXPECT_TRUE(members == echoed || members + 1 == echoed)
        << members << " members, " << echoed << " sources echoed: " << r.out;
    EXPECT_LT(members, kSources) << "the run did not stop";
    for (int i = 0; i < members; ++i) {
      EXPECT_EQ(check.members[static_cast<std::size_t>(i)].name, "F" + std::to_string(i) + ".TXT");
      EXPECT_TRUE(check.members[static_cast<std::size_t>(i)].bytes ==
                  contents[static_cast<std::size_t>(i)])
          << "member " << i + 1 << " differs";
    }
    EXPECT_EQ(check.trailer, static_cast<std::uint32_t>(members));
    for (const auto& entry : fs::directory_iterator(root_)) {
      EXPECT_NE(entry.path().filename().string().rfind(".pack-", 0), 0u) << "a replacement is left";
    }
    return;
  }
  GTEST_SKIP() << "every run ended before the interrupt arrived";
}

}  // namespace
}  // namespace pack::archive
