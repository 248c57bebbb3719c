// A restore cut by a power failure after every call of the restore service in turn: after
// each cut, no file stands under its real name unless it is whole (new, or the old file it
// was to replace), whatever the disk kept of unsynced bytes and renames; and every file
// whose restore had been finished before the cut is still there, whole.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/unpack/power_cut_restore_fixture.h"
#include "tests/unpack/unpack_fixture.h"

namespace {

using namespace unpack_test;

TEST(UnpackPowerCut, NoFileUnderItsNameIsEverTorn) {
  Scratch scratch;
  const std::filesystem::path packed = scratch.root / "in.pak";
  std::vector<TestMember> members = {
      {"A.TXT", to_bytes("first member")},
      {"DIR\\SUB\\B.BIN", xorshift_bytes(70000, 2)},  // several writes, two new folders
      {"OLD.TXT", to_bytes("the new bytes of an old file")},
      {"CRIT.TXT", to_bytes("needs an attribute the disk refuses")},
      {"E.TXT", to_bytes("with an attribute that fits")},
  };
  members[3].eas = ea_list({{0x80, "BIG", std::string(2000, 'x')}});
  members[3].critical = true;
  members[4].eas = ea_list({{0x80, "KEY", "fits"}});
  members[4].critical = true;
  write_file(packed, build_packed(members));
  const std::map<std::string, std::string> whole = {
      {"A.TXT", "first member"},
      {"DIR/SUB/B.BIN", [] { const Bytes b = xorshift_bytes(70000, 2); return std::string(b.begin(), b.end()); }()},
      {"E.TXT", "with an attribute that fits"}};
  const std::string old_bytes = "the old file";

  unsigned cut_after = 1;
  for (;; ++cut_after) {
    SCOPED_TRACE("power cut after call " + std::to_string(cut_after));
    PowerCutRestore service(cut_after, 1000);
    service.put_durable("OLD.TXT", old_bytes);
    RunResult run;
    {
      const ServiceInPlace in_place(&service);
      run = run_unpack_args({"-o", "-d", "target", packed.string()});
    }
    for (const auto how : {PowerCutRestore::After::renames_reached_disk,
                           PowerCutRestore::After::only_synced}) {
      for (const auto& [path, bytes] : service.disk_after(how)) {
        if (path.find(".unpack-") != std::string::npos) continue;  // a hidden temporary
        if (path == "OLD.TXT") {
          EXPECT_TRUE(bytes == old_bytes || bytes == "the new bytes of an old file") << bytes;
          continue;
        }
        ASSERT_NE(whole.count(path), 0u) << "a file that is never restored: " << path;
        EXPECT_EQ(bytes.size(), whole.at(path).size()) << "a torn file: " << path;
        EXPECT_TRUE(bytes == whole.at(path)) << "a torn file: " << path;
      }
      // What was restored before the cut stays.
      const auto disk = service.disk_after(how);
      for (const std::string& path : service.committed()) {
        EXPECT_NE(disk.count(path), 0u) << "a restored file lost: " << path;
      }
    }
    if (!service.cut()) {
      // The whole run, without a cut: everything but the member whose critical attribute
      // the disk refuses.
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_NE(run.err.find("CRIT.TXT: not restored"), std::string::npos) << run.err;
      EXPECT_EQ(service.committed(),
                (std::set<std::string>{"A.TXT", "DIR/SUB/B.BIN", "E.TXT", "OLD.TXT"}));
      break;
    }
    EXPECT_NE(run.status, 0);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(cut_after, 20u);
}

}  // namespace
