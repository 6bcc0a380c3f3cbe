// The replay of the offline queue to a local mosquitto over WebSocket through the library's own
// link: every queued position rebuilt, published at QoS 1 and its row deleted once the broker
// acknowledged it. The baseline publishes the same payloads (the messages the replay builds
// from the same rows) with a raw Paho client at QoS 1, keeping the same window in flight.
//
// Memory: the process's peak resident size during a replay of 10,000 and of 100,000 queued
// rows, the peak reset when each replay starts (the queue is filled before, straight through
// SQLite, and the memory that freed is handed back first, so that what a run left behind does
// not count for the next). A replay that reads in pages needs the same memory for both.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <vector>

#include "foundation/ValueHelpers.hpp"
#include "peers/Loopback.hpp"
#include "pipeline/LocationUtilsMessage.hpp"
#include "pipeline/MqttOfflineLocationUtils.hpp"
#include "support/BenchBroker.hpp"
#include "support/BenchRun.hpp"
#include "support/DirectMessage.hpp"
#include "support/LibraryLink.hpp"
#include "support/QueueRows.hpp"
#include "support/RawPublisher.hpp"

namespace tarvolin::bench {
namespace {

const std::string kRate = "P2 replay rows per second (10,000 rows)";
const std::string kMemory = "P2 replay peak RSS MB (100,000 rows vs 10,000)";
const std::string kGrowth = "P2 replay time per row us (100,000 rows vs 10,000)";

struct Peers {
  BenchBroker broker;
  InFlight libraryWindow;
  bool ready = false;
  std::int64_t seeded = 0;  // rows numbered so far, so every location id is new
};

Peers& peers() {
  static Peers* peers = [] {
    auto* made = new Peers();  // ended explicitly before exit
    useTypicalPublishOptions();
    made->ready = made->broker.start() && connectLibraryLink(made->broker, made->libraryWindow);
    return made;
  }();
  return *peers;
}

using Clock = std::chrono::steady_clock;

// How long a replay may take before it counts as stuck: the peers' wait and a millisecond a
// row, several times what a row takes on a loaded machine.
std::chrono::milliseconds replayWait(std::int64_t rows) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(peers::kPeerWaitLimit) +
         std::chrono::milliseconds(rows);
}

void LibraryReplay(benchmark::State& state) {
  auto& p = peers();
  const std::int64_t rows = state.range(0);
  auto& replayer = MqttOfflineLocationUtils::sharedInstance();
  if (rows == 10'000) {
    state.SetLabel(tableEntry("library", kRate, "items_per_second", ">= 0.8") + ";" +
                   tableEntry("baseline", kMemory, "peak_rss_mb") + ";" +
                   tableEntry("baseline", kGrowth, "row_us"));
  } else if (rows == 100'000) {
    state.SetLabel(tableEntry("library", kMemory, "peak_rss_mb", "<= 1.1") + ";" +
                   tableEntry("library", kGrowth, "row_us", "<= 1.2"));
  }
  double peak = 0;
  double seconds = 0;
  for (auto _ : state) {
    if (!p.ready || !seedQueue(p.seeded, rows)) {
      state.SkipWithError("the broker, the link or the queue did not come up");
      return;
    }
    p.seeded += rows;
    // What filling the queue freed goes back to the kernel first: the peak is the replay's.
    ::malloc_trim(0);
    resetPeakResident();
    const auto start = Clock::now();
    replayer.replayStoredMessages();
    const bool ended = eventually([&] { return !replayer.isReplaying(); }, replayWait(rows));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    peak = std::max(peak, peakResidentMegabytes());
    if (!ended || queuedRowCount() != 0) {
      static std::string why;
      why = "the replay did not empty the queue: " + std::to_string(queuedRowCount().value_or(-1)) +
            " rows left after " + std::to_string(elapsed) + " s, " +
            (ended ? "the replay ended" : "still replaying");
      state.SkipWithError(why.c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["peak_rss_mb"] = peak;
  state.counters["row_us"] =
      seconds * 1e6 / static_cast<double>(std::max<std::int64_t>(1, state.iterations() * rows));
}
BENCHMARK(LibraryReplay)
    ->Arg(10'000)
    ->Repetitions(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Long: one run is enough to see the memory.
BENCHMARK(LibraryReplay)
    ->Arg(100'000)
    ->Repetitions(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void RawReplay(benchmark::State& state) {
  auto& p = peers();
  const std::int64_t rows = state.range(0);
  state.SetLabel(tableEntry("baseline", kRate, "items_per_second"));
  // The messages the replay would build from the same rows, made before the clock starts.
  const auto options = LocationUtils::MessageOptions::read();
  std::vector<std::string> payloads;
  payloads.reserve(static_cast<std::size_t>(rows));
  for (std::int64_t n = 0; n < rows; ++n) {
    payloads.push_back(jsonString(MqttOfflineLocationUtils::offlineLocationParameter(
                                      queuedRow(p.seeded + n), options),
                                  JsonLayout::pretty)
                           .value_or(""));
  }
  RawPublisher publisher(p.broker.wsUri(), "raw-replay-baseline");
  if (!p.ready || !publisher.connect()) {
    state.SkipWithError("the broker did not take the raw client");
    return;
  }
  bool sent = true;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const auto& payload : payloads) {
      sent = publisher.window().waitBelow(MqttOfflineLocationUtils::kWindow) &&
             publisher.publish(kOwnPositions, payload) && sent;
    }
    sent = publisher.window().waitBelow(1) && sent;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (!sent || publisher.window().failed() > 0) {
    state.SkipWithError("not every message was acknowledged");
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(RawReplay)->Arg(10'000)->Repetitions(3)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
}  // namespace tarvolin::bench

int main(int argc, char** argv) {
  return tarvolin::bench::runInSandbox(argc, argv, [] {
    tarvolin::bench::disconnectLibraryLink();
    tarvolin::bench::peers().broker.stop();
  });
}
