// The carry against SQLite's own reads, over the library's own files damaged in many ways: small
// seeded stores and settings files (tests/support/CarryCampaign.hpp), each damaged by every kind
// of tests/support/StoreDamage.hpp. The longer run over many more seeds is
// bench/CarryCampaignBench.cpp's.
#include <gtest/gtest.h>

#include <iostream>
#include <iterator>
#include <numeric>
#include <vector>

#include "support/CapturingConsole.hpp"
#include "support/CarryCampaign.hpp"
#include "support/FreshSandbox.hpp"
#include "support/VirtualLoop.hpp"

namespace tarvolin::testing {
namespace {

// Enough seeds that every kind meets each file in several shapes, few enough that the suite
// takes seconds.
constexpr std::uint64_t kSeeds = 16;
// Seeds of the longer run that once found a fault the first ones do not meet: a cell's size
// served over another cell's bytes (50), a leaf served without cells a search of it compares
// (99), and a damaged cell that gives the key of another cell on its leaf, met first (4327).
constexpr std::uint64_t kFoundFaults[] = {50, 99, 4327};

TEST(RowCarryCampaign, EveryRowThatReadsAsWrittenIsCarriedAsItWasWhateverTheDamage) {
  const auto loop = installVirtualLoop();
  const auto console = installCapturingConsole();
  const auto folder = freshFolder() / "campaign";
  Tally tally;
  std::vector<std::uint64_t> seeds(kSeeds);
  std::iota(seeds.begin(), seeds.end(), std::uint64_t{1});
  seeds.insert(seeds.end(), std::begin(kFoundFaults), std::end(kFoundFaults));
  for (const auto seed : seeds) {
    const auto problem = runSeed(seed, folder, [&](const CarryCheck& check) {
      tally.add(check);
      EXPECT_TRUE(check.faults.empty()) << check.describe();
    });
    ASSERT_EQ(problem, std::nullopt);
  }
  std::cout << tally.table();
  // Each kind damaged files of some seeds and cost rows there, or the campaign checked nothing.
  for (const auto kind : kDamages) {
    const auto sum = tally.of(kind);
    EXPECT_GT(sum.stores, kSeeds / 4) << nameOf(kind);
    EXPECT_GT(sum.readAsWritten, 0u) << nameOf(kind);
    EXPECT_GT(sum.stoppedReading, 0u) << nameOf(kind);
  }
}

}  // namespace
}  // namespace tarvolin::testing
