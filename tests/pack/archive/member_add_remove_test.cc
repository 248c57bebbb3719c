// Adding (/A) and removing (/R) members on the in-memory host: host failures at every
// point of a run, and damaged packed files.
//
// Each run is the whole packer (pack_main) on a fresh in-memory host. A fault armed for the
// Nth call of one host operation fires once; the sweep goes N = 1, 2, 3, ... until no
// fault fires. After every run that a fault hit, the packed file must be byte for byte
// what it was before (or, for the few calls whose failure cannot harm the result, such as
// a close after the data is in place, exactly the result of a run without faults), no file
// may be left open, and no replacement file may be left beside it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/cli/packer_entry.h"
#include "platform/testing/memory_host.h"
#include "platform/common/packer_host.h"
#include "tests/support/packed_file_build_fixture.h"
#include "tests/support/forwarding_file_service.h"
#include "tests/support/packed_file_check_fixture.h"

namespace {

using pack::archive::testing::check_packed_file;
using pack::archive::testing::is_sound_packed_file;
using platform::MemoryHost;
using platform::MemoryOp;

using pack::archive::testing::packed_date;
using pack::archive::testing::packed_time;
using pack::archive::testing::rd32;
using pack::archive::testing::wr16;
using pack::archive::testing::wr32;

struct MemberPlan {
  std::string name;
  std::string data;
  std::string ea_value;  // "" = no extended attributes, else one critical attribute "NOTE"
};

// Every member stamped 15 June 2001, 08:00:00; each stream fed to the engine in one call.
std::string build_packed_file(const std::vector<MemberPlan>& members) {
  std::vector<pack::archive::testing::PackedMember> planned;
  for (const MemberPlan& m : members) {
    const bool eas = !m.ea_value.empty();
    planned.push_back({m.name, m.data,
                       eas ? pack::archive::testing::ea_list({{0x80, "NOTE", m.ea_value}}) : "",
                       eas, packed_date(2001, 6, 15), packed_time(8, 0, 0)});
  }
  return pack::archive::testing::build_packed_file(planned, {});
}

std::string some_text(int lines, int seed) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "entry " + std::to_string((i * 7919 + seed) % 1013) + " holds " +
            std::to_string(i * seed) + "\n";
  }
  return text;
}

// Three members whose data streams span several copy blocks.
std::string three_member_file() {
  return build_packed_file({{"FIRST.TXT", some_text(700, 3), "critical note"},
                            {"SECOND.TXT", some_text(500, 5), ""},
                            {"THIRD.TXT", some_text(600, 11), "another"}});
}

// --- running the packer -----------------------------------------------------------------------

int run_pack(MemoryHost& memory, const std::vector<std::string>& args) {
  platform::set_host(memory.services());
  std::vector<std::string> storage = {"PACK"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  return pack::cli::pack_main(static_cast<int>(argv.size()), argv.data());
}

constexpr const char* kSource = "C:\\WORK\\SRC.BIN";
constexpr const char* kDestination = "C:\\WORK\\DEST.PAK";

// A fresh host holding the files of one scenario.
struct Scenario {
  std::string destination;           // bytes of C:\WORK\DEST.PAK
  std::string source;                // bytes of C:\WORK\SRC.BIN ("" = none)
  std::vector<std::string> args;
};

void prepare(MemoryHost& memory, const Scenario& scenario) {
  memory.make_folder("C:\\WORK");
  memory.put_file(kDestination, scenario.destination);
  if (!scenario.source.empty()) memory.put_file(kSource, scenario.source);
}

std::vector<std::string> expected_listing(const Scenario& scenario) {
  if (scenario.source.empty()) return {"DEST.PAK"};
  return {"DEST.PAK", "SRC.BIN"};
}

// Calls whose failure comes after the result is in place, or has no bearing on it.
bool harmless(MemoryOp op) {
  return op == MemoryOp::close || op == MemoryOp::set_attributes || op == MemoryOp::console;
}

// Sweeps a fault over every call of op and checks that each run either leaves the packed
// file exactly as it was or, for harmless calls, exactly as the run without faults does.
void sweep(const Scenario& scenario, MemoryOp op, platform::HostCode code, bool short_write) {
  std::string good;
  {
    MemoryHost memory;
    prepare(memory, scenario);
    ASSERT_EQ(run_pack(memory, scenario.args), 0) << memory.standard_error();
    good = memory.file_content(kDestination);
    ASSERT_TRUE(is_sound_packed_file(good));
  }
  for (std::uint32_t nth = 1; nth < 2000; ++nth) {
    SCOPED_TRACE("call " + std::to_string(nth) + " of operation " +
                 std::to_string(static_cast<int>(op)) + (short_write ? " (short)" : ""));
    MemoryHost memory;
    prepare(memory, scenario);
    if (short_write) {
      memory.short_write(nth, 1);
    } else {
      memory.fail_call(op, nth, code);
    }
    const int status = run_pack(memory, scenario.args);
    const std::string after = memory.file_content(kDestination);
    EXPECT_EQ(memory.open_file_count(), 0u);
    EXPECT_EQ(memory.list_folder("C:\\WORK"), expected_listing(scenario));
    if (!memory.fault_fired()) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(after, good);
      return;
    }
    if (after == good && harmless(op)) continue;
    EXPECT_NE(status, 0);
    EXPECT_TRUE(after == scenario.destination)
        << "the packed file changed after a failure: " << memory.standard_error();
    if (short_write) {
      EXPECT_NE(memory.standard_error().find("SYS0112"), std::string::npos)
          << memory.standard_error();
    }
    if (::testing::Test::HasFailure()) return;
  }
  FAIL() << "the fault kept firing";
}

const MemoryOp kSweptOps[] = {MemoryOp::open,        MemoryOp::read,
                              MemoryOp::write,       MemoryOp::seek,
                              MemoryOp::set_size,    MemoryOp::close,
                              MemoryOp::query_info,  MemoryOp::set_dates,
                              MemoryOp::set_attributes, MemoryOp::allocate,
                              MemoryOp::create_replacement, MemoryOp::commit_replacement,
                              MemoryOp::delete_file};

void sweep_all(const Scenario& scenario) {
  for (MemoryOp op : kSweptOps) {
    sweep(scenario, op, platform::kGeneralFailure, false);
    if (::testing::Test::HasFailure()) return;
  }
  sweep(scenario, MemoryOp::write, 0, true);
}

TEST(AddRemoveFaults, AddingAPlainFileFailsAtEveryCallWithoutHarm) {
  const Scenario scenario{build_packed_file({{"A.TXT", some_text(50, 1), ""},
                                             {"B.TXT", some_text(40, 2), "b note"}}),
                          some_text(900, 13), {kSource, kDestination, "/A"}};
  sweep_all(scenario);
}

TEST(AddRemoveFaults, AddingAOnePackedFileFailsAtEveryCallWithoutHarm) {
  const Scenario scenario{three_member_file(),
                          build_packed_file({{"ONE.TXT", some_text(800, 17), "added note"}}),
                          {kSource, kDestination, "/A"}};
  sweep_all(scenario);
}

TEST(AddRemoveFaults, RemovingFailsAtEveryCallWithoutHarm) {
  for (const char* name : {"FIRST.TXT", "SECOND.TXT", "THIRD.TXT"}) {
    SCOPED_TRACE(name);
    sweep_all(Scenario{three_member_file(), "", {name, kDestination, "/R"}});
    if (::testing::Test::HasFailure()) return;
  }
}

// --- damaged packed files -----------------------------------------------------------------------

struct Damage {
  const char* label;
  void (*apply)(std::string& file);
};

std::uint32_t second(const std::string& file) { return rd32(file, 20); }
std::uint32_t third(const std::string& file) { return rd32(file, second(file) + 20); }

const Damage kDamages[] = {
    {"next-member offset pointing backwards",
     [](std::string& f) { wr32(f, third(f) + 20, second(f)); }},
    {"next-member offset pointing at its own member",
     [](std::string& f) { wr32(f, second(f) + 20, second(f)); }},
    {"next-member offset past the end",
     [](std::string& f) { wr32(f, second(f) + 20, static_cast<std::uint32_t>(f.size() + 64)); }},
    {"next-member offset far beyond the file", [](std::string& f) { wr32(f, 20, 0xFFFFFFF0u); }},
    {"stored name longer than its buffer", [](std::string& f) { wr16(f, second(f) + 39, 300); }},
    {"stored name size of 0", [](std::string& f) { wr16(f, third(f) + 39, 0); }},
    {"extended-attribute offset in the next member",
     [](std::string& f) { wr32(f, 12, second(f) + 8); }},
    {"extended-attribute offset past the end",
     [](std::string& f) { wr32(f, third(f) + 12, static_cast<std::uint32_t>(f.size() + 10)); }},
    {"extended-attribute offset inside its own header", [](std::string& f) { wr32(f, 12, 4); }},
    {"signature of a later member missing", [](std::string& f) { f[third(f)] = 'X'; }},
};

TEST(AddRemoveDamage, DamagedDestinationsAreRefusedAndLeftAlone) {
  const std::string sound = three_member_file();
  const std::vector<std::vector<std::string>> runs = {
      {kSource, kDestination, "/A"},
      {"THIRD.TXT", kDestination, "/R"},
      {"FIRST.TXT", kDestination, "/R"},
  };
  for (const Damage& damage : kDamages) {
    std::string damaged = sound;
    damage.apply(damaged);
    ASSERT_NE(damaged, sound);
    for (const std::vector<std::string>& args : runs) {
      SCOPED_TRACE(std::string(damage.label) + ", " + args[0] + " " + args[2]);
      MemoryHost memory;
      prepare(memory, Scenario{damaged, "plain text to add\n", args});
      EXPECT_EQ(run_pack(memory, args), 4);
      EXPECT_NE(memory.standard_error().find("PAK0005"), std::string::npos)
          << memory.standard_error();
      EXPECT_EQ(memory.file_content(kDestination), damaged);
      EXPECT_EQ(memory.open_file_count(), 0u);
    }
  }
}

TEST(AddRemoveDamage, ADamagedOneMemberFileToAddIsNotCopied) {
  const std::string destination = three_member_file();
  std::string one = build_packed_file({{"ONE.TXT", some_text(30, 7), "x"}});
  wr32(one, 12, static_cast<std::uint32_t>(one.size() + 100));  // attribute offset past the end
  MemoryHost memory;
  const Scenario scenario{destination, one, {kSource, kDestination, "/A"}};
  prepare(memory, scenario);
  EXPECT_EQ(run_pack(memory, scenario.args), 4);
  EXPECT_NE(memory.standard_error().find("PAK0006"), std::string::npos)
      << memory.standard_error();
  EXPECT_EQ(memory.file_content(kDestination), destination);
}

// A one-member packed file whose chain is sound but whose streams do not decode is refused
// like one of another version, before anything is copied: a copy would be a damaged member.
TEST(AddRemoveDamage, AOneMemberFileWhoseStreamsAreDamagedIsNotCopied) {
  struct Case {
    const char* label;
    void (*apply)(std::string& file);
  };
  const std::vector<Case> cases = {
      {"the data stream restores fewer bytes than its header says",
       [](std::string& f) { wr32(f, 16, rd32(f, 16) + 1); }},
      {"the data stream's framing broken",
       [](std::string& f) {
         const std::size_t data_start = 42 + (static_cast<unsigned char>(f[39]) - 1);
         for (std::size_t i = 0; i < 4; ++i) f[data_start + i] = '\xFF';
       }},
      {"the extended-attribute stream cut short",
       [](std::string& f) {
         // The list restores one byte more than the stream holds.
         wr32(f, 35, rd32(f, 35) + 1);
       }},
  };
  const std::string destination = three_member_file();
  const std::string sound = build_packed_file({{"ONE.TXT", some_text(60, 7), "a note"}});
  ASSERT_TRUE(is_sound_packed_file(sound));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string one = sound;
    c.apply(one);
    ASSERT_FALSE(is_sound_packed_file(one));
    MemoryHost memory;
    const Scenario scenario{destination, one, {kSource, kDestination, "/A"}};
    prepare(memory, scenario);
    EXPECT_EQ(run_pack(memory, scenario.args), 4);
    EXPECT_EQ(memory.standard_error(),
              "PAK0006: The source file was compressed with an incompatible version of PACK.\r\n");
    EXPECT_EQ(memory.file_content(kDestination), destination);
    EXPECT_EQ(memory.list_folder("C:\\WORK"), expected_listing(scenario));
    EXPECT_EQ(memory.open_file_count(), 0u);
    EXPECT_EQ(memory.live_allocation_count(), 0u);
  }
}

// --- results on the in-memory host ----------------------------------------------------------------

TEST(AddRemoveResults, AddThenRemoveGivesTheOldFileBack) {
  const std::string before = three_member_file();
  MemoryHost memory;
  const Scenario scenario{before, some_text(200, 23), {kSource, kDestination, "/A"}};
  prepare(memory, scenario);
  ASSERT_EQ(run_pack(memory, scenario.args), 0) << memory.standard_error();
  const std::string added = memory.file_content(kDestination);
  ASSERT_TRUE(is_sound_packed_file(added));
  EXPECT_EQ(check_packed_file(added).members.size(), 4u);

  ASSERT_EQ(run_pack(memory, {"src.bin", kDestination, "/R"}), 0) << memory.standard_error();
  EXPECT_EQ(memory.file_content(kDestination), before);
  EXPECT_EQ(memory.list_folder("C:\\WORK"), (std::vector<std::string>{"DEST.PAK", "SRC.BIN"}));
}

// --- the original's lock across the replacement -----------------------------------------------

// The memory host's files, with a look at the packed file at the moment its replacement is
// committed: can someone else open it then?
class CommitWatch final : public kurv::testing::ForwardingFileService {
 public:
  explicit CommitWatch(platform::FileService* inner) : ForwardingFileService(inner) {}

  int commits = 0;
  platform::HostCode other_open = -1;  // what another reader got at the last commit

  platform::HostCode commit_replacement(platform::FileHandle h, const char* t, const char* p,
                                        platform::CommitKind k) override {
    ++commits;
    constexpr platform::OpenMode kReadShared{platform::IfExists::open, platform::IfMissing::fail,
                                             platform::Access::read,
                                             platform::Sharing::others_may_read, true};
    platform::FileHandle other = 0;
    other_open = inner_->open_file(p, kReadShared, &other);
    if (other_open == platform::kOk) inner_->close_file(other);
    return inner_->commit_replacement(h, t, p, k);
  }
};

TEST(AddRemoveResults, ThePackedFileStaysLockedUntilItsReplacementIsInPlace) {
  for (const char* name : {"FIRST.TXT", "THIRD.TXT"}) {
    SCOPED_TRACE(name);
    const std::string before = three_member_file();
    MemoryHost memory;
    prepare(memory, Scenario{before, "", {}});
    memory.add_extended_attribute(kDestination, "KEEP", "these bytes");
    CommitWatch watch(memory.services().files);
    platform::PackerHost services = memory.services();
    services.files = &watch;
    platform::set_host(services);
    std::vector<std::string> storage = {"PACK", name, kDestination, "/R"};
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    ASSERT_EQ(pack::cli::pack_main(static_cast<int>(argv.size()), argv.data()), 0)
        << memory.standard_error();
    EXPECT_EQ(watch.commits, 1);
    EXPECT_EQ(watch.other_open, platform::kSharingViolation);
    EXPECT_EQ(memory.open_file_count(), 0u);
    const std::string after = memory.file_content(kDestination);
    ASSERT_TRUE(is_sound_packed_file(after));
    EXPECT_EQ(check_packed_file(after).members.size(), 2u);
    // The packed file's own extended attributes go over to the result.
    const std::vector<platform::MemoryExtendedAttribute> eas =
        memory.extended_attributes(kDestination);
    ASSERT_EQ(eas.size(), 1u);
    EXPECT_EQ(eas[0].value, "these bytes");
    EXPECT_EQ(memory.list_folder("C:\\WORK"), std::vector<std::string>{"DEST.PAK"});
  }
}

}  // namespace
