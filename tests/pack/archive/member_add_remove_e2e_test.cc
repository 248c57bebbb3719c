// Adding (/A) and removing (/R) members, run through the real pack program on real files.
//
// Every scenario runs in a fresh scratch folder that the program sees as drive C:. The
// packed files it starts from are built here, byte by byte, with the compression engine for
// the streams, so that the expected results can be computed from the starting bytes alone:
// an add links the old last member to the old trailer's place and appends; a removal is
// modelled as the move in place (everything behind the member shifted down over it, every
// moved offset reduced, the trailer rewritten). Every result is also read back with the
// stream reader and its invariants checked.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/packed_file_build_fixture.h"
#include "tests/support/packed_file_check_fixture.h"
#include "tests/support/program_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using pack::archive::testing::check_packed_file;
using pack::archive::testing::is_sound_packed_file;
using pack::archive::testing::PackedFileCheck;

using pack::archive::testing::add32;
using pack::archive::testing::EaEntry;
using pack::archive::testing::packed_date;
using pack::archive::testing::packed_time;
using pack::archive::testing::rd32;
using pack::archive::testing::wr32;

// Plan of one member for the builder below. The tests keep these plain values, so the same data
// that went into a packed file can be compared with what is read back from it.
struct MemberPlan {
  std::string name;
  std::string data;
  std::vector<EaEntry> eas;  // none: no extended-attribute stream
};

// Every member stamped 4 March 2000, 10:30:00; streams fed to the engine 4096 bytes at a time.
std::string build_packed_file(const std::vector<MemberPlan>& members,
                              std::uint16_t version = 0xFFFD) {
  std::vector<pack::archive::testing::PackedMember> planned;
  for (const MemberPlan& m : members) {
    // Without attributes the planned member gets an empty string in place of an encoded list. The
    // models below read a zero at offset 12 of a member as "no attribute stream" and leave it
    // unmoved.
    planned.push_back({m.name, m.data, m.eas.empty() ? "" : pack::archive::testing::ea_list(m.eas),
                       pack::archive::testing::any_critical(m.eas), packed_date(2000, 3, 4),
                       packed_time(10, 30, 0)});
  }
  return pack::archive::testing::build_packed_file(
      planned, {version, pack::archive::testing::StreamForm::compressed, 4096});
}

// The starts of the members, following the chain.
std::vector<std::uint32_t> chain(const std::string& file) {
  std::vector<std::uint32_t> starts;
  // The first member starts at offset 0, so no link ever needs to name 0 and that value can mark
  // the end. The field at +20 counts from the start of the file. The file must be well formed,
  // because the walk stops at nothing but a zero link.
  for (std::uint32_t at = 0;;) {
    starts.push_back(at);
    const std::uint32_t next = rd32(file, at + 20);
    if (next == 0) break;
    at = next;
  }
  return starts;
}

// The packed file after removing member `index` by moving everything behind it in place.
std::string removed_in_place(const std::string& file, std::size_t index) {
  // The starts are taken from the untouched file; once bytes have moved, the old links no longer
  // lead to the members.
  const std::vector<std::uint32_t> starts = chain(file);
  const std::uint32_t current = starts[index];
  const std::uint32_t next = rd32(file, current + 20);
  const auto count = static_cast<std::uint32_t>(starts.size());
  std::string out;
  // A member with a successor is closed over. With starts 0, 100 and 250, removing index 1 gives
  // delta 150: the third member lands at 100, and its attribute offset of, say, 400 becomes 250.
  if (next != 0) {
    const std::uint32_t delta = next - current;
    out = file.substr(0, current) + file.substr(next);
    // Only members from the gap onwards need new offsets. The link of the member in front already
    // holds `current`, which is now where the follower starts, and its attribute offset points in
    // front of the gap.
    for (std::uint32_t at = current;;) {
      const std::uint32_t ea = rd32(out, at + 12);
      // Zero means there is no attribute stream; taking delta from it would wrap round to a huge
      // offset.
      if (ea != 0) wr32(out, at + 12, ea - delta);
      const std::uint32_t link = rd32(out, at + 20);
      // The last member's zero link must stay zero, as it ends the chain.
      if (link == 0) break;
      wr32(out, at + 20, link - delta);
      // The link as read still counts from the old layout, so the walk goes on at the reduced
      // value, which is where the next member now stands in `out`.
      at = link - delta;
    }
    // The old trailer moved down with the tail and still sits in the last four bytes, so it is
    // overwritten rather than appended.
    wr32(out, out.size() - 4, count - 1);
  } else {
    // For the last member the cut at `current` drops its bytes and the trailer together. The
    // member in front becomes the end of the chain and a new trailer is appended. This needs index
    // to be at least 1, so the model does not cover removing an only member.
    out = file.substr(0, current);
    wr32(out, starts[index - 1] + 20, 0);
    add32(out, count - 1);
  }
  return out;
}

// The packed file after adding the one-member packed file `added` as its new last member.
std::string added_copy(const std::string& file, const std::string& added) {
  const std::vector<std::uint32_t> starts = chain(file);
  // The new member begins where the old trailer stood, four bytes before the end: in a file of
  // 1000 bytes, at 996.
  const auto start = static_cast<std::uint32_t>(file.size() - 4);
  std::string out = file.substr(0, start);
  wr32(out, starts.back() + 20, start);
  // The trailer of the added file is dropped, since the result carries a single count at its very
  // end.
  std::string member = added.substr(0, added.size() - 4);
  // In its own file the member starts at 0, so its attribute offset grows by exactly `start`: 200
  // becomes 1196 when start is 996. Its link is zero already, because it was the only member, and
  // stays so to end the new chain.
  if (rd32(member, 12) != 0) wr32(member, 12, rd32(member, 12) + start);
  out += member;
  add32(out, static_cast<std::uint32_t>(starts.size() + 1));
  return out;
}

// --- running the program --------------------------------------------------------------------

void write_file(const fs::path& path, const std::string& bytes) {
  // Binary mode keeps every byte as given and truncation removes the rest of a longer earlier
  // file, which matters where a test writes the same name again in a loop. The stream closes on
  // return, before the program opens the file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using RunResult = kurv::testing::ProgramRun;

// Fixture that gives each test its own root folder with the drive as a subfolder of it. The output
// captured from programs goes to the root, outside the drive, so that listing() can be compared
// with an exact set of names.
class AddRemoveE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // Two random numbers in the name keep tests that run at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() /
            ("kurv-addremove-" + std::to_string(random()) + "-" + std::to_string(random()));
    drive_ = root_ / "c";
    fs::create_directories(drive_);
  }
  void TearDown() override {
    // The form with an error code does not throw, so a folder that cannot be deleted does not turn
    // into a test failure.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path at(const std::string& name) const { return drive_ / name; }
  void put(const std::string& name, const std::string& bytes) const { write_file(at(name), bytes); }
  std::string get(const std::string& name) const {
    return kurv::testing::read_whole_file(at(name));
  }

  RunResult pack(const std::vector<std::string>& args) const {
    // The run starts in the drive folder and KURV_DRIVES maps C: to that same folder, so a bare
    // name such as ALL.PAK means the file that put() wrote.
    return kurv::testing::run_in_shell(
        {KURV_PACK_BIN, args, drive_, {{"KURV_DRIVES", "C=" + drive_.string()}}, root_});
  }

  // Names in the scratch drive, sorted.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(drive_)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no fixed order; without sorting, the comparisons
    // with literal lists would depend on the file system.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  fs::path drive_;
};

// Three members that differ where the offset arithmetic does: a long one with one attribute, a
// tiny one with none, whose zero offset must survive a move, and a short one with two attributes.
std::vector<MemberPlan> three_members() {
  std::string long_text;
  // The numbers repeat after 97 lines, so the text compresses well, yet it is 65,690 bytes long:
  // 3000 lines of 22 bytes, less one byte for each of the 310 lines with a one-digit number.
  for (int i = 0; i < 3000; ++i) long_text += "line " + std::to_string(i % 97) + " of the report\n";
  return {
      {"FIRST.TXT", long_text, {{0, "COMMENT", "first"}}},
      {"SECOND.DAT", "xy", {}},
      {"THIRD.TXT", "the third member, with attributes",
       {{0x80, "TYPE", "Text"}, {0, "NOTE", std::string(300, 'n')}}},
  };
}

// --- adding -----------------------------------------------------------------------------------

TEST_F(AddRemoveE2e, AddsAPlainFileBehindTheLastMemberOfTwo) {
  const std::string before =
      build_packed_file({{"ONE.TXT", "first member", {}}, {"TWO.TXT", "second member", {}}});
  put("TWO.PAK", before);
  const std::string added = "a plain file to add, with some words to compress, words, words\n";
  put("NEW.TXT", added);

  const RunResult run = pack({"NEW.TXT", "TWO.PAK", "/A"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The count line belongs to packing; an add must not print it.
  EXPECT_EQ(run.out.find("file(s) packed"), std::string::npos) << run.out;

  const std::string after = get("TWO.PAK");
  ASSERT_TRUE(is_sound_packed_file(after));
  const PackedFileCheck check = check_packed_file(after);
  ASSERT_EQ(check.members.size(), 3u);
  EXPECT_EQ(check.trailer, 3u);
  // The old trailer's four bytes are given up, so the old last member's link and the new member's
  // start must both be this offset.
  const auto old_trailer_at = static_cast<std::uint32_t>(before.size() - 4);
  EXPECT_EQ(check.members[1].next, old_trailer_at);
  EXPECT_EQ(check.members[2].start, old_trailer_at);
  EXPECT_EQ(check.members[2].name, "NEW.TXT");
  EXPECT_EQ(check.members[2].bytes, added);
  // In front of the new member only the old last member's link changed.
  std::string front = before.substr(0, old_trailer_at);
  // The one permitted change is applied to a copy of the old bytes, and the comparison then covers
  // everything in front of the new member. The new member itself is checked by its unpacked
  // content, which does not depend on how the program cut its streams.
  wr32(front, check.members[1].start + 20, old_trailer_at);
  EXPECT_EQ(after.substr(0, old_trailer_at), front);
  EXPECT_EQ(listing(), (std::vector<std::string>{"NEW.TXT", "TWO.PAK"}));
}

TEST_F(AddRemoveE2e, CopiesAOneMemberPackedFileMovingOnlyItsAttributeOffset) {
  const std::string before = build_packed_file(three_members());
  put("ALL.PAK", before);
  // The length 19 takes in the zero byte that closes the literal, so the content holds control
  // bytes and ends in a zero that must not be lost.
  const std::string one = build_packed_file(
      {{"ADDED.BIN", std::string("\x01\x02\x03 packed already", 19), {{0x80, "ICON", "xyz"}}}});
  put("ONE.PAK", one);

  const RunResult run = pack({"ONE.PAK", "ALL.PAK", "/A"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string after = get("ALL.PAK");
  // A source that is already packed is copied and not compressed again, so here the whole result
  // can be predicted byte for byte, unlike the add of a plain file.
  EXPECT_EQ(after, added_copy(before, one));
  ASSERT_TRUE(is_sound_packed_file(after));
  const PackedFileCheck check = check_packed_file(after);
  ASSERT_EQ(check.members.size(), 4u);
  EXPECT_EQ(check.members[3].name, "ADDED.BIN");
  ASSERT_EQ(check.members[3].eas.size(), 1u);
  EXPECT_EQ(check.members[3].eas[0].value, "xyz");
  EXPECT_EQ(get("ONE.PAK"), one);
}

// One refused add: the two files it starts from and the message it must give.
struct Refusal {
  const char* label;
  std::string source;       // the file to add ("" for /R)
  std::string destination;  // the packed file's starting bytes
  const char* message;      // identifier on standard error
};

TEST_F(AddRemoveE2e, RefusedAddsLeaveTheDestinationAsItWas) {
  const std::string two = build_packed_file({{"A.TXT", "a", {}}, {"B.TXT", "b", {}}});
  const std::string one = build_packed_file({{"C.TXT", "c", {}}});
  // Only a packed file with a single member can be added. Version 0xFFFE is refused against the
  // builder's default 0xFFFD, with a different message for the source and the destination. The
  // text destination is long enough to be read as a header, so it is refused for its content,
  // while "tiny" fails on its length.
  const std::vector<Refusal> cases = {
      {"a file of two members to add", two, one, "PAK0008"},
      {"a packed file of another version to add", build_packed_file({{"C.TXT", "c", {}}}, 0xFFFE),
       two, "PAK0006"},
      {"a destination of another version", one, build_packed_file({{"A.TXT", "a", {}}}, 0xFFFE),
       "PAK0007"},
      {"a text file as destination", one,
       "This is a text file, not a packed file; it is long enough for a header.\n", "PAK0005"},
      {"a destination shorter than a header", one, "tiny", "PAK0005"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    // Both files are written anew for each case, so a change made by one case cannot reach the
    // next.
    put("SRC.BIN", c.source);
    put("DEST.PAK", c.destination);
    const RunResult run = pack({"SRC.BIN", "DEST.PAK", "/A"});
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(get("DEST.PAK"), c.destination);
    EXPECT_EQ(get("SRC.BIN"), c.source);
  }
}

// --- removing ---------------------------------------------------------------------------------

TEST_F(AddRemoveE2e, RemovesTheFirstMiddleAndLastOfThree) {
  const std::string before = build_packed_file(three_members());
  const std::vector<std::uint32_t> starts = chain(before);
  const char* names[] = {"FIRST.TXT", "SECOND.DAT", "THIRD.TXT"};
  for (std::size_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(names[index]);
    // Each round starts again from the full file, since the removal before it changed ALL.PAK.
    put("ALL.PAK", before);
    const RunResult run = pack({names[index], "ALL.PAK", "/R"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("file(s) packed"), std::string::npos) << run.out;

    const std::string after = get("ALL.PAK");
    EXPECT_EQ(after, removed_in_place(before, index));
    // A member ends where the next one starts, and the last one where the trailer starts. The file
    // must shrink by exactly that length, as the four-byte trailer remains in every case.
    const std::uint32_t end = index < 2 ? starts[index + 1] : static_cast<std::uint32_t>(
                                                                  before.size() - 4);
    EXPECT_EQ(after.size(), before.size() - (end - starts[index]));
    ASSERT_TRUE(is_sound_packed_file(after));
    const PackedFileCheck check = check_packed_file(after);
    EXPECT_EQ(check.trailer, 2u);
    ASSERT_EQ(check.members.size(), 2u);
    std::vector<std::string> left;
    for (const auto& m : check.members) left.push_back(m.name);
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < 3; ++k) {
      if (k != index) expected.push_back(names[k]);
    }
    EXPECT_EQ(left, expected);
    // Nothing is left behind beside the packed file.
    EXPECT_EQ(listing(), (std::vector<std::string>{"ALL.PAK"}));
  }
}

TEST_F(AddRemoveE2e, RemovalKeepsTheLastWriteTimeAndPermissions) {
  put("ALL.PAK", build_packed_file(three_members()));
  // Forty days back is far enough that a file stamped with the time of the run could not pass for
  // the old one.
  const fs::file_time_type old_time =
      fs::last_write_time(at("ALL.PAK")) - std::chrono::hours(24 * 40);
  fs::last_write_time(at("ALL.PAK"), old_time);
  // Owner read and write with group read only; the later comparison is exact, so a result with
  // added or missing permission bits fails.
  const fs::perms old_perms = fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read;
  fs::permissions(at("ALL.PAK"), old_perms);
  const RunResult run = pack({"SECOND.DAT", "ALL.PAK", "/R"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto drift = fs::last_write_time(at("ALL.PAK")) - old_time;
  // Two seconds are allowed because a time may be stored more coarsely than it was read.
  EXPECT_LE(std::chrono::abs(drift), std::chrono::seconds(2));
  EXPECT_EQ(fs::status(at("ALL.PAK")).permissions() & fs::perms::all, old_perms);
}

TEST_F(AddRemoveE2e, MatchesTheStoredNameWithItsPathWithoutRegardToCase) {
  const std::string before =
      build_packed_file({{"\\DIR\\FILE.TXT", "in a folder", {}}, {"OTHER.TXT", "other", {}}});
  put("X.PAK", before);

  // The stored name includes its folder, so the bare file name must not match it. The refusal must
  // leave the file unchanged, which also lets the second run use it.
  RunResult run = pack({"FILE.TXT", "X.PAK", "/R"});
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.err.find("PAK0010"), std::string::npos) << run.err;
  EXPECT_EQ(get("X.PAK"), before);

  // The same full name in lower case does match, and it removes the first member, index 0 in the
  // model.
  run = pack({"\\dir\\file.txt", "X.PAK", "/R"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(get("X.PAK"), removed_in_place(before, 0));
}

TEST_F(AddRemoveE2e, RefusedRemovalsLeaveTheFileAsItWas) {
  const std::string one = build_packed_file({{"ONLY.TXT", "only", {}}});
  const std::string two = build_packed_file({{"A.TXT", "a", {}}, {"B.TXT", "b", {}}});
  struct Case {
    const char* label;
    std::string file;
    const char* name;
    const char* message;
  };
  // An only member may not be removed, since no packed file without members is to result. The
  // other cases fail because the name is not found, the file is not a packed file, or its version
  // differs.
  const std::vector<Case> cases = {
      {"the only member", one, "ONLY.TXT", "PAK0011"},
      {"a name that is not there", two, "C.TXT", "PAK0010"},
      {"a text file", "Plain text, long enough for a member header and its name size.\n", "A.TXT",
       "PAK0005"},
      {"another version", build_packed_file({{"A.TXT", "a", {}}, {"B.TXT", "b", {}}}, 0xFFFE),
       "A.TXT", "PAK0007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    put("X.PAK", c.file);
    const RunResult run = pack({c.name, "X.PAK", "/R"});
    EXPECT_EQ(run.status, 4);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(get("X.PAK"), c.file);
    // The listing shows that a refused run leaves no working file in the drive either.
    EXPECT_EQ(listing(), (std::vector<std::string>{"X.PAK"}));
  }
}

// --- what the packed file is besides its bytes ----------------------------------------------

// Runs a helper program (chown, stat, setfattr ...) in the scratch drive.
RunResult run_tool(const fs::path& cwd, const fs::path& capture, const std::string& program,
                   const std::vector<std::string>& args) {
  // Nothing is added to the environment, and the capture folder is separate from the working
  // folder, so the tool's output files do not show up in listing().
  return kurv::testing::run_in_shell({program, args, cwd, {}, capture});
}

bool running_as_root(const fs::path& cwd, const fs::path& capture) {
  const RunResult id = run_tool(cwd, capture, "id", {"-u"});
  // If `id` cannot be run, the answer is "not root", and the tests take the path for an ordinary
  // user.
  return id.status == 0 && id.out == "0\n";
}

TEST_F(AddRemoveE2e, RemovalThroughASymbolicLinkChangesTheFileItNames) {
  const std::string before = build_packed_file(three_members());
  fs::create_directories(at("store"));
  put("store/REAL.PAK", before);
  // The target is relative, so it is resolved from the folder of the link, which is the drive.
  fs::create_symlink("store/REAL.PAK", at("LNK.PAK"));

  const RunResult run = pack({"SECOND.DAT", "LNK.PAK", "/R"});
  ASSERT_EQ(run.status, 0) << run.err;
  // A replacement renamed onto the link's own path would turn LNK.PAK into an ordinary file and
  // leave REAL.PAK unchanged; these checks catch both.
  EXPECT_TRUE(fs::is_symlink(at("LNK.PAK")));
  EXPECT_EQ(fs::read_symlink(at("LNK.PAK")), fs::path("store/REAL.PAK"));
  EXPECT_EQ(get("store/REAL.PAK"), removed_in_place(before, 1));
  EXPECT_EQ(listing(), (std::vector<std::string>{"LNK.PAK", "store"}));
  std::vector<std::string> stored;
  for (const fs::directory_entry& entry : fs::directory_iterator(at("store"))) {
    stored.push_back(entry.path().filename().string());
  }
  // The folder of the real file is looked at as well, because a replacement for it could have been
  // left there rather than in the drive.
  EXPECT_EQ(stored, std::vector<std::string>{"REAL.PAK"});
}

TEST_F(AddRemoveE2e, RemovalFromAFileWithSeveralNamesIsRefusedAndChangesNothing) {
  const std::string before = build_packed_file(three_members());
  put("ALL.PAK", before);
  // Two names for one file: putting a replacement under one of them would leave the other with the
  // old bytes, so the removal must be refused.
  fs::create_hard_link(at("ALL.PAK"), at("TWIN.PAK"));

  const RunResult run = pack({"SECOND.DAT", "ALL.PAK", "/R"});
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.err.find("SYS0005"), std::string::npos) << run.err;
  EXPECT_EQ(get("ALL.PAK"), before);
  EXPECT_EQ(get("TWIN.PAK"), before);
  // Equal bytes alone would not show that both names still share one file; the link count does.
  EXPECT_EQ(fs::hard_link_count(at("ALL.PAK")), 2u);
  EXPECT_EQ(listing(), (std::vector<std::string>{"ALL.PAK", "TWIN.PAK"}));
}

TEST_F(AddRemoveE2e, RemovalKeepsTheOwnerAndGroup) {
  // Giving a file to another owner needs root, so without it the test is skipped rather than
  // failed.
  if (!running_as_root(drive_, root_)) {
    GTEST_SKIP() << "not root: the owner of a file cannot be given away";
  }
  put("ALL.PAK", build_packed_file(three_members()));
  ASSERT_EQ(run_tool(drive_, root_, "chown", {"65534:65534", "ALL.PAK"}).status, 0);
  const RunResult owner = run_tool(drive_, root_, "stat", {"-c", "%u:%g", "ALL.PAK"});
  // The new owner is confirmed before the run; otherwise the comparison at the end could hold
  // without the owner ever having been changed.
  ASSERT_EQ(owner.out, "65534:65534\n");

  const RunResult run = pack({"SECOND.DAT", "ALL.PAK", "/R"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(check_packed_file(get("ALL.PAK")).members.size(), 2u);
  EXPECT_EQ(run_tool(drive_, root_, "stat", {"-c", "%u:%g", "ALL.PAK"}).out, owner.out);
}

TEST_F(AddRemoveE2e, RemovalKeepsTheUserExtendedAttributes) {
  put("ALL.PAK", build_packed_file(three_members()));
  const RunResult set =
      run_tool(drive_, root_, "setfattr", {"-n", "user.origin", "-v", "kept here", "ALL.PAK"});
  // The first attribute finds out whether the tool and the file system support this at all. Once
  // it has been set, a failure to set the second is a real error and is asserted.
  if (set.status != 0) {
    GTEST_SKIP() << "no user extended attributes here (setfattr: " << set.status << " "
                 << set.err << ")";
  }
  ASSERT_EQ(run_tool(drive_, root_, "setfattr", {"-n", "user.second", "-v", "2", "ALL.PAK"})
                .status,
            0);
  // The pattern limits the dump to names in the user namespace, so attributes that the system adds
  // by itself do not affect the comparison.
  const std::vector<std::string> dump = {"-d", "-m", "^user\\.", "ALL.PAK"};
  const RunResult before = run_tool(drive_, root_, "getfattr", dump);
  ASSERT_EQ(before.status, 0) << before.err;
  // Two empty dumps would also compare equal, so the attribute must be seen before the run.
  ASSERT_NE(before.out.find("user.origin=\"kept here\""), std::string::npos) << before.out;

  const RunResult run = pack({"SECOND.DAT", "ALL.PAK", "/R"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(check_packed_file(get("ALL.PAK")).members.size(), 2u);
  EXPECT_EQ(run_tool(drive_, root_, "getfattr", dump).out, before.out);
}

TEST_F(AddRemoveE2e, RemovalInAFolderThatMayNotBeWrittenIsDeniedAndChangesNothing) {
  const std::string before = build_packed_file(three_members());
  put("ALL.PAK", before);
  // Root writes every folder, so the run goes as the user nobody, who owns the packed file.
  const bool root = running_as_root(drive_, root_);
  std::vector<std::string> prefix;
  if (root) {
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    // The file belongs to the user that makes the run, so it is the folder and not the file that
    // denies the change.
    ASSERT_EQ(run_tool(drive_, root_, "chown", {"65534:65534", "ALL.PAK"}).status, 0);
    std::vector<std::string> probe = prefix;
    // A trial under the changed user checks that the program can be executed and the packed file
    // written. Were either impossible, a denial would say nothing about the folder. It comes
    // before the folder loses its write permission.
    probe.insert(probe.end(), {"test", "-x", KURV_PACK_BIN, "-a", "-w", "ALL.PAK"});
    if (run_tool(drive_, root_, "setpriv", probe).status != 0) {
      GTEST_SKIP() << "the user nobody cannot run the program here (or setpriv is missing)";
    }
  }
  fs::permissions(drive_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  // Gives the owner full access again when the test body ends, also when an assertion returns
  // early. That happens before TearDown, which could not delete the contents of a folder without
  // write permission.
  struct WritableAgain {
    fs::path folder;
    ~WritableAgain() {
      std::error_code ignored;
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  } writable_again{drive_};
  const auto old_time = fs::last_write_time(at("ALL.PAK"));

  std::vector<std::string> args = {"SECOND.DAT", "ALL.PAK", "/R"};
  RunResult run;
  if (root) {
    // setpriv takes its own options first, then the program to start, then that program's
    // arguments, so the order of these three parts is fixed.
    std::vector<std::string> all = prefix;
    all.push_back(KURV_PACK_BIN);
    all.insert(all.end(), args.begin(), args.end());
    run = kurv::testing::run_in_shell(
        {"setpriv", all, drive_, {{"KURV_DRIVES", "C=" + drive_.string()}}, root_});
  } else {
    run = pack(args);
  }
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.err.find("SYS0005"), std::string::npos) << run.err;
  EXPECT_EQ(get("ALL.PAK"), before);
  // An unchanged time shows that the file was not even rewritten with the same bytes.
  EXPECT_EQ(fs::last_write_time(at("ALL.PAK")), old_time);
  EXPECT_EQ(listing(), std::vector<std::string>{"ALL.PAK"});
}

}  // namespace
