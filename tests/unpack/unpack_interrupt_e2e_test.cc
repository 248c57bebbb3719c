// An interrupted restore leaves nothing behind: the real unpack is stopped by SIGINT or
// SIGTERM while its hidden temporary file is being written, and the target folder must then
// hold neither that temporary file nor a file under the real name.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/program_run_fixture.h"

namespace {

namespace fs = std::filesystem;

// Word-like text, so that the member is coded (not stored) and takes a while to restore.
std::string text_of(std::size_t size) {
  std::mt19937 random(2026);
  std::string words[512];
  for (std::string& word : words) {
    const int length = 2 + static_cast<int>(random() % 8);
    for (int i = 0; i < length; ++i) word.push_back(static_cast<char>('a' + random() % 12));
  }
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) {
    text += words[random() % 512];
    text.push_back(random() % 12 == 0 ? '\n' : ' ');
  }
  text.resize(size);
  return text;
}

bool holds_temporary(const fs::path& folder) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind(".unpack-", 0) == 0) return true;
  }
  return false;
}

class UnpackInterrupt : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/unpack-interrupt-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::ofstream(root_ / "BIG.TXT", std::ios::binary) << text_of(48u << 20);
    const auto packed = kurv::testing::run_in_shell(
        {KURV_PACK_BIN, {"BIG.TXT", "BIG.PAK"}, root_, {{"KURV_DRIVES", "C=/"}}, root_});
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_P(UnpackInterrupt, LeavesNoTemporaryAndNoHalfWrittenFile) {
  const int signal_number = GetParam();
  const fs::path target = root_ / "target";
  fs::create_directory(target);
  const std::string packed = (root_ / "BIG.PAK").string();
  const std::string folder = target.string();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGINT, SIG_DFL);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    ::execl(KURV_UNPACK_BIN, KURV_UNPACK_BIN, "-d", folder.c_str(), packed.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until the temporary file exists, then interrupt.
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (holds_temporary(target)) {
      seen = true;
      break;
    }
    if (::waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!ended) {
    ::kill(child, signal_number);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  if (!seen || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    GTEST_SKIP() << "unpack finished before the signal reached it";
  }
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), signal_number);
  EXPECT_FALSE(holds_temporary(target)) << "a temporary file was left behind";
  EXPECT_FALSE(fs::exists(target / "BIG.TXT")) << "a file under its real name was left";
}

INSTANTIATE_TEST_SUITE_P(Signals, UnpackInterrupt, ::testing::Values(SIGINT, SIGTERM));

}  // namespace
