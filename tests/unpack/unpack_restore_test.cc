// unpack's core on packed files built byte by byte (raw streams): restoring bytes, names,
// dates, times and permissions; the refusals (names that climb out of the target, symbolic
// links in it, existing files); damaged packed files; listing and testing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/archive/format/packed_format.h"
#include "tests/unpack/unpack_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace unpack_test;

// The same size and seed give the same bytes, so a test can build the data again to compare. The
// product wraps at 32 bits, which spreads small seeds far apart, and the added 1 turns seed 0 into
// 1, since a xorshift generator never leaves a zero state.
Bytes pattern(std::size_t size, std::uint32_t seed) {
  return xorshift_bytes(size, seed * 2654435761u + 1);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// No temporary file of a restore is left anywhere under folder.
void expect_no_temporary_files(const fs::path& folder) {
  // Entries are paths relative to folder, so the marker is searched for anywhere in the entry and
  // not only at its start; a temporary file in a subfolder has the subfolder's name in front.
  for (const std::string& entry : tree_of(folder)) {
    EXPECT_FALSE(contains(entry, ".unpack-")) << entry;
  }
}

// Each test gets its own scratch folder with in.pak as input and out as target. SetUp only forms
// the two paths: a test that needs something in the target beforehand creates the folder itself.
class UnpackRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    packed_ = scratch_.root / "in.pak";
    target_ = scratch_.root / "out";
  }

  // Builds the packed file from the members and then runs unpack on it. The file stays in place,
  // so a test can follow with restore_file and other options on the same input.
  RunResult restore(const std::vector<TestMember>& members,
                    std::vector<std::string> extra = {}) {
    write_file(packed_, build_packed(members));
    return restore_file(std::move(extra));
  }

  // Runs unpack on whatever bytes packed_ holds at the moment, which lets the damage tests write
  // their own. The extra options go between the target and the packed file, so they cannot be
  // taken for member names.
  RunResult restore_file(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-d", target_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(packed_.string());
    return run_unpack_args(args);
  }

  Scratch scratch_;
  fs::path packed_;
  fs::path target_;
};

// The dates are in the DOS form: years since 1980, month and day, and seconds in units of two. The
// row for DATA.BIN is 29 February 2020, 23:59:58, a leap day with the largest seconds field of a
// minute; the row for NOTES is 1 January 1981 at midnight.
TEST_F(UnpackRestore, RestoresBytesNamesDatesTimesAndFolders) {
  // Sizes around the slice and chunk bounds: 0, 3 (a raw block), 4, 12289 (two chunks),
  // 24576 + 3 (a full slice and a 3-byte raw block), 60000 (three slices).
  std::vector<TestMember> members = {
      {"EMPTY.TXT", {}},
      {"abc", to_bytes("abc")},
      {"\\APP\\BIN\\TOOL.EXE", pattern(4, 1)},
      {"C:\\APP\\DATA.BIN", pattern(12289, 2), (40 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29},
      {"\\APP\\NOTES.V1.2.TXT", pattern(24579, 3), (1 << 9) | (1 << 5) | 1, 0},
      {"BIG.DAT", pattern(60000, 4)},
  };
  const RunResult run = restore(members);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The whole tree is compared, folders included, so an extra file or folder fails the test too.
  // APP appears once, although three members are stored below it, with and without a drive.
  EXPECT_EQ(tree_of(target_),
            (std::vector<std::string>{"APP", "APP/BIN", "APP/BIN/TOOL.EXE", "APP/DATA.BIN",
                                      "APP/NOTES.V1.2.TXT", "BIG.DAT", "EMPTY.TXT", "abc"}));
  // Runs parallel to members: entry i is the path where member i must be found, so both lists have
  // to change together.
  const char* paths[] = {"EMPTY.TXT", "abc", "APP/BIN/TOOL.EXE", "APP/DATA.BIN",
                         "APP/NOTES.V1.2.TXT", "BIG.DAT"};
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(read_file(target_ / paths[i]), members[i].data);
    // The write time is compared as local time, because the packed date and time carry no time
    // zone.
    EXPECT_EQ(write_seconds(target_ / paths[i]),
              packed_local_seconds(members[i].date, members[i].time));
    EXPECT_TRUE(contains(run.out, paths[i]));
  }
}

TEST_F(UnpackRestore, ReadOnlyAttributeBecomesPermissions) {
  TestMember read_only{"RO.TXT", to_bytes("keep")};
  // 0x21 is the read-only bit 0x01 together with the archive bit 0x20. RW.TXT keeps the default
  // attributes and serves as the counterpart.
  read_only.attributes = 0x21;
  const RunResult run = restore({read_only, {"RW.TXT", to_bytes("change")}});
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::perms ro = fs::status(target_ / "RO.TXT").permissions();
  const fs::perms rw = fs::status(target_ / "RW.TXT").permissions();
  // Only the owner's bits are checked, as those of group and others may depend on the umask of the
  // process.
  EXPECT_EQ(ro & fs::perms::owner_write, fs::perms::none);
  EXPECT_NE(ro & fs::perms::owner_read, fs::perms::none);
  EXPECT_NE(rw & fs::perms::owner_write, fs::perms::none);
}

TEST_F(UnpackRestore, InvalidPackedDateIsAWarningNotAFailure) {
  TestMember member{"D.TXT", to_bytes("x")};
  member.date = (44 << 9) | (2 << 5) | 30;  // 30 February
  const RunResult run = restore({member});
  // The bytes are restored and the status stays 0; only the date is lost, and the warning says so.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(target_ / "D.TXT"), to_bytes("x"));
  EXPECT_TRUE(contains(run.err, "warning")) << run.err;
}

TEST_F(UnpackRestore, NamesOutsideTheTargetAreRefusedAndTheRestGoesOn) {
  const std::vector<std::string> evil = {"..\\ESCAPED.TXT", "\\..\\ESCAPED.TXT",
                                         "C:..\\ESCAPED.TXT", "A\\..\\..\\ESCAPED.TXT",
                                         "A/../../ESCAPED.TXT", "A\\.\\X.TXT",
                                         "A\\\\X.TXT", "DIR\\", "C:\\"};
  std::vector<TestMember> members;
  for (const std::string& name : evil) members.push_back({name, to_bytes("evil")});
  // Placed last on purpose: it can only be restored if the run goes on after all the refusals.
  members.push_back({"GOOD.TXT", to_bytes("good")});
  const RunResult run = restore(members);
  EXPECT_EQ(run.status, 1);
  // The scratch root is compared, not just the target, because A\..\..\ESCAPED.TXT would land
  // beside out. The list also shows that no folder A or DIR was made for a refused member.
  EXPECT_EQ(tree_of(scratch_.root), (std::vector<std::string>{"in.pak", "out", "out/GOOD.TXT"}));
  for (const std::string& name : evil) {
    // The message quotes the name as stored, with its backslashes, since a refused name has no
    // path to show.
    EXPECT_TRUE(contains(run.err, "unpack: " + name + ": refused")) << name << "\n" << run.err;
  }
}

TEST_F(UnpackRestore, SymbolicLinksInTheTargetAreNeverFollowed) {
  const fs::path outside = scratch_.root / "outside";
  fs::create_directories(outside);
  fs::create_directories(target_ / "REAL");
  write_file(outside / "VICTIM.TXT", to_bytes("precious"));
  // One link is the first folder of a path and the other lies below a real folder, so every
  // component on the way has to be checked and not just the first.
  fs::create_directory_symlink(outside, target_ / "LINK");
  fs::create_directory_symlink(outside, target_ / "REAL" / "DEEP");
  // A link in the place of the file itself is a different case: it counts as an existing file and
  // falls under the overwrite policy.
  fs::create_symlink(outside / "VICTIM.TXT", target_ / "VICTIM.TXT");
  const std::vector<TestMember> members = {
      {"LINK\\NEW.TXT", to_bytes("evil")},
      {"\\REAL\\DEEP\\NEW.TXT", to_bytes("evil")},
      {"LINK\\VICTIM.TXT", to_bytes("evil")},
      {"VICTIM.TXT", to_bytes("evil")},
  };
  RunResult run = restore(members);
  EXPECT_EQ(run.status, 1);
  // Nothing was created behind the links, and the file there keeps its bytes.
  EXPECT_EQ(tree_of(outside), (std::vector<std::string>{"VICTIM.TXT"}));
  EXPECT_EQ(read_file(outside / "VICTIM.TXT"), to_bytes("precious"));
  EXPECT_TRUE(contains(run.err, "LINK\\NEW.TXT: refused")) << run.err;
  EXPECT_TRUE(contains(run.err, "\\REAL\\DEEP\\NEW.TXT: refused")) << run.err;
  EXPECT_TRUE(contains(run.err, "VICTIM.TXT: exists")) << run.err;

  // With -o the link at the final name is replaced by the file, never written through.
  run = restore_file({"-o"});
  // Still 1, because -o covers only the final name; the three members that lead through a linked
  // folder are refused as before.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(outside / "VICTIM.TXT"), to_bytes("precious"));
  EXPECT_FALSE(fs::is_symlink(target_ / "VICTIM.TXT"));
  EXPECT_EQ(read_file(target_ / "VICTIM.TXT"), to_bytes("evil"));
  expect_no_temporary_files(scratch_.root);
}

// APP would have to be a folder for APP\X.TXT, but a file has that name. The member is refused and
// the file is neither removed nor changed.
TEST_F(UnpackRestore, AFileOnTheWayIsRefused) {
  fs::create_directories(target_);
  write_file(target_ / "APP", to_bytes("a file, not a folder"));
  const RunResult run = restore({{"APP\\X.TXT", to_bytes("x")}});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, "refused")) << run.err;
  EXPECT_EQ(read_file(target_ / "APP"), to_bytes("a file, not a folder"));
}

// The same packed file is restored under the three policies in turn. SUB\OLD.TXT meets an existing
// file each time, while FRESH.TXT shows whether the other members are still restored.
TEST_F(UnpackRestore, ExistingFilesDefaultRefuseSkipOrReplace) {
  fs::create_directories(target_ / "SUB");
  write_file(target_ / "SUB" / "OLD.TXT", to_bytes("old"));
  const std::vector<TestMember> members = {{"SUB\\OLD.TXT", to_bytes("new")},
                                           {"FRESH.TXT", to_bytes("fresh")}};

  RunResult run = restore(members);
  EXPECT_EQ(run.status, 1);
  // Once a name has been accepted the message shows its path, with a slash, where a refusal would
  // show the stored name.
  EXPECT_TRUE(contains(run.err, "SUB/OLD.TXT: exists; not overwritten")) << run.err;
  EXPECT_EQ(read_file(target_ / "SUB" / "OLD.TXT"), to_bytes("old"));
  EXPECT_EQ(read_file(target_ / "FRESH.TXT"), to_bytes("fresh"));

  // Removed so that the next run has to create it again; otherwise -n would skip it as well and
  // the later check would prove nothing.
  fs::remove(target_ / "FRESH.TXT");
  run = restore_file({"-n"});
  // Skipping was asked for, so it is no failure: the status is 0 and the note goes to standard
  // output instead of standard error.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "SUB/OLD.TXT: exists, skipped")) << run.out;
  EXPECT_EQ(read_file(target_ / "SUB" / "OLD.TXT"), to_bytes("old"));
  EXPECT_EQ(read_file(target_ / "FRESH.TXT"), to_bytes("fresh"));

  run = restore_file({"-o"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(target_ / "SUB" / "OLD.TXT"), to_bytes("new"));

  // A folder under the name is never replaced.
  fs::remove(target_ / "FRESH.TXT");
  fs::create_directories(target_ / "FRESH.TXT");
  run = restore_file({"-o"});
  // Even -o does not replace a folder by a file; the member fails and the folder stays.
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(fs::is_directory(target_ / "FRESH.TXT"));
  expect_no_temporary_files(scratch_.root);
}

TEST_F(UnpackRestore, MemberNamesSelectMembers) {
  write_file(packed_, build_packed({{"\\APP\\ONE.TXT", to_bytes("1")},
                                    {"TWO.TXT", to_bytes("2")},
                                    {"THREE.TXT", to_bytes("3")}}));
  RunResult run = restore_file({});
  // Clears the target after the full restore, so that the tree checked below comes from the
  // selected members alone.
  fs::remove_all(target_);
  // The operands match without regard to case and without the leading backslash, but the files get
  // their names as stored: app/one.txt restores APP/ONE.TXT.
  run = run_unpack_args({"-d", target_.string(), packed_.string(), "app/one.txt", "Three.Txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(tree_of(target_),
            (std::vector<std::string>{"APP", "APP/ONE.TXT", "THREE.TXT"}));
  // An operand that matches no member is an error of its own, status 1, even though the packed
  // file itself is sound.
  run = run_unpack_args({"-t", packed_.string(), "FOUR.TXT"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, "FOUR.TXT: no such member")) << run.err;
}

TEST_F(UnpackRestore, UnreadableInputIsStatusTwo) {
  write_file(scratch_.root / "plain.txt", to_bytes("this is not a packed file at all, no"));
  fs::create_directories(scratch_.root / "folder.pak");
  Bytes other_version = build_packed({{"A", to_bytes("a")}});
  // Only the version field of an otherwise sound file is changed, so the message has to come from
  // the version check and not from other damage.
  pack::archive::put_u16(other_version.data() + pack::archive::kHdrVersion, 0xFFFE);
  write_file(scratch_.root / "v2.pak", other_version);
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {{"missing.pak", "cannot open"},
                        {"folder.pak", "not a regular file"},
                        {"plain.txt", "not a packed file"},
                        {"v2.pak", "incompatible version"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Listing, testing and restoring must all stop in the same way; -n selects no mode and so
    // stands for the restore.
    for (const char* mode : {"-l", "-t", "-n"}) {
      const RunResult run = run_unpack_args(
          {mode, "-d", target_.string(), (scratch_.root / c.file).string()});
      EXPECT_EQ(run.status, 2);
      EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
  }
  // The target may be missing or empty, but no file may have been written to it.
  EXPECT_FALSE(fs::exists(target_) && !fs::is_empty(target_));
  // Usage errors share status 2 with unreadable input, while failures of single members give 1.
  EXPECT_EQ(run_unpack_args({"--bogus"}).status, 2);
  EXPECT_EQ(run_unpack_args({}).status, 2);
}

TEST_F(UnpackRestore, HelpAndVersion) {
  RunResult run = run_unpack_args({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(contains(run.out, "Usage: unpack")) << run.out;
  EXPECT_TRUE(contains(run.out, "Exit status")) << run.out;
  // What "ok" from -t does and does not prove.
  EXPECT_TRUE(contains(run.out, "\"ok\" means the member's streams decode\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "to the recorded size; the format has no checksum")) << run.out;
  run = run_unpack_args({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(contains(run.out, "unpack ")) << run.out;
}

// The members of the damage tests: a small one, a multi-block one, a small one.
std::vector<TestMember> damage_members() {
  // The second member is larger than a slice of 24576 bytes and leaves 5424 for a second block.
  // The small members on both sides show whether damage in the middle spreads to its neighbours.
  return {{"FIRST.TXT", to_bytes("first member")},
          {"\\D\\SECOND.BIN", pattern(30000, 9)},
          {"THIRD.TXT", to_bytes("third member")}};
}

TEST_F(UnpackRestore, TruncatedFilesRestoreWhatIsBeforeTheCut) {
  const std::vector<TestMember> members = damage_members();
  std::vector<std::uint32_t> starts;
  // starts receives the offset of each member's header; starts[1] and starts[2] also mark where
  // the first and second member end.
  const Bytes sound = build_packed(members, &starts);
  // Cuts: inside member 1's header, inside its stream, at member 2's header, inside it,
  // inside member 2's stream (two places), at member 3, inside its header (two places),
  // inside the trailer, one byte short.
  const std::size_t cuts[] = {10, 60, starts[1], starts[1] + 14, starts[1] + 30,
                              starts[1] + 20000, starts[2], starts[2] + 14, starts[2] + 50,
                              sound.size() - 3, sound.size() - 1};
  for (std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    fs::remove_all(target_);
    write_file(packed_, Bytes(sound.begin(), sound.begin() + static_cast<long>(cut)));
    // The target is empty at this point, so no member can fail because its file exists already.
    const RunResult run = restore_file();
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(contains(run.err, "unpack: ")) << run.err;
    // Whatever was restored is whole and right; nothing else was written.
    const char* paths[] = {"FIRST.TXT", "D/SECOND.BIN", "THIRD.TXT"};
    for (std::size_t i = 0; i < 3; ++i) {
      if (fs::exists(target_ / paths[i])) {
        EXPECT_EQ(read_file(target_ / paths[i]), members[i].data) << paths[i];
      }
    }
    // A member whose successor's header is whole has been restored.
    if (cut > starts[1] + 300) {
      EXPECT_TRUE(fs::exists(target_ / "FIRST.TXT")) << run.err;
    }
    // Every member wholly in front of the cut has been restored, even when the cut lies
    // in the next member's header; the damage is reported after the last whole member.
    // (The last member ends where the trailer begins, and a cut file has no trailer to
    // tell where that is.)
    const std::uint32_t ends[] = {starts[1], starts[2]};
    for (std::size_t i = 0; i < 2; ++i) {
      // A cut exactly at the end counts as behind the member: with cut equal to starts[1] the
      // first member is whole although no byte of the next header is there.
      if (ends[i] <= cut) {
        EXPECT_TRUE(fs::exists(target_ / paths[i])) << paths[i] << "\n" << run.err;
      }
    }
    // The report names the member in front of the damage, or the member cut short.
    if (cut >= starts[1] && cut < starts[2]) {
      // Either message is right, depending on the place: a cut in the second header leaves no
      // usable member, so the first is named; a cut in its stream names the second as truncated.
      EXPECT_TRUE(contains(run.err, "damaged packed file after FIRST.TXT") ||
                  contains(run.err, "\\D\\SECOND.BIN: truncated"))
          << run.err;
    }
    if (cut >= starts[2] && cut <= starts[2] + 50) {
      EXPECT_TRUE(contains(run.err, "damaged packed file after \\D\\SECOND.BIN")) << run.err;
    }
    expect_no_temporary_files(scratch_.root);
    // Testing writes no files but must judge the same input with the same status as restoring.
    EXPECT_EQ(run_unpack_args({"-t", packed_.string()}).status, run.status);
  }
}

TEST_F(UnpackRestore, DamagedStreamsAreReportedByMemberName) {
  const std::vector<TestMember> members = damage_members();
  std::vector<std::uint32_t> starts;
  const Bytes sound = build_packed(members, &starts);
  // The stream follows the fixed header and the name; 13 is the length of \D\SECOND.BIN. Renaming
  // that member would shift every offset below.
  const std::size_t second_data = starts[1] + pack::archive::kHeaderFixedSize + 13;
  struct Flip {
    const char* label;
    std::size_t at;
  };
  // The last offset skips the 4 bytes of stream header, the 8 of the first block's header, its
  // 24576 data bytes and two chunk headers of 3 bytes each, which make the 6; the final 1 goes
  // into the signature of the second block.
  const Flip flips[] = {
      {"stream header", second_data + 1},
      {"block signature", second_data + 4},
      {"raw-form marker", second_data + 8},
      {"token stream length", second_data + 11},
      {"chunk length", second_data + 12},
      {"chunk flag", second_data + 14},
      {"second block signature", second_data + 4 + 8 + 24576 + 6 + 1},
  };
  for (const Flip& f : flips) {
    SCOPED_TRACE(f.label);
    fs::remove_all(target_);
    Bytes bytes = sound;
    // An exclusive or with a nonzero value always changes the byte, whatever it was, and each pass
    // starts from a new copy, so exactly one byte is wrong at a time.
    bytes[f.at] ^= 0x5A;
    write_file(packed_, bytes);
    const RunResult run = restore_file();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "\\D\\SECOND.BIN: damaged")) << run.err;
    EXPECT_EQ(read_file(target_ / "FIRST.TXT"), members[0].data);
    // The third member is still reached, because the damage lies in a stream and the headers that
    // link the members are intact.
    EXPECT_EQ(read_file(target_ / "THIRD.TXT"), members[2].data);
    EXPECT_FALSE(fs::exists(target_ / "D" / "SECOND.BIN"));
    expect_no_temporary_files(scratch_.root);
    const RunResult test = run_unpack_args({"-t", packed_.string()});
    EXPECT_EQ(test.status, 1);
    EXPECT_TRUE(contains(test.out, "FIRST.TXT: ok")) << test.out;
    // With -t the verdict on each member is the result asked for and goes to standard output; the
    // restore above reports the same damage on standard error.
    EXPECT_TRUE(contains(test.out, "\\D\\SECOND.BIN: damaged")) << test.out;
  }
}

TEST_F(UnpackRestore, EveryFlippedByteOfASmallFileIsHandled) {
  // The second member brings an extended attribute list and the critical flag into the file, so
  // that their bytes are flipped too.
  TestMember with_ea{"E.TXT", to_bytes("hello there")};
  with_ea.eas = ea_list({{0x80, "KEY", "value"}});
  with_ea.critical = true;
  const Bytes sound = build_packed({{"A.TXT", to_bytes("abcdefgh")}, with_ea});
  for (std::size_t i = 0; i < sound.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes bytes = sound;
    bytes[i] ^= 0xA5;
    write_file(packed_, bytes);
    fs::remove_all(target_);
    for (const char* mode : {"-l", "-t", "-o"}) {
      const RunResult run =
          run_unpack_args({mode, "-d", target_.string(), packed_.string()});
      // Success is allowed as well: a flipped byte of stored data still decodes to the recorded
      // size, and there is no checksum to notice it. What is fixed is that the run ends with one
      // of the three known statuses.
      EXPECT_GE(run.status, 0);
      EXPECT_LE(run.status, 2);
    }
    // Nothing beside the packed file and the target; no half-written file.
    for (const std::string& entry : tree_of(scratch_.root)) {
      // A flipped byte in a name may give the file another name, so any entry that begins with out
      // is accepted, and names are not compared.
      EXPECT_TRUE(entry == "in.pak" || entry.rfind("out", 0) == 0) << entry;
    }
    expect_no_temporary_files(scratch_.root);
  }
}

TEST_F(UnpackRestore, ListShowsTheMembers) {
  TestMember with_ea{"\\APP\\E.TXT", pattern(1000, 5)};
  with_ea.eas = ea_list({{0x80, "KEY", "value"}, {0, ".TYPE", "Plain Text"}});
  with_ea.critical = true;
  // 0x23 sets read-only, hidden and archive, shown as RH-A; the dash holds the place of the system
  // bit, which is not set.
  with_ea.attributes = 0x23;
  write_file(packed_, build_packed({{"EMPTY", {}}, with_ea}));
  const RunResult run = run_unpack_args({"-l", packed_.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Header, two members, totals.
  const std::size_t lines = static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '\n'));
  EXPECT_EQ(lines, 4u) << run.out;
  EXPECT_TRUE(contains(run.out, "2024-06-15 13:45:20")) << run.out;
  EXPECT_TRUE(contains(run.out, "RH-A")) << run.out;
  // The count of extended attributes, followed by C for a member whose critical flag is set.
  EXPECT_TRUE(contains(run.out, "2 C")) << run.out;
  EXPECT_TRUE(contains(run.out, "\\APP\\E.TXT")) << run.out;
  // The raw stream of 1000 bytes: 4 + 8 + 3 + 1000; the EA stream: 4 + 8 + 3 + list.
  const std::size_t packed = 1015 + 15 + with_ea.eas.size();
  // Both numbers are right-aligned in columns of ten with a space between. The packed size has
  // four digits here, so six spaces pad it.
  EXPECT_TRUE(contains(run.out, "      1000 " + std::string(10 - std::to_string(packed).size(), ' ') +
                                    std::to_string(packed)))
      << run.out;
  EXPECT_TRUE(contains(run.out, "2 member(s)")) << run.out;
}

// A file system that takes extended attributes up to a size only, as real ones do.
class SmallAttributes final : public ForwardingRestore {
 public:
  // Stands in for the real call: a value of up to 1000 bytes is passed on, a longer one fails with
  // E2BIG, whose system text "Argument list too long" the test below expects in the message.
  platform::RestoreStatus set_extended_attribute(platform::OutputHandle handle, const char* name,
                                                 const void* value, std::size_t length) override {
    if (length > 1000) return platform::RestoreStatus{platform::RestoreError::io_failed, E2BIG};
    return real_.set_extended_attribute(handle, name, value, length);
  }
};

// A member whose critical extended attribute cannot be set is not restored: no file under
// its name, no temporary file, its name and the reason on standard error, status 1. One
// that is not critical is a warning; the header's flag alone (no entry marked) makes every
// attribute of the member critical.
TEST_F(UnpackRestore, CriticalExtendedAttributeThatCannotBeSetKeepsTheMemberOut) {
  const std::string big(5000, 'v');
  TestMember critical_big{"CRIT.TXT", to_bytes("needs its attribute")};
  // The small attribute comes first and can be set, so the failure of BIG comes after part of the
  // work on the file has succeeded.
  critical_big.eas = ea_list({{0, "SMALL", "fits"}, {0x80, "BIG", big}});
  critical_big.critical = true;
  TestMember plain_big{"PLAIN.TXT", to_bytes("can do without")};
  plain_big.eas = ea_list({{0, "BIG", big}});
  TestMember critical_small{"FITS.TXT", to_bytes("critical and small")};
  // The header flag is set, but the entry KEY is marked, so only KEY is critical here and the
  // failure of the unmarked BIG stays a warning. In FLAG.TXT no entry is marked, and the same BIG
  // keeps the member out.
  critical_small.eas = ea_list({{0x80, "KEY", "small"}, {0, "BIG", big}});
  critical_small.critical = true;
  TestMember flagged{"FLAG.TXT", to_bytes("flag in the header only")};
  flagged.eas = ea_list({{0, "BIG", big}});
  flagged.critical = true;
  SmallAttributes service;
  // Puts the service in place of the usual one while in_place lives. It is declared after service,
  // so it is destroyed first and never refers to a dead object.
  const ServiceInPlace in_place(&service);
  // One thread and several must give the same files and messages.
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    // Files from the first pass would otherwise be refused as existing in the second.
    fs::remove_all(target_);
    const RunResult run = restore({critical_big, plain_big, critical_small, flagged}, {"-T", threads});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "unpack: CRIT.TXT: not restored: its critical extended "
                                  "attribute BIG cannot be set: Argument list too long"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "unpack: PLAIN.TXT: warning: extended attribute BIG not set"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "unpack: FITS.TXT: warning: extended attribute BIG not set"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "unpack: FLAG.TXT: not restored: its critical extended "
                                  "attribute BIG"))
        << run.err;
    EXPECT_EQ(tree_of(target_), (std::vector<std::string>{"FITS.TXT", "PLAIN.TXT"}));
    // Restored members are named on standard output, so one that was kept out must not appear
    // there.
    EXPECT_FALSE(contains(run.out, "CRIT.TXT")) << run.out;
    expect_no_temporary_files(scratch_.root);
  }
}

// A list that cannot be read is damage even though the member is not critical; the milder warning
// is for a readable attribute that the file system will not take.
TEST_F(UnpackRestore, MalformedExtendedAttributeListIsDamage) {
  TestMember member{"E.TXT", to_bytes("data")};
  Bytes list = ea_list({{0, "KEY", "value"}});
  list[5] = 60;  // the name length runs past the list
  member.eas = list;
  const RunResult run = restore({member});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, "E.TXT: damaged")) << run.err;
  EXPECT_FALSE(fs::exists(target_ / "E.TXT"));
}

}  // namespace
