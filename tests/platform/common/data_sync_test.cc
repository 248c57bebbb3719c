// The background sync of a replacement's data: a sync that succeeds reports nothing, one
// that fails reports its error at finish and at every finish after it, so that a commit
// after a lost write cannot succeed.
#include "platform/files/posix_data_sync.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace platform {
namespace {

TEST(DataSyncTest, SyncsOfAFileReportNoError) {
  std::random_device random;
  const fs::path path = fs::temp_directory_path() / ("kurv-sync-" + std::to_string(random()));
  std::FILE* file = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  DataSync sync;
  EXPECT_EQ(sync.finish(), 0) << "nothing was started";
  const std::string block(1 << 16, 'x');
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    sync.start(fd);  // left out while the last one runs
  }
  EXPECT_EQ(sync.finish(), 0);
  sync.start(fd);
  EXPECT_EQ(sync.finish(), 0);
  std::fclose(file);
  fs::remove(path);
}

TEST(DataSyncTest, AFailedSyncIsReportedAtEveryFinish) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  DataSync sync;
  sync.start(ends[1]);  // a pipe cannot be synced
  EXPECT_EQ(sync.finish(), EINVAL);
  EXPECT_EQ(sync.finish(), EINVAL);
  sync.start(ends[1]);
  EXPECT_EQ(sync.finish(), EINVAL);
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace platform
