// One live location message: the library's build (publish options and account from the settings,
// battery, power mode, permissions and network from the platform's stand-ins) against the same
// JSON built directly with nlohmann-json from values already in memory. Both get the same id and
// time, so the difference is what the library spends on reading its state.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "pipeline/LocationUtilsMessage.hpp"
#include "support/BenchRun.hpp"
#include "support/DirectMessage.hpp"

namespace {

using namespace tarvolin;

const std::string kLocationId = "65a1b2c3d4e5f60718293a4b";
const std::string kRecordedAt = "2026-01-01T00:00:00.000Z";

Location position() {
  return Location({52.52, 13.405}, 34.0, 5.0, 3.0, 90.0, 1.2, std::chrono::system_clock::now());
}

// The library's settings as after a user was created with publish-and-save and the four device
// keys switched on.
void prepareOnce() {
  static const bool prepared = [] {
    bench::useTypicalPublishOptions();
    SharedUtil::setDefaultString("user-1", kUserId);
    SharedUtil::setDefaultString("app-1", kUserAppId);
    return true;
  }();
  (void)prepared;
}

const std::string kMeasure = "Location message built (CPU)";

void LibraryMessage(benchmark::State& state) {
  prepareOnce();
  const auto location = position();
  for (auto _ : state) {
    auto text = LocationUtils::getMQTTString(location, "M", false, 4, kLocationId, kRecordedAt);
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(bench::tableEntry("library", kMeasure, "cpu_time"));
}
BENCHMARK(LibraryMessage);

void DirectMessage(benchmark::State& state) {
  prepareOnce();
  const auto location = position();
  // What the message holds, read once before the loop.
  const auto values = bench::MessageValues::read();
  for (auto _ : state) {
    auto text = bench::directMessage(values, location, kLocationId, kRecordedAt, "M", 4);
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(bench::tableEntry("baseline", kMeasure, "cpu_time"));
}
BENCHMARK(DirectMessage);

}  // namespace

int main(int argc, char** argv) {
  return tarvolin::bench::runInSandbox(argc, argv);
}
