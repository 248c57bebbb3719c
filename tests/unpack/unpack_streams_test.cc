// unpack on standard input and on workers, against unpack on a file on one thread: a
// packed file read once from front to back (as from a pipe), and members decoded and
// restored side by side, must give the same listing, the same test results, the same files,
// the same messages and the same status. Also -c, which writes the restored bytes alone to
// standard output, and the JSON listing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pack/archive/format/packed_format.h"
#include "tests/unpack/unpack_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace unpack_test;

Bytes pattern(std::size_t size, std::uint32_t seed) {
  return xorshift_bytes(size, seed * 2654435761u + 3);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every regular file under folder and its bytes.
std::map<std::string, Bytes> files_of(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  for (const std::string& entry : tree_of(folder)) {
    if (fs::is_regular_file(folder / entry)) files[entry] = read_file(folder / entry);
  }
  return files;
}

// Members around the slice and chunk bounds, with extended attributes and a path.
std::vector<TestMember> varied_members() {
  std::vector<TestMember> members = {
      {"EMPTY.TXT", {}},
      {"abc", to_bytes("abc")},
      {"\\APP\\BIN\\TOOL.EXE", pattern(24579, 1)},
      {"APP\\DATA.BIN", pattern(70000, 2)},
      {"LAST.TXT", to_bytes("the last member, with attributes")},
  };
  members[1].eas = ea_list({{0, "NOTE", "small"}});
  members[4].eas = ea_list({{0x80, "KEY", "critical value"}, {0, ".TYPE", "Plain Text"}});
  members[4].critical = true;
  return members;
}

class UnpackStreams : public ::testing::Test {
 protected:
  void SetUp() override { packed_ = scratch_.root / "in.pak"; }

  // The same run on the file and on standard input; the name of the packed file in the
  // messages is the one thing that differs. Where the file is damaged, a walk that knows
  // the file's size stops sooner than one that learns the size at its end: a cut file's
  // last whole member, which the first refuses because no trailer fits behind it, the
  // second still restores. Then every file of the first run is also restored by the
  // second, the second restores only whole members, and both fail.
  void expect_same(const std::vector<std::string>& options, const Bytes& bytes,
                   const std::string& label, bool same_messages = true) {
    SCOPED_TRACE(label);
    write_file(packed_, bytes);
    const fs::path from_file = scratch_.root / ("file-" + std::to_string(runs_));
    const fs::path from_input = scratch_.root / ("input-" + std::to_string(runs_++));
    std::vector<std::string> file_args = {"-d", from_file.string()};
    std::vector<std::string> input_args = {"-d", from_input.string()};
    file_args.insert(file_args.end(), options.begin(), options.end());
    input_args.insert(input_args.end(), options.begin(), options.end());
    file_args.push_back(packed_.string());
    input_args.push_back("-");
    const RunResult file = run_unpack_args(file_args);
    const std::map<std::string, Bytes> file_files = files_of(from_file);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      fs::remove_all(from_input);
      const RunResult input = run_unpack_with_input(input_args, bytes, piece);
      const std::map<std::string, Bytes> input_files = files_of(from_input);
      if (!same_messages) {
        EXPECT_EQ(input.status == 0, file.status == 0) << input.err << "\n---\n" << file.err;
        for (const auto& [path, content] : file_files) {
          EXPECT_TRUE(input_files.count(path) != 0 && input_files.at(path) == content) << path;
        }
        for (const auto& [path, content] : input_files) {
          EXPECT_TRUE(file_files.count(path) != 0 || whole_member(content)) << path;
        }
        continue;
      }
      EXPECT_EQ(input.status, file.status) << input.err << "\n---\n" << file.err;
      EXPECT_EQ(input.out, file.out);
      std::string err = input.err;
      for (std::size_t at; (at = err.find("standard input")) != std::string::npos;) {
        err.replace(at, std::string("standard input").size(), packed_.string());
      }
      EXPECT_EQ(err, file.err);
      EXPECT_EQ(input_files, file_files);
    }
  }

  // unpack policy -T n -d <folder of its own> file at each of the thread counts: every run
  // must give the first one's status, output, messages and files. Returns the first run and
  // the files it restored.
  std::pair<RunResult, std::map<std::string, Bytes>> same_at_every_count(
      const fs::path& file, const char* policy, std::initializer_list<const char*> counts,
      const std::string& tag) {
    std::vector<RunResult> results;
    std::vector<std::map<std::string, Bytes>> trees;
    for (const char* threads : counts) {
      const fs::path target = scratch_.root / (tag + "-T" + threads + policy);
      results.push_back(
          run_unpack_args({policy, "-T", threads, "-d", target.string(), file.string()}));
      trees.push_back(files_of(target));
    }
    for (std::size_t i = 1; i < results.size(); ++i) {
      EXPECT_EQ(results[i].status, results[0].status);
      EXPECT_EQ(results[i].out, results[0].out);
      EXPECT_EQ(results[i].err, results[0].err);
      EXPECT_EQ(trees[i], trees[0]);
    }
    return {results[0], trees[0]};
  }

  bool whole_member(const Bytes& content) const {
    return std::any_of(members_.begin(), members_.end(),
                       [&content](const TestMember& m) { return m.data == content; });
  }

  Scratch scratch_;
  fs::path packed_;
  int runs_ = 0;
  std::vector<TestMember> members_ = varied_members();
};

TEST_F(UnpackStreams, StandardInputListsTestsAndRestoresAsTheFileDoes) {
  const Bytes sound = build_packed(varied_members());
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"-l"}, {"-l", "--json"}, {"-t"}, {"-T", "1"},
                                             {"-T", "4"}, {"-c"}, {"-t", "LAST.TXT"},
                                             {"-l", "abc", "NONE"}}) {
    std::string label;
    for (const std::string& option : options) label += option + " ";
    expect_same(options, sound, label);
  }
}

TEST_F(UnpackStreams, CutAndDamagedInputIsHandledAsTheFileIs) {
  std::vector<std::uint32_t> starts;
  const Bytes sound = build_packed(varied_members(), &starts);
  // Cuts inside each member's header, inside its streams and inside the trailer.
  std::vector<std::size_t> cuts = {0, 3, 30, sound.size() - 1, sound.size() - 4};
  for (const std::uint32_t start : starts) {
    for (const std::size_t into : {0u, 20u, 50u, 300u, 30000u}) cuts.push_back(start + into);
  }
  for (const std::size_t cut : cuts) {
    if (cut >= sound.size()) continue;
    for (const char* mode : {"-t", "-l", "-o"}) {
      expect_same({mode}, Bytes(sound.begin(), sound.begin() + static_cast<long>(cut)),
                  std::string(mode) + " cut at " + std::to_string(cut), false);
    }
  }
  // Bytes behind the trailer, a wrong trailer, a link that leads back to the first member,
  // and one that leads past the next member.
  Bytes longer = sound;
  longer.push_back(0);
  expect_same({"-t"}, longer, "a byte behind the trailer", false);
  Bytes counted = sound;
  counted[counted.size() - 4] ^= 1;
  expect_same({"-o"}, counted, "a wrong member count", false);
  Bytes backwards = sound;
  pack::archive::put_u32(backwards.data() + starts[2] + pack::archive::kHdrNextMember, starts[0]);
  expect_same({"-o"}, backwards, "a link that points back", false);
  Bytes skipping = sound;
  pack::archive::put_u32(skipping.data() + starts[1] + pack::archive::kHdrNextMember, starts[3]);
  expect_same({"-t"}, skipping, "a link past the next member", false);
}

TEST_F(UnpackStreams, EveryFlippedByteOfASmallFileGivesTheSameOnStandardInput) {
  members_ = {{"A.TXT", to_bytes("abcdefgh")}, {"E.TXT", to_bytes("hello")}};
  members_[1].eas = ea_list({{0x80, "KEY", "value"}});
  members_[1].critical = true;
  const Bytes sound = build_packed(members_);
  for (std::size_t i = 0; i < sound.size(); ++i) {
    Bytes bytes = sound;
    bytes[i] ^= 0xA5;
    expect_same({"-o"}, bytes, "byte " + std::to_string(i) + " flipped", false);
    if (::testing::Test::HasFailure()) return;
  }
}

// Members on workers give what they give on one thread: the same files, the same lines in
// the same order, the same status; also where members meet (the same name twice, a file
// where a later member needs a folder), are refused or damaged.
TEST_F(UnpackStreams, WorkersGiveWhatOneThreadGives) {
  std::vector<TestMember> members;
  for (int i = 0; i < 40; ++i) {
    members.push_back({"F" + std::to_string(i) + ".BIN", pattern(1000 + 3000 * (i % 7), i)});
  }
  members.insert(members.begin() + 3, TestMember{"SAME.TXT", to_bytes("first")});
  members.insert(members.begin() + 9, TestMember{"SAME.TXT", to_bytes("second")});
  members.insert(members.begin() + 12, TestMember{"DIR", to_bytes("a file named DIR")});
  members.insert(members.begin() + 13, TestMember{"DIR\\INNER.TXT", to_bytes("inner")});
  members.insert(members.begin() + 20, TestMember{"..\\OUT.TXT", to_bytes("refused")});
  std::vector<std::uint32_t> starts;
  Bytes bytes = build_packed(members, &starts);
  // A damaged stream in member 25.
  bytes[starts[25] + pack::archive::kHeaderFixedSize + 10] ^= 0x5A;
  write_file(packed_, bytes);
  for (const char* policy : {"-o", "-n", "-t"}) {
    SCOPED_TRACE(policy);
    const auto [first, tree] = same_at_every_count(packed_, policy, {"1", "2", "4", "0"}, "mixed");
    EXPECT_EQ(first.status, 1) << first.err;
    if (std::string(policy) == "-o") {
      EXPECT_EQ(tree.at("SAME.TXT"), to_bytes("second"));
      EXPECT_EQ(tree.at("DIR"), to_bytes("a file named DIR"));
      EXPECT_EQ(tree.count("DIR/INNER.TXT"), 0u);
      EXPECT_EQ(tree.size(), 41u) << first.err;  // 40, SAME.TXT, DIR; less F22
    }
  }
}

// Workers take the larger members first, from further ahead than any test above walks: a
// later, larger member never starts before an earlier one whose path it meets (the same name,
// a folder where the earlier member is a file), and a file of one member gives what one
// thread gives.
TEST_F(UnpackStreams, LargerMembersFirstKeepWhatOneThreadGives) {
  std::vector<TestMember> members;
  for (int i = 0; i < 140; ++i) {
    const std::size_t size = i % 40 == 7 ? 150000 : 100 + 37 * static_cast<std::size_t>(i % 11);
    members.push_back({"S" + std::to_string(i) + ".BIN", pattern(size, i)});
  }
  members.insert(members.begin() + 5, TestMember{"SAME.TXT", to_bytes("small first")});
  members.insert(members.begin() + 60, TestMember{"SAME.TXT", pattern(300000, 7)});
  members.insert(members.begin() + 10, TestMember{"DIR", to_bytes("a file named DIR")});
  members.insert(members.begin() + 70, TestMember{"DIR\\BIG.BIN", pattern(250000, 8)});
  members.insert(members.begin() + 135, TestMember{"LATE.TXT", to_bytes("late")});
  members.insert(members.begin() + 140, TestMember{"LATE.TXT", pattern(200000, 9)});
  const fs::path one = scratch_.root / "one.pak";
  write_file(packed_, build_packed(members));
  write_file(one, build_packed({TestMember{"ONLY.BIN", pattern(70000, 3)}}));
  for (const fs::path& file : {packed_, one}) {
    for (const char* policy : {"-o", "-n", "-t"}) {
      SCOPED_TRACE(file.string() + " " + policy);
      const auto [first, tree] =
          same_at_every_count(file, policy, {"1", "3", "0"}, file.stem().string());
      if (file == packed_ && std::string(policy) == "-o") {
        EXPECT_EQ(first.status, 1) << first.err;  // DIR\BIG.BIN has no folder
        EXPECT_EQ(tree.at("SAME.TXT"), pattern(300000, 7));
        EXPECT_EQ(tree.at("LATE.TXT"), pattern(200000, 9));
        EXPECT_EQ(tree.at("DIR"), to_bytes("a file named DIR"));
        EXPECT_EQ(tree.count("DIR/BIG.BIN"), 0u);
      }
      if (file == one) {
        EXPECT_EQ(first.status, 0) << first.err;
        if (std::string(policy) != "-t") {
          EXPECT_EQ(tree.at("ONLY.BIN"), pattern(70000, 3));
        }
      }
    }
  }
}

// Words of a small vocabulary: a member whose stream is coded, unlike the noise of pattern,
// which compresses into raw blocks.
Bytes words(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "packed ",
                                       "member ", "stream ", "window\n"};
  const Bytes noise = pattern(size, seed);
  Bytes text;
  for (std::size_t i = 0; text.size() < size; ++i) {
    for (const char* c = kWords[noise[i] % 8]; *c != '\0'; ++c) text.push_back(*c);
  }
  text.resize(size);
  return text;
}

pack::archive::testing::PackedMember member_of(const std::string& name, const Bytes& data) {
  pack::archive::testing::PackedMember member;
  member.name = name;
  member.data = std::string(data.begin(), data.end());
  return member;
}

// Members whose streams are coded and members stored in raw blocks, side by side: workers
// take them by what they take to decode (a coded member before a stored one of more bytes),
// and still never a later member before an earlier one whose path it meets, so every
// thread count gives what one thread gives.
TEST_F(UnpackStreams, CodedAndStoredMembersKeepWhatOneThreadGives) {
  std::vector<pack::archive::testing::PackedMember> members;
  for (int i = 0; i < 24; ++i) {
    const Bytes data = i % 3 == 0 ? words(30000 + 9000 * static_cast<std::size_t>(i), i)
                                  : pattern(20000 + 7000 * static_cast<std::size_t>(i % 5), i);
    members.push_back(member_of("M" + std::to_string(i) + ".BIN", data));
  }
  // A large stored member, then a coded one of the same name that takes longer to decode.
  members.insert(members.begin() + 2, member_of("SAME.TXT", pattern(400000, 5)));
  members.insert(members.begin() + 20, member_of("SAME.TXT", words(300000, 6)));
  // A coded file where a later member needs a folder.
  members.insert(members.begin() + 4, member_of("DIR", words(200000, 7)));
  members.insert(members.begin() + 22, member_of("DIR\\IN.TXT", words(90000, 8)));
  write_file(packed_, to_bytes(pack::archive::testing::build_packed_file(
                          members, {0xFFFD, pack::archive::testing::StreamForm::compressed, 0})));
  for (const char* policy : {"-o", "-t"}) {
    SCOPED_TRACE(policy);
    const auto [first, tree] = same_at_every_count(packed_, policy, {"1", "2", "5", "0"}, "coded");
    EXPECT_EQ(first.status, std::string(policy) == "-o" ? 1 : 0) << first.err;
    if (std::string(policy) == "-o") {
      EXPECT_EQ(tree.at("SAME.TXT"), words(300000, 6));
      EXPECT_EQ(tree.at("DIR"), words(200000, 7));
      EXPECT_EQ(tree.at("M3.BIN"), words(57000, 3));
      EXPECT_EQ(tree.size(), 26u);  // 24, SAME.TXT, DIR; not DIR\IN.TXT
    }
  }
}

TEST_F(UnpackStreams, OutputHoldsTheSelectedMembersBytesInStoredOrder) {
  const std::vector<TestMember> members = varied_members();
  write_file(packed_, build_packed(members));
  RunResult run = run_unpack_args({"-c", packed_.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string expected;
  for (const TestMember& m : members) expected.append(m.data.begin(), m.data.end());
  EXPECT_TRUE(run.out == expected);
  // The critical attribute of LAST.TXT cannot go with it: a warning, no failure.
  EXPECT_TRUE(contains(run.err, "LAST.TXT: warning: the critical extended attribute KEY")) << run.err;

  run = run_unpack_args({"-c", packed_.string(), "app\\data.bin", "abc"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string selected(members[1].data.begin(), members[1].data.end());
  selected.append(members[3].data.begin(), members[3].data.end());
  EXPECT_TRUE(run.out == selected);

  // A damaged member: reported, status 1; the members after it still come out.
  std::vector<std::uint32_t> starts;
  Bytes damaged = build_packed(members, &starts);
  damaged[starts[3] + pack::archive::kHeaderFixedSize + 12 + 12] ^= 0x5A;
  write_file(packed_, damaged);
  run = run_unpack_args({"-c", packed_.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.err, "APP\\DATA.BIN: damaged")) << run.err;
  EXPECT_TRUE(run.out.size() >= members[4].data.size() &&
              run.out.compare(run.out.size() - members[4].data.size(), std::string::npos,
                              std::string(members[4].data.begin(), members[4].data.end())) == 0);
}

TEST_F(UnpackStreams, JsonListingHoldsEveryMemberAndParses) {
  std::vector<TestMember> members = varied_members();
  members.push_back({"CTRL\x1b[2J\x9b" "1m.TXT", to_bytes("x")});
  members.back().date = (45 << 9) | (12 << 5) | 31;
  members.back().time = (23 << 11) | (59 << 5) | 29;
  members.back().attributes = 0x27;
  write_file(packed_, build_packed(members));
  const RunResult run = run_unpack_args({"-l", "--json", packed_.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // Nothing but ASCII: every other character is escaped.
  EXPECT_TRUE(std::all_of(run.out.begin(), run.out.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  const nlohmann::json listing = nlohmann::json::parse(run.out);
  ASSERT_TRUE(listing.is_array());
  ASSERT_EQ(listing.size(), members.size());
  EXPECT_EQ(listing[2]["name"], "\\APP\\BIN\\TOOL.EXE");
  EXPECT_EQ(listing[2]["size"], 24579);
  EXPECT_EQ(listing[0]["packed_size"], 4);
  EXPECT_EQ(listing[0]["modified"], "2024-06-15T13:45:20");
  EXPECT_EQ(listing[0]["attributes"], "---A");
  EXPECT_EQ(listing[0]["extended_attributes"], nlohmann::json::array());
  EXPECT_EQ(listing[1]["extended_attributes"],
            nlohmann::json::parse(R"([{"name":"NOTE","critical":false}])"));
  EXPECT_EQ(listing[4]["extended_attributes"],
            nlohmann::json::parse(R"([{"name":"KEY","critical":true},
                                      {"name":".TYPE","critical":false}])"));
  EXPECT_FALSE(listing[4].contains("name_bytes"));
  // A name whose bytes are no text of the code page (here: nothing is known of it, so only
  // ASCII converts): U+FFFD for each such byte, and the stored bytes in hex beside it.
  const nlohmann::json& odd = listing[5];
  EXPECT_EQ(odd["name"], "CTRL\x1b[2J\xEF\xBF\xBD" "1m.TXT");
  EXPECT_EQ(odd["name_bytes"], "4354524c1b5b324a9b316d2e545854");
  EXPECT_EQ(odd["modified"], "2025-12-31T23:59:58");
  EXPECT_EQ(odd["attributes"], "RHSA");
}

}  // namespace
