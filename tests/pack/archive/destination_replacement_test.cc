// Packed files are changed in a replacement and committed whole, on the in-memory host:
// a member that fails over an existing packed file leaves it as it was (a new one absent),
// the replacement takes over the old file's extended attributes, two sources of one run
// never fall on one packed file, and two runs on one packed file lose no update (a run held
// between its open and its lock while another run completes).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/archive/state/packer_state.h"
#include "pack/cli/packer_entry.h"
#include "platform/testing/memory_host.h"
#include "tests/pack/archive/packer_run_fixture.h"
#include "tests/support/forwarding_file_service.h"
#include "tests/support/packed_file_check_fixture.h"

namespace pack::archive {
namespace {

using platform::MemoryHost;
using testing::check_packed_file;
using testing::count_line;
using testing::PackedFileCheck;
using testing::run_pack;
using testing::RunResult;

std::string text_content(int seed, std::size_t size) {
  std::string s;
  while (s.size() < size) s += "text " + std::to_string(seed * 613 + s.size() % 71) + " row\r\n";
  s.resize(size);
  return s;
}

std::vector<std::string> member_names(const std::string& file) {
  const PackedFileCheck check = check_packed_file(file);
  EXPECT_TRUE(check.sound) << check.problem;
  std::vector<std::string> names;
  for (const testing::CheckedMember& m : check.members) names.push_back(m.name);
  return names;
}

// Sources as a file system that misbehaves reports them: their size is reported `skew`
// bytes off (a size of 4 GB or more, or a source that grows while it is read).
class SkewedSources final : public kurv::testing::ForwardingFileService {
 public:
  explicit SkewedSources(platform::FileService* inner) : ForwardingFileService(inner) {}
  std::int64_t skew = 0;
  platform::HostCode open_file(const char* p, const platform::OpenMode& m,
                               platform::FileHandle* h) override {
    const platform::HostCode code = inner_->open_file(p, m, h);
    if (code == 0 && m.access == platform::Access::read) source_ = *h;
    return code;
  }
  platform::HostCode query_file_info(platform::FileHandle h, platform::FileInfo* i) override {
    const platform::HostCode code = inner_->query_file_info(h, i);
    if (code == 0 && h == source_) i->size = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(i->size) + skew);
    return code;
  }

 private:
  platform::FileHandle source_ = 0;
};

// --- a member that fails --------------------------------------------------------------------

TEST(DestinationReplacement, AFailedMemberLeavesTheOldPackedFileOrNone) {
  struct Case {
    const char* label;
    std::int64_t skew;       // of the source's reported size
    std::uint64_t disk;      // room on drive C:, 0 = unlimited
    const char* message;
    int status;
  };
  const std::string source = text_content(1, 20000);
  const std::vector<Case> cases = {
      {"a source too large for the format", 0x100000000ll - 20000, 0, "PAK0021", 2},
      {"a source that grows while it is read", -100, 0, "SYS0023", 2},
      {"a full disk", 0, 20000 + 16 + 60, "SYS0112", 4},  // room for the header only
  };
  for (const Case& c : cases) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(std::string(c.label) + (existed ? ", over an existing file" : ", a new file"));
      MemoryHost memory;
      memory.put_file("C:\\SRC.TXT", source);
      memory.make_folder("C:\\OUT");
      const std::string old = "old packed bytes";
      if (existed) {
        memory.put_file("C:\\OUT\\B.PAK", old);
        memory.add_extended_attribute("C:\\OUT\\B.PAK", "KEEP", "me");
      }
      if (c.disk != 0) memory.set_disk_size('C', c.disk);
      SkewedSources files(memory.services().files);
      files.skew = c.skew;
      const RunResult r = run_pack(memory, {"C:\\SRC.TXT", "C:\\OUT\\B.PAK"}, &files);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_TRUE(r.out.ends_with(count_line(0))) << r.out;
      EXPECT_EQ(memory.file_exists("C:\\OUT\\B.PAK"), existed);
      if (existed) {
        EXPECT_EQ(memory.file_content("C:\\OUT\\B.PAK"), old);
        EXPECT_EQ(memory.extended_attributes("C:\\OUT\\B.PAK").size(), 1u);
        EXPECT_EQ(memory.list_folder("C:\\OUT"), std::vector<std::string>{"B.PAK"});
      } else {
        EXPECT_TRUE(memory.list_folder("C:\\OUT").empty());
      }
      EXPECT_EQ(memory.open_file_count(), 0u);
    }
  }
}

// Every member fails once the shared packed file is open (each source grows while it is
// read): the packed file that was there stays.
TEST(DestinationReplacement, ASharedFileWithoutMembersLeavesTheOldOne) {
  MemoryHost memory;
  memory.put_file("C:\\SRC\\A.TXT", "a");
  memory.put_file("C:\\SRC\\B.TXT", "b");
  memory.put_file("C:\\ALL", "old packed bytes");
  SkewedSources files(memory.services().files);
  files.skew = -1;
  const RunResult r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\ALL"}, &files);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("SYS0023"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.ends_with(count_line(0))) << r.out;
  EXPECT_EQ(memory.file_content("C:\\ALL"), "old packed bytes");
  EXPECT_EQ(memory.list_folder("C:\\"), (std::vector<std::string>{"ALL", "SRC"}));
}

// The new packed file takes the old one's place with its extended attributes; its dates and
// attributes are the ones pack gives it (the source's, or none for a shared file).
TEST(DestinationReplacement, TheNewPackedFileKeepsTheOldOnesExtendedAttributes) {
  const std::vector<std::vector<std::string>> runs = {
      {"C:\\SRC\\A.TXT", "C:\\OUT\\X.PAK"},
      {"C:\\SRC\\*.TXT", "C:\\OUT\\X.PAK"},
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0]);
    MemoryHost memory;
    memory.put_file("C:\\SRC\\A.TXT", "alpha", platform::kAttrArchive | platform::kAttrReadOnly,
                    testing::packed_date(2003, 4, 5), testing::packed_time(6, 7, 8));
    memory.put_file("C:\\OUT\\X.PAK", "old", platform::kAttrArchive);
    memory.add_extended_attribute("C:\\OUT\\X.PAK", "ORIGIN", "the old file", true);
    const RunResult r = run_pack(memory, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(member_names(memory.file_content("C:\\OUT\\X.PAK")),
              std::vector<std::string>{"A.TXT"});
    const std::vector<platform::MemoryExtendedAttribute> eas =
        memory.extended_attributes("C:\\OUT\\X.PAK");
    ASSERT_EQ(eas.size(), 1u);
    EXPECT_EQ(eas[0].value, "the old file");
    EXPECT_TRUE(eas[0].critical);
    if (args[0].find('*') == std::string::npos) {
      EXPECT_EQ(memory.file_attributes("C:\\OUT\\X.PAK"),
                platform::kAttrArchive | platform::kAttrReadOnly);
      EXPECT_EQ(memory.file_write_date("C:\\OUT\\X.PAK"), testing::packed_date(2003, 4, 5));
    } else {
      EXPECT_EQ(memory.file_attributes("C:\\OUT\\X.PAK"), 0);
    }
    EXPECT_EQ(memory.list_folder("C:\\OUT"), std::vector<std::string>{"X.PAK"});
  }
}

// --- sources of one run that fall on one packed file ----------------------------------------

TEST(DestinationReplacement, ALaterSourceNeverReplacesAPackedFileOfTheSameRun) {
  MemoryHost memory;
  memory.put_file("C:\\SRC\\README.TX", "the two-letter one");
  memory.put_file("C:\\SRC\\README.TXT", "the three-letter one");
  memory.put_file("C:\\SRC\\OTHER.TXT", "another");
  memory.make_folder("C:\\OUT");
  const RunResult r = run_pack(memory, {"C:\\SRC\\*.*", "C:\\OUT\\"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "C:\\SRC\\OTHER.TXT\r\nC:\\SRC\\README.TX\r\nC:\\SRC\\README.TXT\r\n" +
                       count_line(2));
  EXPECT_EQ(r.err, "SYS0082: The directory or file cannot be created.\r\n");
  EXPECT_EQ(memory.list_folder("C:\\OUT"), (std::vector<std::string>{"OTHER.TX@", "README.TX@"}));
  const PackedFileCheck check = check_packed_file(memory.file_content("C:\\OUT\\README.TX@"));
  ASSERT_TRUE(check.sound) << check.problem;
  ASSERT_EQ(check.members.size(), 1u);
  EXPECT_EQ(check.members[0].name, "README.TX");
  EXPECT_EQ(check.members[0].bytes, "the two-letter one");

  // A packed file that was there before the run is replaced as ever.
  memory.put_file("C:\\SRC\\README.TXT", "changed");
  memory.remove_path("C:\\SRC\\README.TX");
  const RunResult again = run_pack(memory, {"C:\\SRC\\*.*", "C:\\OUT\\"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(member_names(memory.file_content("C:\\OUT\\README.TX@")),
            std::vector<std::string>{"README.TXT"});
}

// --- two runs on one packed file -------------------------------------------------------------

// Runs the packer to its end inside another run, as a second process would between the
// first one's open and its lock. The first run's state is put aside meanwhile and given
// back afterwards; both write to the host's one console.
int run_in_between(std::vector<std::string> args) {
  PackerState first = packer;
  const RunStatus first_status = run_status.load();
  packer = PackerState{};
  args.insert(args.begin(), "PACK");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = pack::cli::pack_main(static_cast<int>(args.size()), argv.data());
  packer = first;
  run_status = first_status;
  return status;
}

std::string three_members() {
  MemoryHost memory;
  memory.put_file("C:\\S\\FIRST.TXT", text_content(2, 3000));
  memory.put_file("C:\\S\\SECOND.TXT", text_content(3, 2000));
  memory.put_file("C:\\S\\THIRD.TXT", text_content(4, 1000));
  run_pack(memory, {"C:\\S\\*.TXT", "C:\\P.PAK"});
  return memory.file_content("C:\\P.PAK");
}

TEST(DestinationReplacement, ARunHeldBetweenItsOpenAndItsLockLosesNoUpdate) {
  struct Case {
    const char* label;
    std::vector<std::string> held;     // the run held at its open of the packed file
    std::uint32_t held_open;           // which of its opens that is
    std::vector<std::string> between;  // the run that completes meanwhile
    std::vector<std::string> members;  // what the packed file holds at the end
  };
  const std::vector<Case> cases = {
      {"/A against /R", {"C:\\NEW.TXT", "C:\\P.PAK", "/A"}, 2,
       {"SECOND.TXT", "C:\\P.PAK", "/R"}, {"FIRST.TXT", "THIRD.TXT", "NEW.TXT"}},
      {"/R against /R", {"FIRST.TXT", "C:\\P.PAK", "/R"}, 1,
       {"SECOND.TXT", "C:\\P.PAK", "/R"}, {"THIRD.TXT"}},
      {"/R against /A", {"FIRST.TXT", "C:\\P.PAK", "/R"}, 1,
       {"C:\\NEW.TXT", "C:\\P.PAK", "/A"}, {"SECOND.TXT", "THIRD.TXT", "NEW.TXT"}},
      {"/A against /A", {"C:\\NEW.TXT", "C:\\P.PAK", "/A"}, 2,
       {"C:\\TWO.TXT", "C:\\P.PAK", "/A"},
       {"FIRST.TXT", "SECOND.TXT", "THIRD.TXT", "TWO.TXT", "NEW.TXT"}},
  };
  static const std::string start = three_members();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryHost memory;
    memory.put_file("C:\\P.PAK", start);
    memory.put_file("C:\\NEW.TXT", "added by the held run");
    memory.put_file("C:\\TWO.TXT", "added by the run in between");
    int between_status = -1;
    memory.on_open(c.held_open, [&] {
      if (between_status == -1) between_status = run_in_between(c.between);
    });
    const RunResult held = run_pack(memory, c.held);
    EXPECT_EQ(between_status, 0);
    EXPECT_EQ(held.status, 0) << held.err;
    // Every run that reported success has its change in the final file.
    EXPECT_EQ(member_names(memory.file_content("C:\\P.PAK")), c.members);
    EXPECT_EQ(memory.list_folder("C:\\"),
              (std::vector<std::string>{"NEW.TXT", "P.PAK", "TWO.TXT"}));
    EXPECT_EQ(memory.open_file_count(), 0u);
    EXPECT_EQ(memory.live_allocation_count(), 0u);
  }
}

// A path that names another file every time it is opened and locked is given up on as a
// file in use, and nothing is changed.
TEST(DestinationReplacement, APathThatKeepsNamingAnotherFileIsInUse) {
  static const std::string start = three_members();
  MemoryHost memory;
  memory.put_file("C:\\P.PAK", start);
  int swaps = 0;
  memory.on_open(1, [&] {
    // Another file under the same name, with the same bytes, each time.
    memory.remove_path("C:\\P.PAK");
    memory.put_file("C:\\P.PAK", start);
    ++swaps;
  });
  const RunResult r = run_pack(memory, {"FIRST.TXT", "C:\\P.PAK", "/R"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "SYS0032: The process cannot access the file because\r\n"
                   "it is being used by another process.\r\n");
  EXPECT_GT(swaps, 1);
  EXPECT_EQ(memory.file_content("C:\\P.PAK"), start);
  EXPECT_EQ(memory.list_folder("C:\\"), std::vector<std::string>{"P.PAK"});
}

}  // namespace
}  // namespace pack::archive
