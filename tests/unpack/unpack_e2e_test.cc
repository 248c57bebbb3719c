// Round trips on the real programs: pack packs a folder of varied files (text, source,
// binary, compressed data, empty files, names with several dots, a file of several MB),
// unpack restores them, and every byte, name, date and time must come back. Also the
// program's own command line: help, usage errors, listing and testing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run_fixture.h"
#include "tests/unpack/unpack_fixture.h"

#if defined(KURV_PACK_BIN) && defined(KURV_UNPACK_BIN)

namespace {

namespace fs = std::filesystem;
using namespace unpack_test;

using kurv::testing::shell_quoted;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs a program with drive C: mapped to drive, from the folder cwd.
RunResult run_program(const fs::path& scratch, const fs::path& drive, const char* program,
                      const std::vector<std::string>& args, const fs::path& cwd) {
  const kurv::testing::ProgramRun run = kurv::testing::run_in_shell(
      {program, args, cwd, {{"LC_ALL", "C"}, {"KURV_DRIVES", "C=" + drive.string()}}, scratch,
       true});
  return {run.status, run.out, run.err};
}

Bytes mixed_content(std::size_t size, std::uint32_t seed) {
  // Text-like runs and binary stretches, so the matcher finds both matches and misses.
  Bytes bytes;
  bytes.reserve(size);
  std::uint32_t x = seed | 1;
  while (bytes.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (x % 3 == 0) {
      const std::string line = "line " + std::to_string(x % 977) + " of the report;\n";
      bytes.insert(bytes.end(), line.begin(), line.end());
    } else {
      for (int i = 0; i < 24; ++i) bytes.push_back(static_cast<std::uint8_t>(x >> (i % 4 * 8)));
    }
  }
  bytes.resize(size);
  return bytes;
}

class UnpackE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_ = fs::canonical(scratch_.root) / "c";
    fs::create_directories(drive_ / "SRC" / "SUB");
    fs::create_directories(drive_ / "OUT");
  }

  // A source file with a last-write time in whole, even seconds (the packed time keeps
  // seconds / 2), one hour apart per file.
  void put(const std::string& relative, const Bytes& bytes) {
    write_file(drive_ / relative, bytes);
    const auto when = std::chrono::file_clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(1700000000 + 3600 * ++files_)));
    fs::last_write_time(drive_ / relative, when);
    sources_.push_back(relative);
  }

  RunResult pack(const std::vector<std::string>& args, const fs::path& cwd) {
    return run_program(scratch_.root, drive_, KURV_PACK_BIN, args, cwd);
  }
  RunResult unpack(const std::vector<std::string>& args) {
    return run_program(scratch_.root, drive_, KURV_UNPACK_BIN, args, scratch_.root);
  }

  Scratch scratch_;
  fs::path drive_;
  int files_ = 0;
  std::vector<std::string> sources_;  // relative to the drive
};

TEST_F(UnpackE2e, PackThenUnpackRestoresEveryByteNameDateAndTime) {
  // Source text from this tree, a binary, compressed data, empty files, dotted names, and
  // a file of several MB.
  put("SRC/unpack_run.cc", read_file(fs::path(KURV_SOURCE_DIR) / "unpack" / "unpack_run.cc"));
  put("SRC/README.md", read_file(fs::path(KURV_SOURCE_DIR) / "README.md"));
  put("SRC/notes.txt", to_bytes("A short text.\r\nSecond line.\r\n"));
  put("SRC/empty.dat", {});
  put("SRC/tar.v1.2.backup.txt", mixed_content(70000, 7));
  put("SRC/abc", to_bytes("abc"));
  Bytes binary(5000);
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  put("SRC/binary.bin", binary);
  put("SRC/large.dat", mixed_content(3 * 1024 * 1024 + 17, 11));
  put("SRC/SUB/inner.c", to_bytes("int main(void) { return 0; }\n"));
  put("SRC/SUB/empty", {});
  // Compressed data: gzip output where the host has gzip, else bytes without repeats.
  const fs::path gz = drive_ / "SRC" / "data.gz";
  const std::string gzip = "gzip -9 -c " + shell_quoted((drive_ / "SRC" / "README.md").string()) +
                           " > " + shell_quoted(gz.string()) + " 2>/dev/null";
  if (std::system(gzip.c_str()) != 0 || !fs::exists(gz) || fs::file_size(gz) == 0) {
    Bytes noise(20000);
    std::uint32_t x = 12345;
    for (auto& b : noise) {
      x = x * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(x >> 24);
    }
    write_file(gz, noise);
  }
  put("SRC/data.gz", read_file(gz));

  // Everything in SRC into one packed file with bare names; SUB's files with their path
  // (/C from the folder C:\SRC\SUB stores \SRC\SUB\NAME).
  RunResult run = pack({"C:\\SRC\\*.*", "C:\\OUT\\ALL.PAK"}, drive_);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  run = pack({"C:\\SRC\\SUB\\*.*", "C:\\OUT\\SUB.PAK", "/C"}, drive_ / "SRC" / "SUB");
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  const fs::path restored = scratch_.root / "restored";
  run = unpack({"-d", restored.string(), (drive_ / "OUT" / "ALL.PAK").string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  run = unpack({"-d", restored.string(), (drive_ / "OUT" / "SUB.PAK").string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  std::vector<std::string> expected;
  for (const std::string& source : sources_) {
    // SRC/x restores as x (bare name); SRC/SUB/x as SRC/SUB/x (its stored path).
    const std::string name =
        source.rfind("SRC/SUB/", 0) == 0 ? source : source.substr(std::string("SRC/").size());
    expected.push_back(name);
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(restored / name));
    EXPECT_EQ(read_file(restored / name), read_file(drive_ / source));
    EXPECT_EQ(write_seconds(restored / name), write_seconds(drive_ / source));
  }
  expected.push_back("SRC");
  expected.push_back("SRC/SUB");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree_of(restored), expected);

  // Listing and testing the same files.
  run = unpack({"-l", (drive_ / "OUT" / "ALL.PAK").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "tar.v1.2.backup.txt")) << run.out;
  EXPECT_TRUE(contains(run.out, std::to_string(3 * 1024 * 1024 + 17))) << run.out;
  run = unpack({"-t", (drive_ / "OUT" / "SUB.PAK").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "\\SRC\\SUB\\inner.c: ok")) << run.out;
}

TEST_F(UnpackE2e, ExtendedAttributesComeBackAsUserAttributes) {
  put("SRC/tagged.txt", to_bytes("a file with extended attributes\n"));
  const std::string source = (drive_ / "SRC" / "tagged.txt").string();
  const std::string set = "setfattr -n user.COMMENTS -v 'checked twice' " + shell_quoted(source) +
                          " 2>/dev/null && setfattr -n user.TYPE -v 'Plain Text' " +
                          shell_quoted(source) + " 2>/dev/null";
  if (std::system(set.c_str()) != 0) {
    GTEST_SKIP() << "no setfattr, or the file system takes no user. attributes";
  }
  RunResult run = pack({"C:\\SRC\\tagged.txt", "C:\\OUT\\T.PAK"}, drive_);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  run = unpack({"-l", (drive_ / "OUT" / "T.PAK").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, " 2 ")) << run.out;  // two attributes in the EA column
  const fs::path restored = scratch_.root / "restored";
  run = unpack({"-d", restored.string(), (drive_ / "OUT" / "T.PAK").string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const fs::path dump = scratch_.root / "attributes";
  const std::string get = "getfattr -d --absolute-names " +
                          shell_quoted((restored / "tagged.txt").string()) + " > " +
                          shell_quoted(dump.string()) + " 2>/dev/null";
  ASSERT_EQ(std::system(get.c_str()), 0);
  const Bytes text = read_file(dump);
  const std::string attributes(text.begin(), text.end());
  EXPECT_TRUE(contains(attributes, "user.COMMENTS=\"checked twice\"")) << attributes;
  EXPECT_TRUE(contains(attributes, "user.TYPE=\"Plain Text\"")) << attributes;
  EXPECT_EQ(read_file(restored / "tagged.txt"), read_file(source));
}

TEST_F(UnpackE2e, DamagedRealPackedFileIsReportedAndNothingHalfWritten) {
  put("SRC/a.txt", mixed_content(40000, 3));
  put("SRC/b.txt", mixed_content(40000, 5));
  RunResult run = pack({"C:\\SRC\\*.*", "C:\\OUT\\AB.PAK"}, drive_);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const fs::path packed = drive_ / "OUT" / "AB.PAK";
  const Bytes sound = read_file(packed);
  // Bytes flipped in the second member's data stream.
  const std::size_t flips[] = {sound.size() - 500, sound.size() - 5000};
  for (std::size_t at : flips) {
    SCOPED_TRACE(at);
    Bytes bytes = sound;
    bytes[at] ^= 0xFF;
    write_file(packed, bytes);
    const fs::path restored = scratch_.root / ("r" + std::to_string(at));
    run = unpack({"-d", restored.string(), packed.string()});
    // The coded streams have no checksum, but a flipped byte in a coded block breaks its
    // codes or its sizes almost always; whatever was written must be whole.
    for (const std::string& entry : tree_of(restored)) {
      EXPECT_FALSE(contains(entry, ".unpack-")) << entry;
    }
    if (run.status == 0) continue;
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "damaged")) << run.err;
  }
  // Truncated halfway: the first member still comes back.
  write_file(packed, Bytes(sound.begin(), sound.begin() + static_cast<long>(sound.size() / 2)));
  const fs::path restored = scratch_.root / "half";
  run = unpack({"-d", restored.string(), packed.string()});
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(contains(run.err, "unpack: ")) << run.err;
  for (const char* name : {"a.txt", "b.txt"}) {
    if (fs::exists(restored / name)) {
      EXPECT_EQ(read_file(restored / name), read_file(drive_ / "SRC" / name)) << name;
    }
  }
}

// An address-space limit stops the sanitizer's own start-up, so the memory test needs a
// build without it.
#if defined(__SANITIZE_ADDRESS__)
#define KURV_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KURV_TEST_ADDRESS_SANITIZER 1
#endif
#endif

// A member too large for the memory unpack may use is reported by name, counted as not
// tested or restored, and the run goes on with the next member; the program does not crash.
// A member is decoded as its pieces come, so one larger than the whole address space that
// unpack may use is tested and restored like any other.
TEST_F(UnpackE2e, MemberLargerThanTheMemoryLimitIsTestedAndRestored) {
#if defined(KURV_TEST_ADDRESS_SANITIZER)
  GTEST_SKIP() << "an address-space limit does not work with the address sanitizer";
#else
  const Bytes small_a = to_bytes("first member\n");
  const Bytes big = xorshift_bytes(40u * 1024 * 1024, 99);
  const Bytes small_c = to_bytes("last member\n");
  write_file(scratch_.root / "huge.pak",
             build_packed({TestMember("a.txt", small_a), TestMember("big.bin", big),
                           TestMember("c.txt", small_c)}));
  const auto limited = [this](const std::string& arguments) {
    const std::string line = "ulimit -v 30000 && exec " + shell_quoted(KURV_UNPACK_BIN) + " " +
                             arguments + " huge.pak";
    const kurv::testing::ProgramRun run = kurv::testing::run_in_shell(
        {"/bin/sh", {"-c", line}, scratch_.root, {{"LC_ALL", "C"}}, scratch_.root, true});
    return RunResult{run.status, run.out, run.err};
  };

  for (const char* threads : {"-T 1", "-T 2"}) {
    SCOPED_TRACE(threads);
    RunResult run = limited(std::string(threads) + " -t");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "a.txt: ok\nbig.bin: ok\nc.txt: ok\n");

    std::filesystem::remove_all(scratch_.root / "restored");
    run = limited(std::string(threads) + " -d restored");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(tree_of(scratch_.root / "restored"),
              (std::vector<std::string>{"a.txt", "big.bin", "c.txt"}));
    EXPECT_EQ(read_file(scratch_.root / "restored" / "a.txt"), small_a);
    EXPECT_TRUE(read_file(scratch_.root / "restored" / "big.bin") == big);
    EXPECT_EQ(read_file(scratch_.root / "restored" / "c.txt"), small_c);
  }
#endif
}

TEST_F(UnpackE2e, CommandLineOfTheProgram) {
  RunResult run = unpack({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(contains(run.out, "Usage: unpack")) << run.out;
  run = unpack({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(contains(run.out, "unpack ")) << run.out;
  run = unpack({});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(contains(run.err, "unpack: no packed file given")) << run.err;
  run = unpack({"-q", "x"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(contains(run.err, "unknown option -q")) << run.err;
  run = unpack({(scratch_.root / "nothing.pak").string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(contains(run.err, "cannot open")) << run.err;
}

}  // namespace

#endif
