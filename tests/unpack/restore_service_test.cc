// The POSIX restore service on its own: whatever relative path it is handed, it writes
// only under the target folder, never through a symbolic link, never over an existing
// file unless told to, and never leaves its temporary file behind; the packed file must be
// a regular file (a pipe must not block the open).
#include "platform/restore/restore_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/unpack/unpack_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace unpack_test;
using platform::EntryKind;
using platform::RestoreError;

// Runs each test against the service that platform::restore_service() hands out, with a target
// folder opened before the test and closed after it. SetUp does not create the folder itself, so
// open_target has to see to it that it exists.
class RestoreService : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = scratch_.root / "target";
    ASSERT_TRUE(service().open_target(target_.string().c_str()).ok());
    ASSERT_TRUE(fs::is_directory(target_));
  }
  void TearDown() override { service().close_target(); }
  static platform::RestoreService& service() { return platform::restore_service(); }

  // Writes a whole file through the service; returns the commit's status.
  platform::RestoreStatus put(const char* path, const std::string& text, bool replace) {
    platform::OutputHandle handle = 0;
    const platform::RestoreStatus begun = service().begin_file(path, &handle);
    // A refusal by begin_file is passed on as the result, so a test can expect the same error from
    // put whether it arises at the start or at the commit.
    if (!begun.ok()) return begun;
    EXPECT_TRUE(service().write_file(handle, text.data(), text.size()).ok());
    bool times_set = false;
    // The date is 2 January 2024: 44 years after 1980 in the bits from 9 up, month 1 from bit 5,
    // day 2 in the lowest bits.
    return service().commit_file(handle, (44 << 9) | (1 << 5) | 2, 0, false, replace,
                                 &times_set);
  }

  Scratch scratch_;
  fs::path target_;
};

TEST_F(RestoreService, UnsafeComponentsAreRefusedWhateverTheCaller) {
  // Covers parent steps at the start and further in, a dot component, an empty component, an empty
  // path, a trailing slash and an absolute path.
  for (const char* path : {"../x", "a/../../x", "./x", "a//x", "", "a/", "/x", ".."}) {
    SCOPED_TRACE(path);
    platform::OutputHandle handle = 0;
    EXPECT_EQ(service().begin_file(path, &handle).error, RestoreError::unsafe_path);
    EXPECT_EQ(handle, 0u);
    EntryKind kind = EntryKind::file;
    EXPECT_EQ(service().query_entry(path, &kind).error, RestoreError::unsafe_path);
  }
  // For a/../../x this also shows that folder a was not made before the bad component was met.
  EXPECT_EQ(tree_of(scratch_.root), (std::vector<std::string>{"target"}));
}

TEST_F(RestoreService, SymbolicLinksOnTheWayAreRefused) {
  const fs::path outside = scratch_.root / "outside";
  fs::create_directories(outside);
  fs::create_directories(target_ / "a");
  fs::create_directory_symlink(outside, target_ / "a" / "link");
  EntryKind kind = EntryKind::missing;
  EXPECT_EQ(service().query_entry("a/link/x", &kind).error, RestoreError::unsafe_path);
  // Replacing is allowed here, so the refusal cannot come from the rule about existing files.
  EXPECT_EQ(put("a/link/x", "evil", true).error, RestoreError::unsafe_path);
  // Here the link is followed by a folder that would have to be made, so creating folders must not
  // go through it either. The check below that outside is empty would show such a folder.
  EXPECT_EQ(put("a/link/deeper/x", "evil", true).error, RestoreError::unsafe_path);
  EXPECT_TRUE(fs::is_empty(outside));
  // The link itself is an entry of kind other.
  ASSERT_TRUE(service().query_entry("a/link", &kind).ok());
  EXPECT_EQ(kind, EntryKind::other);
}

TEST_F(RestoreService, CommitReplacesOnlyWhenAsked) {
  ASSERT_TRUE(put("d/e/f.txt", "one", false).ok());
  EntryKind kind = EntryKind::missing;
  ASSERT_TRUE(service().query_entry("d/e/f.txt", &kind).ok());
  EXPECT_EQ(kind, EntryKind::file);
  ASSERT_TRUE(service().query_entry("d/e", &kind).ok());
  EXPECT_EQ(kind, EntryKind::folder);
  // A missing folder on the way is no error: the query succeeds and reports the entry as missing.
  ASSERT_TRUE(service().query_entry("d/missing/f.txt", &kind).ok());
  EXPECT_EQ(kind, EntryKind::missing);

  // The refusal comes after the new bytes were written to the temporary, and the old content must
  // still be there.
  EXPECT_EQ(put("d/e/f.txt", "two", false).error, RestoreError::exists);
  EXPECT_EQ(read_file(target_ / "d/e/f.txt"), to_bytes("one"));
  EXPECT_TRUE(put("d/e/f.txt", "three", true).ok());
  EXPECT_EQ(read_file(target_ / "d/e/f.txt"), to_bytes("three"));
  // The exact listing also proves that the refused commit removed its temporary.
  EXPECT_EQ(tree_of(target_), (std::vector<std::string>{"d", "d/e", "d/e/f.txt"}));
}

TEST_F(RestoreService, AbandonedFileLeavesNothing) {
  platform::OutputHandle handle = 0;
  ASSERT_TRUE(service().begin_file("g/h.txt", &handle).ok());
  ASSERT_TRUE(service().write_file(handle, "partial", 7).ok());
  EXPECT_EQ(tree_of(target_).size(), 2u);  // g and the hidden temporary file
  service().abandon_file(handle);
  // Only the temporary goes; folder g, made on the way by begin_file, stays.
  EXPECT_EQ(tree_of(target_), (std::vector<std::string>{"g"}));
  // A closed handle is refused, not reused.
  EXPECT_FALSE(service().write_file(handle, "x", 1).ok());
}

TEST_F(RestoreService, PackedFileMustBeARegularFile) {
  const fs::path file = scratch_.root / "p.pak";
  write_file(file, to_bytes("0123456789"));
  platform::InputHandle input = 0;
  std::uint64_t size = 0;
  ASSERT_TRUE(service().open_packed(file.string().c_str(), &input, &size).ok());
  EXPECT_EQ(size, 10u);
  char buffer[8] = {};
  std::size_t got = 0;
  // Eight bytes are asked for at offset 6 of a 10-byte file. The read succeeds with the 4 that are
  // left, so callers must go by got.
  ASSERT_TRUE(service().read_packed(input, 6, buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buffer, got), "6789");
  // An offset behind the end is no error either; it yields 0 bytes.
  ASSERT_TRUE(service().read_packed(input, 100, buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(got, 0u);
  service().close_packed(input);

  EXPECT_EQ(service().open_packed(scratch_.root.string().c_str(), &input, &size).error,
            RestoreError::not_regular);
  EXPECT_EQ(service().open_packed((scratch_.root / "none").string().c_str(), &input, &size).error,
            RestoreError::not_found);
  const fs::path pipe = scratch_.root / "pipe";
  // Where mkfifo fails, this last check is left out and the test still passes.
  if (std::system(("mkfifo '" + pipe.string() + "'").c_str()) == 0) {
    EXPECT_EQ(service().open_packed(pipe.string().c_str(), &input, &size).error,
              RestoreError::not_regular);
  }
}

}  // namespace
