// CPU per accepted position, from the active tracker's location callback (accuracy filter on)
// through the filter, the speed window, the router and the location message to the hand-over
// to Paho on the library's own link, connected to a local mosquitto over WebSocket with the
// publisher and the account's pub/sub state on. The baseline builds the same JSON with
// nlohmann-json from values held in memory and hands it to a raw Paho client on the same
// broker. Both keep at most the same window of publishes unacknowledged, and both count the CPU
// of the whole process (Paho's threads and the library's included); the broker runs apart.
//
// A third run shows the share of the settings writes the tracker makes per position (last
// location and speed window), the same calls the callback makes.
//
// The growth row: the library's run again, with a diagnostic history of 100,000 entries in the
// settings and 100,000 positions waiting in the offline queue (logging off, the link up: both
// only lie there), against the same run with neither.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/Environment.hpp"
#include "platform/location/SimulatedLocationService.hpp"
#include "support/BenchBroker.hpp"
#include "support/BenchRun.hpp"
#include "support/DirectMessage.hpp"
#include "support/LibraryLink.hpp"
#include "support/QueueRows.hpp"
#include "support/RawPublisher.hpp"
#include "tracking/LocationFilter.hpp"
#include "tracking/LocationUtilsFilter.hpp"
#include "tracking/OrvaneActiveTracking.hpp"

namespace tarvolin::bench {
namespace {

using namespace std::chrono_literals;

const std::string kMeasure = "P1 CPU per accepted position (callback to Paho)";
const std::string kGrowth = "P1 with 100,000 log entries and 100,000 queued rows vs none";
constexpr std::int64_t kStoredEntries = 100'000;
constexpr char kHistoryKey[] = "savelocationServerLogs";
// Publishes a benchmark lets go unacknowledged before it waits for the broker.
constexpr std::int64_t kWindow = 64;

// A walk northwards, one fix a second from now on: every fix passes the active mode's accuracy
// filter and feeds the speed window with a walking speed. Every run goes on with the one walk
// of the program, from where the last run left it: the library does not send a fix again that
// is not newer than the last position it stored.
class Walk {
 public:
  LocationPtr next() {
    latitude_ += 0.00001;
    at_ += 1s;
    return std::make_shared<const Location>(LocationCoordinate2D{latitude_, 13.405}, 34.0, 10.0,
                                            5.0, 90.0, 1.2, at_);
  }

 private:
  inline static double latitude_ = 52.52;
  inline static platform::Date at_ = std::chrono::system_clock::now();
};

// Waits for the broker once the window is full, until half of it has been answered.
bool pace(InFlight& window) {
  return window.inFlight() < kWindow || window.waitBelow(kWindow / 2);
}

struct Peers {
  BenchBroker broker;
  InFlight libraryWindow;
  std::shared_ptr<platform::SimulatedLocationService> service;
  bool ready = false;
};

Peers& peers() {
  static Peers* peers = [] {
    auto* made = new Peers();  // ended explicitly before exit
    auto& env = platform::Environment::current();
    made->service = std::make_shared<platform::SimulatedLocationService>();
    made->service->setAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
    env.setLocationService(made->service);
    // The measured path is the online one on any machine.
    useDefaultRoute();
    useTypicalPublishOptions();
    SharedUtil::setDefaultBoolean(true, KLocationPublisher);
    SharedUtil::setDefaultBoolean(true, kOfflineTracking);
    SharedUtil::setDefaultBoolean(true, kAccuracyFilter);
    SharedUtil::setDefaultBoolean(true, kLocationTrackingState);
    SharedUtil::setDefaultInteger(static_cast<std::int64_t>(TarvolinTrackingMode::active),
                                  kTrackingOption);
    made->ready = made->broker.start() && connectLibraryLink(made->broker, made->libraryWindow);
    return made;
  }();
  return *peers;
}

// What lies in the settings and the offline queue while positions are taken.
enum class Stored { Nothing, Grown };

/// Puts the history and the queue in the state asked for (only when it changes: the runs of the
/// two states interleave); false when that failed.
bool useStored(Stored wanted) {
  static Stored current = Stored::Nothing;
  if (current == wanted) return true;
  auto suite = SharedUtil::userDefaultValue();
  sqlite3* store = nullptr;
  bool done = suite && sqlite3_open(storeFile().c_str(), &store) == SQLITE_OK;
  if (done) sqlite3_busy_timeout(store, 10'000);
  if (done && wanted == Stored::Grown) {
    // As the logger keeps it: grown by appends, so its entries are rows of their own.
    platform::Value::List history;
    history.reserve(kStoredEntries);
    for (std::int64_t i = 0; i + 1 < kStoredEntries; ++i) {
      platform::Value::Dictionary entry;
      entry.emplace("timeStamp", "2026-01-01 05:30:00");
      entry.emplace("response",
                    "Location Update <+52.52000000,+13.40500000> #" + std::to_string(i));
      history.emplace_back(std::move(entry));
    }
    done = suite->set(kHistoryKey, platform::Value(std::move(history))) &&
           suite->append(kHistoryKey, platform::Value("the last entry")) &&
           seedQueue(0, kStoredEntries);
  } else if (done) {
    done = suite->remove(kHistoryKey) && sqlite3_exec(store, "DELETE FROM MqttLocationData",
                                                      nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close(store);
  if (done) current = wanted;
  return done;
}

void runLibraryPositions(benchmark::State& state, Stored stored) {
  auto& p = peers();
  if (!p.ready) {
    state.SkipWithError("the broker or the library's link did not come up");
    return;
  }
  if (!useStored(stored)) {
    state.SkipWithError("the history and the queue could not be put in place");
    return;
  }
  const auto queuedBefore = queuedRowCount();
  auto& tracker = OrvaneActiveTracking::shareInstance();
  tracker.startTracking();
  auto main = platform::Environment::current().mainQueue();
  const auto before = p.libraryWindow.acknowledged();
  std::int64_t positions = 0;
  bool paced = true;
  // The tracker lives on the main queue, where the service calls it.
  main->sync([&] {
    auto manager = tracker.locationManager();
    if (!manager) return;
    Walk walk;
    // The tracker's first callback only sends the service's latest fix: done before measuring.
    if (tracker.firstTimeCalled()) tracker.didUpdateLocations(*manager, {walk.next()});
    for (auto _ : state) {
      tracker.didUpdateLocations(*manager, {walk.next()});
      paced = paced && pace(p.libraryWindow);
    }
    positions = state.iterations();
  });
  p.libraryWindow.waitBelow(1);
  if (!tracker.locationManager() || !paced || !queuedBefore || queuedRowCount() != queuedBefore ||
      p.libraryWindow.acknowledged() - before < positions) {
    state.SkipWithError("not every position was published and acknowledged");
  }
}

void LibraryPosition(benchmark::State& state) {
  state.SetLabel(tableEntry("library", kMeasure, "cpu_time", "<= 1.3") + ";" +
                 tableEntry("baseline", kGrowth, "cpu_time"));
  runLibraryPositions(state, Stored::Nothing);
}
BENCHMARK(LibraryPosition)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void LibraryPositionGrown(benchmark::State& state) {
  state.SetLabel(tableEntry("library", kGrowth, "cpu_time", "<= 1.2"));
  runLibraryPositions(state, Stored::Grown);
}
BENCHMARK(LibraryPositionGrown)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void RawPosition(benchmark::State& state) {
  state.SetLabel(tableEntry("baseline", kMeasure, "cpu_time"));
  auto& p = peers();
  RawPublisher publisher(p.broker.wsUri(), "raw-position-baseline");
  if (!p.ready || !publisher.connect()) {
    state.SkipWithError("the broker did not take the raw client");
    return;
  }
  const auto values = MessageValues::read();
  Walk walk;
  std::uint64_t n = 0;
  bool sent = true;
  for (auto _ : state) {
    const auto fix = walk.next();
    const auto text =
        directMessage(values, *fix, directLocationId(++n), directRecordedAt(), "M", 4);
    sent = publisher.publish(kOwnPositions, text) && pace(publisher.window()) && sent;
  }
  publisher.window().waitBelow(1);
  if (!sent || publisher.window().acknowledged() < state.iterations()) {
    state.SkipWithError("not every message was acknowledged");
  }
}
BENCHMARK(RawPosition)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The settings the tracker writes for one position: the speed window and the last location.
void TrackerSettingsWrites(benchmark::State& state) {
  Walk walk;
  for (auto _ : state) {
    const auto fix = walk.next();
    benchmark::DoNotOptimize(LocationFilter::getPassiveRadius(*fix));
    LocationUtils::saveLocation(*fix);
  }
}
BENCHMARK(TrackerSettingsWrites)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvolin::bench

int main(int argc, char** argv) {
  return tarvolin::bench::runInSandbox(argc, argv, [] {
    tarvolin::OrvaneActiveTracking::shareInstance().stopTracking();
    tarvolin::bench::disconnectLibraryLink();
    tarvolin::bench::peers().broker.stop();
  });
}
