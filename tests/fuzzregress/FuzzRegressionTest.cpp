// Every saved input of the fuzz targets, fed to the same entry function the fuzzer ran: the
// inputs that once made a reader fail (fuzz/regressions/<target>/) and the seeds
// (fuzz/corpus/<target>/). Under the sanitizers of the test build any fault fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzEntries.hpp"

namespace tarvolin::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> targetNames() {
  std::vector<std::string> names;
  for (const auto& entry : fuzz::entries()) names.emplace_back(entry.name);
  return names;
}

std::vector<fs::path> savedInputs(const std::string& target) {
  std::vector<fs::path> inputs;
  for (const char* folder : {"regressions", "corpus"}) {
    const fs::path dir = fs::path(TARVOLIN_FUZZ_DIR) / folder / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& file : fs::directory_iterator(dir)) {
      if (file.is_regular_file()) inputs.push_back(file.path());
    }
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::vector<std::uint8_t> bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzRegressionTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzRegressionTest, EverySavedInputRunsClean) {
  const auto* entry = fuzz::find(GetParam());
  ASSERT_NE(entry, nullptr);
  const auto inputs = savedInputs(GetParam());
  // Every target keeps seeds, so an empty list means the folders were not found.
  ASSERT_FALSE(inputs.empty()) << "no saved inputs under " << TARVOLIN_FUZZ_DIR;
  for (const auto& file : inputs) {
    SCOPED_TRACE(file.string());
    const auto bytes = bytesOf(file);
    entry->run(bytes.data(), bytes.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressionTest, ::testing::ValuesIn(targetNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tarvolin::testing
