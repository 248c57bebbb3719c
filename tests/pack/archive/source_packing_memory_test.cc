// The whole packer on the in-memory host, for what a real disk cannot show on demand: a
// disk that fills up at every write of a run, read errors, locked sources, extended
// attributes, double-byte names, sources too large for the format, Ctrl+C. Every packed
// file written is read back with the stream reader and checked against its sources.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/memory_host.h"
#include "tests/pack/archive/packer_run_fixture.h"
#include "tests/support/forwarding_file_service.h"
#include "tests/support/packed_file_check_fixture.h"

namespace pack::archive {
namespace {

using platform::MemoryHost;
using testing::check_packed_file;
using testing::is_sound_packed_file;
using testing::count_line;
using testing::PackedFileCheck;
using testing::run_pack;
using testing::RunResult;

// Contents with some repetition, so that the coder has something to match.
std::string text_content(int seed, std::size_t size) {
  std::string s;
  while (s.size() < size) s += "line " + std::to_string(seed * 7919 + s.size() % 97) + " of text\r\n";
  s.resize(size);
  return s;
}

// Three sources of different sizes (one larger than a 24576-byte block).
struct Sources {
  std::vector<std::string> names{"A.TXT", "B.TXT", "C.TXT"};
  std::vector<std::string> contents{text_content(1, 300), text_content(2, 30000), "xy"};
  void put(MemoryHost& memory) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      memory.put_file("C:\\SRC\\" + names[i], contents[i], platform::kAttrArchive,
                      testing::packed_date(1999, 3, static_cast<int>(i) + 1),
                      testing::packed_time(10, static_cast<int>(i), 4));
    }
  }
};

// The members of a sound packed file, by stored name and bytes.
void expect_members(const std::string& file, const std::vector<std::string>& names,
                    const std::vector<std::string>& contents, const char* label) {
  const PackedFileCheck check = check_packed_file(file);
  ASSERT_TRUE(check.sound) << label << ": " << check.problem;
  ASSERT_EQ(check.members.size(), names.size()) << label;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(check.members[i].name, names[i]) << label;
    EXPECT_EQ(check.members[i].bytes, contents[i]) << label << " member " << i + 1;
  }
}

TEST(PackingMemory, OneFileCarriesTheSourcesDateTimeAndAttributes) {
  MemoryHost memory;
  memory.put_file("C:\\SRC\\TOOL.EXE", "tool bytes", platform::kAttrArchive | platform::kAttrReadOnly,
                  testing::packed_date(2001, 5, 6), testing::packed_time(7, 8, 10));
  const RunResult r = run_pack(memory, {"C:\\SRC\\TOOL.EXE", "C:\\OUT.PAK"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "C:\\SRC\\TOOL.EXE\r\n" + count_line(1));
  const std::string file = memory.file_content("C:\\OUT.PAK");
  expect_members(file, {"TOOL.EXE"}, {"tool bytes"}, "one file");
  const PackedFileCheck check = check_packed_file(file);
  ASSERT_EQ(check.members.size(), 1u);
  EXPECT_EQ(check.members[0].date, testing::packed_date(2001, 5, 6));
  EXPECT_EQ(check.members[0].time, testing::packed_time(7, 8, 10));
  EXPECT_EQ(check.members[0].attributes, platform::kAttrArchive | platform::kAttrReadOnly);
  EXPECT_EQ(check.members[0].ea_size, 4u);
  EXPECT_EQ(check.members[0].ea_offset, 0u);
  EXPECT_EQ(memory.file_write_date("C:\\OUT.PAK"), testing::packed_date(2001, 5, 6));
  EXPECT_EQ(memory.file_write_time("C:\\OUT.PAK"), testing::packed_time(7, 8, 10));
  EXPECT_EQ(memory.file_attributes("C:\\OUT.PAK"),
            platform::kAttrArchive | platform::kAttrReadOnly);
  EXPECT_EQ(memory.open_file_count(), 0u);
  EXPECT_EQ(memory.open_search_count(), 0u);
}

TEST(PackingMemory, EmptySourceAndExactBlockSourcesAreMembers) {
  MemoryHost memory;
  memory.put_file("C:\\SRC\\EMPTY", "");
  memory.put_file("C:\\SRC\\FULL", std::string(4096, 'q'));
  const RunResult r = run_pack(memory, {"C:\\SRC\\*", "C:\\ALL"});
  EXPECT_EQ(r.status, 0) << r.err;
  expect_members(memory.file_content("C:\\ALL"), {"EMPTY", "FULL"}, {"", std::string(4096, 'q')},
                 "empty and 4096");
}

TEST(PackingMemory, IntoOneFileChainsMembersAndClearsAttributes) {
  MemoryHost memory;
  Sources sources;
  sources.put(memory);
  const RunResult r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\ALL"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "C:\\SRC\\A.TXT\r\nC:\\SRC\\B.TXT\r\nC:\\SRC\\C.TXT\r\n" + count_line(3));
  const std::string file = memory.file_content("C:\\ALL");
  expect_members(file, sources.names, sources.contents, "into one file");
  const PackedFileCheck check = check_packed_file(file);
  ASSERT_EQ(check.members.size(), 3u);
  EXPECT_EQ(check.members[0].start, 0u);
  EXPECT_EQ(check.members[0].next, check.members[1].start);
  EXPECT_EQ(check.members[1].next, check.members[2].start);
  EXPECT_EQ(check.members[2].next, 0u);
  EXPECT_EQ(check.members[1].date, testing::packed_date(1999, 3, 2));
  EXPECT_EQ(check.trailer, 3u);
  EXPECT_EQ(memory.file_attributes("C:\\ALL"), 0);
}

TEST(PackingMemory, PerSourceFilesAreNamedByTheAtRule) {
  MemoryHost memory;
  Sources sources;
  sources.put(memory);
  memory.make_folder("C:\\OUT");
  const RunResult r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\OUT", "/H:DIR\\"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(memory.list_folder("C:\\OUT"), (std::vector<std::string>{"A.TX@", "B.TX@", "C.TX@"}));
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string file = memory.file_content("C:\\OUT\\" + sources.names[i].substr(0, 4) + "@");
    expect_members(file, {"DIR\\" + sources.names[i]}, {sources.contents[i]}, "per source");
  }
}

TEST(PackingMemory, LockedSecondSourceIsSkipped) {
  MemoryHost memory;
  Sources sources;
  sources.put(memory);
  memory.lock_file("C:\\SRC\\B.TXT");
  const RunResult r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\ALL"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("SYS0032"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.ends_with(count_line(2))) << r.out;
  expect_members(memory.file_content("C:\\ALL"), {"A.TXT", "C.TXT"},
                 {sources.contents[0], sources.contents[2]}, "locked second");
}

TEST(PackingMemory, FailingLastSourceEndsTheChainAtThePreviousMember) {
  MemoryHost memory;
  Sources sources;
  sources.put(memory);
  memory.lock_file("C:\\SRC\\C.TXT");
  const RunResult r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\ALL"});
  EXPECT_EQ(r.status, 2);
  expect_members(memory.file_content("C:\\ALL"), {"A.TXT", "B.TXT"},
                 {sources.contents[0], sources.contents[1]}, "failing last");
}

TEST(PackingMemory, SharedFileWithoutMembersIsDeleted) {
  MemoryHost memory;
  Sources sources;
  sources.put(memory);
  for (const std::string& name : sources.names) memory.lock_file("C:\\SRC\\" + name);
  const RunResult r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\ALL"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.ends_with(count_line(0)));
  EXPECT_FALSE(memory.file_exists("C:\\ALL"));
}

TEST(PackingMemory, SourceIsItsOwnDestination) {
  MemoryHost memory;
  memory.put_file("C:\\A.TXT", "keep me");
  const RunResult r = run_pack(memory, {"A.TXT", "A.TXT"});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("SYS1078"), std::string::npos) << r.err;
  EXPECT_EQ(memory.file_content("C:\\A.TXT"), "keep me");
}

TEST(PackingMemory, NoMatchLeavesTheDestinationUntouched) {
  MemoryHost memory;
  memory.put_file("C:\\ALL", "old");
  memory.make_folder("C:\\SRC");
  const RunResult r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\ALL"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(memory.file_content("C:\\ALL"), "old");
}

// The list loop: every line's member is chained to the next; lines that fail leave no
// member, also the last one; comments are passed over.
TEST(PackingMemory, ListLinesBecomeChainedMembers) {
  struct Case {
    const char* label;
    std::string list;
    int status;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"all lines", "C:\\SRC\\A.TXT\r\nC:\\SRC\\B.TXT /D:01-02-1995\r\n;comment\r\nC:\\SRC\\C.TXT", 0,
       {"A.TXT", "B.TXT", "C.TXT"}},
      {"a missing file in the middle", "C:\\SRC\\A.TXT\r\nC:\\SRC\\NONE.TXT\r\nC:\\SRC\\C.TXT\r\n", 1,
       {"A.TXT", "C.TXT"}},
      {"a locked last line", "C:\\SRC\\A.TXT\r\nC:\\SRC\\B.TXT\r\nC:\\SRC\\L.TXT\r\n", 2,
       {"A.TXT", "B.TXT"}},
      {"a syntax error between", "C:\\SRC\\B.TXT\r\n\r\nC:\\SRC\\A.TXT /H:\\X\\\r\n", 2,
       {"B.TXT", "\\X\\A.TXT"}},
  };
  const Sources sources;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryHost memory;
    sources.put(memory);
    memory.put_file("C:\\SRC\\L.TXT", "locked");
    memory.lock_file("C:\\SRC\\L.TXT");
    memory.put_file("C:\\LIST.TXT", c.list);
    const RunResult r = run_pack(memory, {"C:\\LIST.TXT", "/L"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.out.ends_with(count_line(static_cast<int>(c.names.size())))) << r.out;
    const PackedFileCheck check = check_packed_file(memory.file_content("C:\\LIST.TX@"));
    ASSERT_TRUE(check.sound) << check.problem;
    ASSERT_EQ(check.members.size(), c.names.size());
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(check.members[i].name, c.names[i]);
      // The source's letter is the one in front of ".TXT".
      const auto source = static_cast<std::size_t>(c.names[i][c.names[i].size() - 5] - 'A');
      EXPECT_EQ(check.members[i].bytes, sources.contents[source]);
    }
    if (c.status == 0) {
      EXPECT_EQ(check.members[1].date, testing::packed_date(1995, 1, 2));
      EXPECT_EQ(check.members[2].date, testing::packed_date(1999, 3, 3));
    }
    EXPECT_EQ(memory.file_attributes("C:\\LIST.TX@"), 0);
    EXPECT_EQ(memory.open_file_count(), 0u);
  }
}

TEST(PackingMemory, ListWithoutMembersLeavesNoPackedFile) {
  MemoryHost memory;
  memory.put_file("C:\\LIST.TXT", ";only a comment\r\nC:\\NONE.TXT\r\n");
  const RunResult r = run_pack(memory, {"C:\\LIST.TXT", "C:\\OUT.PAK", "/L"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(memory.file_exists("C:\\OUT.PAK"));
}

// Runs the layout with a short write (disk full) at write n, for n = 1, 2, ... until the
// fault no longer fires, and checks the rollback rule after every run.
enum class Layout { one_file, per_source, into_one_file, list };

void sweep_disk_full(Layout layout) {
  const Sources sources;
  for (std::uint32_t n = 1;; ++n) {
    SCOPED_TRACE("disk full at write " + std::to_string(n));
    MemoryHost memory;
    sources.put(memory);
    memory.make_folder("C:\\OUT");
    memory.put_file("C:\\LIST.TXT", "C:\\SRC\\A.TXT\r\nC:\\SRC\\B.TXT\r\nC:\\SRC\\C.TXT\r\n");
    memory.short_write(n, n % 3);  // some writes store nothing, some a few bytes
    RunResult r;
    switch (layout) {
      case Layout::one_file: r = run_pack(memory, {"C:\\SRC\\B.TXT", "C:\\OUT\\B.PAK"}); break;
      case Layout::per_source: r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\OUT"}); break;
      case Layout::into_one_file: r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\OUT\\ALL"}); break;
      case Layout::list: r = run_pack(memory, {"C:\\LIST.TXT", "C:\\OUT\\ALL", "/L"}); break;
    }
    EXPECT_EQ(memory.open_file_count(), 0u);
    EXPECT_EQ(memory.live_allocation_count(), 0u);
    if (!memory.fault_fired()) {
      EXPECT_EQ(r.status, 0) << r.err;
      break;
    }
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("SYS0112"), std::string::npos) << r.err;
    const std::vector<std::string> files = memory.list_folder("C:\\OUT");
    if (layout == Layout::one_file) {
      EXPECT_TRUE(files.empty()) << "a file made for the failed member is deleted";
      EXPECT_TRUE(r.out.ends_with(count_line(0)));
      continue;
    }
    if (layout == Layout::per_source) {
      // The sources before the failed one have sound files of their own; the failed one has
      // none, and the run stopped there.
      for (std::size_t i = 0; i < files.size(); ++i) {
        ASSERT_EQ(files[i], sources.names[i].substr(0, 4) + "@");
        expect_members(memory.file_content("C:\\OUT\\" + files[i]), {sources.names[i]},
                       {sources.contents[i]}, "per source");
      }
      EXPECT_TRUE(r.out.ends_with(count_line(static_cast<int>(files.size()))));
      continue;
    }
    // Shared destination: the members before the failure, a correct trailer; or no file.
    if (files.empty()) {
      EXPECT_TRUE(r.out.ends_with(count_line(0)));
      continue;
    }
    ASSERT_EQ(files, std::vector<std::string>{"ALL"});
    const PackedFileCheck check = check_packed_file(memory.file_content("C:\\OUT\\ALL"));
    ASSERT_TRUE(check.sound) << check.problem;
    // All three only when the fault hit a link, which ends the run after a complete member.
    ASSERT_LE(check.members.size(), 3u);
    for (std::size_t i = 0; i < check.members.size(); ++i) {
      EXPECT_EQ(check.members[i].name, sources.names[i]);
      EXPECT_EQ(check.members[i].bytes, sources.contents[i]);
    }
    EXPECT_TRUE(r.out.ends_with(count_line(static_cast<int>(check.members.size()))));
  }
}

TEST(PackingMemory, DiskFullInOneFile) { sweep_disk_full(Layout::one_file); }
TEST(PackingMemory, DiskFullPerSource) { sweep_disk_full(Layout::per_source); }
TEST(PackingMemory, DiskFullIntoOneFile) { sweep_disk_full(Layout::into_one_file); }
TEST(PackingMemory, DiskFullInAList) { sweep_disk_full(Layout::list); }

// A read error on a source fails that member only (status 2); the run goes on and the
// other sources are packed.
TEST(PackingMemory, ReadErrorsSkipTheirMember) {
  const testing::PackingThreads one_thread(1);  // every read is a read at a source's turn
  const Sources sources;
  for (std::uint32_t n = 1;; ++n) {
    SCOPED_TRACE("read error at read " + std::to_string(n));
    MemoryHost memory;
    sources.put(memory);
    memory.fail_read(n, platform::kCannotRead);
    const RunResult r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\ALL"});
    if (!memory.fault_fired()) {
      EXPECT_EQ(r.status, 0);
      break;
    }
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("SYS0030"), std::string::npos) << r.err;
    const PackedFileCheck check = check_packed_file(memory.file_content("C:\\ALL"));
    ASSERT_TRUE(check.sound) << check.problem;
    EXPECT_EQ(check.members.size(), 2u);
    for (const testing::CheckedMember& m : check.members) {
      const std::size_t i = static_cast<std::size_t>(m.name[0] - 'A');
      EXPECT_EQ(m.bytes, sources.contents[i]);
    }
    EXPECT_EQ(memory.open_file_count(), 0u);
  }
}

// A source is read straight into the stream, as much at a time as the stream has room for
// (a slice on one thread, a job of slices on workers), not 4096 bytes a read: each read is a
// call into the host. The member is the same either way.
TEST(PackingMemory, ALongSourceIsReadInFewLargeReads) {
  const std::string content = text_content(5, 2000000);
  const std::uint32_t slices = static_cast<std::uint32_t>((content.size() + 24575) / 24576);
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const testing::PackingThreads packing(threads);
    MemoryHost memory;
    memory.put_file("C:\\SRC\\LONG.TXT", content);
    const RunResult r = run_pack(memory, {"C:\\SRC\\LONG.TXT", "C:\\LONG.PAK"});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_members(memory.file_content("C:\\LONG.PAK"), {"LONG.TXT"}, {content}, "long source");
    // At most a read per slice, and the read that finds the end.
    EXPECT_LE(memory.calls(platform::MemoryOp::read), slices + 1);
  }
}

// Any other failing write (not a full disk) also fails only its member.
TEST(PackingMemory, WriteErrorsInASharedFileRollBackTheirMember) {
  const Sources sources;
  for (std::uint32_t n = 1;; ++n) {
    SCOPED_TRACE("write error at write " + std::to_string(n));
    MemoryHost memory;
    sources.put(memory);
    memory.fail_write(n, platform::kCannotWrite);
    const RunResult r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\ALL"});
    if (!memory.fault_fired()) break;
    if (r.status == 4) {
      // The trailer itself could not be written: the file is gone, and the user is told.
      // (A link that could not be written ends the run with the members before it.)
      if (!memory.file_exists("C:\\ALL")) {
        EXPECT_NE(r.err.find("Due to data corruption"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.ends_with(count_line(0))) << r.out;
      } else {
        EXPECT_TRUE(is_sound_packed_file(memory.file_content("C:\\ALL")));
      }
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.err;
    const PackedFileCheck check = check_packed_file(memory.file_content("C:\\ALL"));
    ASSERT_TRUE(check.sound) << check.problem;
    EXPECT_EQ(check.members.size(), 2u);
  }
}

TEST(PackingMemory, ExtendedAttributesWithACriticalEntry) {
  MemoryHost memory;
  memory.put_file("C:\\SRC\\A.TXT", text_content(3, 5000));
  memory.add_extended_attribute("C:\\SRC\\A.TXT", ".TYPE", "Plain Text");
  memory.add_extended_attribute("C:\\SRC\\A.TXT", ".ICON", std::string(200, '\x7F'), true);
  memory.put_file("C:\\SRC\\B.TXT", "no critical one");
  memory.add_extended_attribute("C:\\SRC\\B.TXT", ".SUBJECT", "x");
  memory.put_file("C:\\SRC\\C.TXT", "none at all");
  const RunResult r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\ALL"});
  EXPECT_EQ(r.status, 0) << r.err;
  const PackedFileCheck check = check_packed_file(memory.file_content("C:\\ALL"));
  ASSERT_TRUE(check.sound) << check.problem;
  ASSERT_EQ(check.members.size(), 3u);
  const testing::CheckedMember& a = check.members[0];
  EXPECT_EQ(a.flags, 1);
  EXPECT_EQ(a.ea_offset, a.data_end);
  ASSERT_EQ(a.eas.size(), 2u);
  const std::vector<platform::MemoryExtendedAttribute> expected =
      memory.extended_attributes("C:\\SRC\\A.TXT");
  ASSERT_EQ(expected.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(a.eas[i].name, expected[i].name);
    EXPECT_EQ(a.eas[i].value, expected[i].value);
    EXPECT_EQ((a.eas[i].flags & 0x80) != 0, expected[i].critical);
  }
  EXPECT_EQ(check.members[1].flags, 0);
  EXPECT_NE(check.members[1].ea_offset, 0u);
  EXPECT_EQ(check.members[2].ea_offset, 0u);
  EXPECT_EQ(check.members[2].ea_size, 4u);
}

TEST(PackingMemory, UnreadableExtendedAttributesRollTheMemberBack) {
  // The list cannot be read: status 2, the member is left out and the next one is written
  // over its remains; the work area is freed.
  MemoryHost memory;
  memory.put_file("C:\\SRC\\A.TXT", "with attributes");
  memory.add_extended_attribute("C:\\SRC\\A.TXT", ".TYPE", "Plain Text", true);
  memory.put_file("C:\\SRC\\B.TXT", "plain");
  memory.fail_call(platform::MemoryOp::query_eas, 1, platform::kAccessDenied);
  const RunResult r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\ALL"});
  EXPECT_TRUE(memory.fault_fired());
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("SYS0005"), std::string::npos) << r.err;
  expect_members(memory.file_content("C:\\ALL"), {"B.TXT"}, {"plain"}, "unreadable EAs");
  EXPECT_EQ(memory.live_allocation_count(), 0u);
}

TEST(PackingMemory, DoubleByteNamesWithABackslashTrailByte) {
  MemoryHost memory;
  memory.set_dbcs_ranges({{0x81, 0x9F}});
  const std::string name = "\x81\\NAME.TXT";  // a two-byte character whose trail is "\"
  ASSERT_TRUE(memory.put_file("C:\\SRC\\" + name, "double-byte"));
  memory.make_folder("C:\\OUT");
  RunResult r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\OUT\\"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(memory.list_folder("C:\\OUT"), std::vector<std::string>{"\x81\\NAME.TX@"});
  expect_members(memory.file_content("C:\\OUT\\\x81\\NAME.TX@"), {name}, {"double-byte"},
                 "dbcs per source");

  r = run_pack(memory, {"C:\\SRC\\" + name, "C:\\ONE", "/H:\\APP\\"});
  EXPECT_EQ(r.status, 0) << r.err;
  expect_members(memory.file_content("C:\\ONE"), {"\\APP\\" + name}, {"double-byte"},
                 "dbcs stored name");
}

TEST(PackingMemory, CtrlCStopsAfterTheMemberInProgress) {
  const testing::PackingThreads one_thread(1);  // the reads are counted
  MemoryHost memory;
  for (char c = 'A'; c <= 'E'; ++c) {
    memory.put_file(std::string("C:\\SRC\\") + c + ".TXT", text_content(c, 100));
  }
  // Reads: A's data and end, then B's first read: the interrupt comes during B.
  memory.on_read(3, [&memory] { memory.deliver_interrupt(); });
  const RunResult r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\ALL"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("^C\r\n"), std::string::npos);
  EXPECT_EQ(r.out.find("file(s) packed."), std::string::npos);
  const PackedFileCheck check = check_packed_file(memory.file_content("C:\\ALL"));
  ASSERT_TRUE(check.sound) << check.problem;
  ASSERT_EQ(check.members.size(), 2u);
  EXPECT_EQ(check.members[1].name, "B.TXT");
}

// A file service that reports sizes and positions beyond 32 bits, to show that such
// sources and members are refused, never written as members that cannot be read. The file
// written is the last one opened for writing or made as a replacement.
class HugeFiles : public kurv::testing::ForwardingFileService {
 public:
  explicit HugeFiles(platform::FileService* inner) : ForwardingFileService(inner) {}
  std::uint64_t extra_size = 0;        // added to every source's reported size
  std::uint64_t position_bias = 0;     // added to positions of files opened for writing

  platform::HostCode open_file(const char* p, const platform::OpenMode& m,
                               platform::FileHandle* h) override {
    const platform::HostCode code = inner_->open_file(p, m, h);
    if (code == 0 && m.access != platform::Access::read) written_ = *h;
    return code;
  }
  // The packed file is written in its replacement.
  platform::HostCode create_replacement(const char* p, char* t, std::size_t s,
                                        platform::FileHandle* h) override {
    const platform::HostCode code = inner_->create_replacement(p, t, s, h);
    if (code == 0) written_ = *h;
    return code;
  }
  // Offsets at or above the bias are biased ones; below it, real ones (the first member).
  platform::HostCode seek_file(platform::FileHandle h, std::int64_t o, platform::SeekFrom f,
                               std::uint64_t* p) override {
    const bool biased = h == written_ && position_bias != 0;
    if (biased && f == platform::SeekFrom::start && static_cast<std::uint64_t>(o) >= position_bias) {
      o -= static_cast<std::int64_t>(position_bias);
    }
    const platform::HostCode code = inner_->seek_file(h, o, f, p);
    if (biased && code == 0 && *p != 0) *p += position_bias;
    return code;
  }
  platform::HostCode set_file_size(platform::FileHandle h, std::uint64_t s) override {
    if (h == written_ && position_bias != 0 && s >= position_bias) s -= position_bias;
    return inner_->set_file_size(h, s);
  }
  platform::HostCode query_file_info(platform::FileHandle h, platform::FileInfo* i) override {
    const platform::HostCode code = inner_->query_file_info(h, i);
    if (code == 0 && h != written_) i->size += extra_size;
    return code;
  }

 private:
  platform::FileHandle written_ = 0;
};

TEST(PackingMemory, SourceOf4GBIsRefused) {
  MemoryHost memory;
  memory.put_file("C:\\BIG.ISO", "pretend to be huge");
  HugeFiles huge(memory.services().files);
  huge.extra_size = 0x100000000ull - 18;  // exactly 4 GB
  const RunResult r = run_pack(memory, {"C:\\BIG.ISO", "C:\\BIG.PAK"}, &huge);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("PAK0021: The file is too large"), std::string::npos) << r.err;
  EXPECT_FALSE(memory.file_exists("C:\\BIG.PAK"));
}

TEST(PackingMemory, MemberBeyondA32BitOffsetIsRolledBack) {
  MemoryHost memory;
  memory.put_file("C:\\SRC\\A.TXT", "abc");                       // a small first member
  std::string noise(3000, '\0');  // bytes without repeats do not shrink
  std::uint32_t seed = 12345;
  for (char& c : noise) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 24);
  }
  memory.put_file("C:\\SRC\\B.TXT", noise);  // does not fit below 4 GB
  memory.put_file("C:\\SRC\\C.TXT", "z");
  HugeFiles huge(memory.services().files);
  // Member A (header 47 bytes, stream 7 bytes) ends at bias + 54; B's stream would cross.
  huge.position_bias = 0xFFFFFFFFull - 200;
  const RunResult r = run_pack(memory, {"C:\\SRC\\*.TXT", "C:\\ALL"}, &huge);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("PAK0021: The file is too large"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.ends_with(count_line(2))) << r.out;
  // The bytes on disk: A at 0, C where B began (its offset biased), trailer 2; A's link
  // holds C's biased offset, so walk the real bytes by hand.
  const std::string file = memory.file_content("C:\\ALL");
  ASSERT_GE(file.size(), 4u);
  EXPECT_EQ(file.substr(file.size() - 4), std::string("\x02\0\0\0", 4));
}

}  // namespace
}  // namespace pack::archive
