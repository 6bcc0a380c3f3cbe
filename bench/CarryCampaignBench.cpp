// The carry's campaign of seeded damage (tests/support/CarryCampaign.hpp) over many more seeds
// than the test suite runs, and what a seed of it costs.
//
// The longer run is a role of this program:
//   bench_CarryCampaignBench --seeds <first> <count> ["<kind>"] [--keep <folder>]
// runs the seeds from <first> on, each on a store and a settings file made afresh, under every
// kind of damage (or the one named, as the table names it: "two pages swapped"), and prints for
// each kind and file the stores damaged, the rows that still read as written, those that no
// longer do, the rows the carry lost (and of them those whose key holds another row in the new
// file), the rows it carried as only a scan reads them, and the seeds where it found fault; then
// each fault, with its seed, damage and keys. It exits with 1 when a carry found fault. With
// --keep, the files of each file's last check stay in the folder (<folder>/store/,
// <folder>/settings/): one seed and one kind leave that fault's files there. The program is built
// by scripts/test (build/release/bench/) and by scripts/bench (build/bench/bench/), e.g.
//   cmake --build build/release --target bench_CarryCampaignBench
//   build/release/bench/bench_CarryCampaignBench --seeds 1 500
// (about 0.2 s a seed there; ranges run side by side as processes of their own).
//
// As a benchmark (scripts/bench), it times one seed's files made and carried under every kind,
// for information.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "peers/Loopback.hpp"
#include "support/BenchRun.hpp"
#include "support/CarryCampaign.hpp"

namespace {

using namespace tarvolin;

/// Runs the seeds in the folder, or in a scratch folder of its own; the program's exit status.
int campaign(std::uint64_t first, std::uint64_t count, std::optional<testing::Damage> only,
             const std::optional<std::filesystem::path>& kept) {
  const peers::ScratchFolder scratch("tarvolin-carry-campaign");
  const auto folder = kept.value_or(scratch.path());
  if (folder.empty()) return 2;
  testing::Tally tally;
  std::string faults;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    const auto problem = testing::runSeed(
        seed, folder,
        [&](const testing::CarryCheck& check) {
          tally.add(check);
          if (!check.faults.empty()) faults += check.describe() + "\n";
        },
        only);
    if (problem) {
      std::cerr << *problem << '\n';
      return 2;
    }
  }
  std::cout << tally.table() << faults;
  return faults.empty() ? 0 : 1;
}

void BM_CarryCampaignSeed(benchmark::State& state) {
  const peers::ScratchFolder folder("tarvolin-bench-campaign");
  testing::Tally tally;
  std::uint64_t seed = 1;
  for (auto _ : state) {
    if (testing::runSeed(seed++, folder.path() / "seed",
                         [&](const auto& check) { tally.add(check); })) {
      state.SkipWithError("a seed's files could not be made");
      return;
    }
  }
  std::size_t stores = 0;
  for (const auto kind : testing::kDamages) stores += tally.of(kind).stores;
  state.counters["stores"] =
      benchmark::Counter(static_cast<double>(stores), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CarryCampaignSeed)->Iterations(10)->Unit(benchmark::kMillisecond);

constexpr char kSeedsRole[] = "--seeds";
constexpr char kKeepOption[] = "--keep";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == kSeedsRole) {
    std::optional<testing::Damage> only;
    std::optional<std::filesystem::path> kept;
    for (int i = 4; i < argc; ++i) {
      if (std::string(argv[i]) == kKeepOption && i + 1 < argc) {
        kept = argv[++i];
      } else if (!(only = testing::damageNamed(argv[i]))) {
        std::cerr << "no kind of damage named '" << argv[i] << "'\n";
        return 2;
      }
    }
    return campaign(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10), only,
                    kept);
  }
  return tarvolin::bench::runInSandbox(argc, argv);
}
