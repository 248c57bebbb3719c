// Replays the saved inputs of one fuzz target through its entry function, without a
// fuzzing engine: every file of fuzz/corpus/<target> (the seeds) and fuzz/regressions/
// <target> (inputs that once found a fault). The target aborts on a broken promise, so a
// regression ends this test as it ended the fuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> saved_inputs(const char* kind) {
  std::vector<fs::path> inputs;
  const fs::path folder = fs::path(KURV_SOURCE_DIR) / "fuzz" / kind / KURV_FUZZ_TARGET;
  if (!fs::is_directory(folder)) return inputs;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.front() != '.' && name != "README.md") {
      inputs.push_back(entry.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

void replay(const std::vector<fs::path>& inputs) {
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    std::ifstream in(input, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << input;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that a read past its end is caught by the
    // sanitizers as it is under the fuzzer.
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    EXPECT_EQ(LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size()), 0);
  }
}

TEST(FuzzReplay, SeedCorpus) {
  const std::vector<fs::path> inputs = saved_inputs("corpus");
  // Every target keeps seeds in the repository; none found means the tree is incomplete.
  ASSERT_FALSE(inputs.empty()) << "no seed inputs for " << KURV_FUZZ_TARGET;
  replay(inputs);
}

// Findings are kept only once a target has had one: with none saved there is nothing to
// replay, and the test says so instead of passing on nothing.
TEST(FuzzReplay, SavedFindings) {
  const std::vector<fs::path> inputs = saved_inputs("regressions");
  if (inputs.empty()) {
    GTEST_SKIP() << "no saved findings for " << KURV_FUZZ_TARGET << " in fuzz/regressions/"
                 << KURV_FUZZ_TARGET;
  }
  replay(inputs);
  RecordProperty("replayed", static_cast<int>(inputs.size()));
}

}  // namespace
