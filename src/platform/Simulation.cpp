#include "tarvolin/Simulation.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Environment.hpp"
#include "platform/SimulationForTesting.hpp"
#include "platform/device/SimulatedReachability.hpp"
#include "platform/location/RecordedTrack.hpp"
#include "platform/location/SimulatedLocationService.hpp"
#include "platform/location/TrackReplayer.hpp"
#include "platform/runtime/TimeBetween.hpp"

namespace tarvolin {

namespace {

using platform::Duration;

struct SimulatedDevice {
  std::mutex mutex;
  std::shared_ptr<platform::SimulatedLocationService> location;
  std::shared_ptr<platform::SimulatedReachability> network;
  std::unique_ptr<platform::TrackReplayer> replayer;
  // True until the replay's last fix reached the location service's listeners, or the replay
  // stopped.
  std::shared_ptr<std::atomic<bool>> replaying;
};

SimulatedDevice& device() {
  // Never destroyed: the replay's timers may still run while the process exits.
  static auto* device = new SimulatedDevice();
  return *device;
}

// The moment `seconds` after `from`; held at the earliest or the latest moment a Date holds
// where it would lie beyond (a slowed replay stretches gaps that may be centuries long).
platform::Date secondsAfter(platform::Date from, double seconds) {
  const platform::Date end = seconds < 0.0 ? platform::Date::min() : platform::Date::max();
  const double room = std::chrono::duration<double>(platform::timeBetween(from, end)).count();
  // A second short of the end: the room, as a double, may be rounded up.
  if (std::abs(seconds) >= std::abs(room) - 1.0) return end;
  return from + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

// The points with their recorded gaps divided by the factor; only the gaps matter, since the
// replayer stamps each fix when it feeds it.
std::vector<platform::TrackPoint> fasterBy(const std::vector<platform::TrackPoint>& points,
                                           double speedUp) {
  std::vector<platform::TrackPoint> faster;
  faster.reserve(points.size());
  std::optional<Location::Timestamp> first;
  for (const auto& point : points) {
    if (!point.timed) {
      faster.push_back(point);
      continue;
    }
    if (!first) first = point.fix.timestamp();
    // Two recorded times may lie further apart than a Duration counts.
    const std::chrono::duration<double> recorded =
        platform::timeBetween(*first, point.fix.timestamp());
    const auto at = secondsAfter(*first, recorded.count() / speedUp);
    const Location& fix = point.fix;
    faster.push_back({Location(fix.coordinate(), fix.altitude(), fix.horizontalAccuracy(),
                               fix.verticalAccuracy(), fix.course(), fix.speed(), at),
                      true});
  }
  return faster;
}

// The host's hook, and at the last fix the end of the replay marked once the listeners had it:
// the fix is fed just after the hook, and the service hands it on in tasks of the main queue it
// posts then, so a task posted from a task posted now runs after them.
Simulation::FixHook markingTheEnd(Simulation::FixHook hook, std::size_t last,
                                  std::shared_ptr<std::atomic<bool>> replaying) {
  return [hook = std::move(hook), last, replaying = std::move(replaying)](std::size_t index) {
    if (hook) hook(index);
    if (index != last) return;
    auto queue = platform::Environment::current().mainQueue();
    queue->async([queue, replaying] { queue->async([replaying] { *replaying = false; }); });
  };
}

void explain(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
}

std::optional<std::size_t> refuse(std::string* error, std::string reason) {
  explain(error, std::move(reason));
  return std::nullopt;
}

constexpr char kNoDevice[] = "no simulated device: call useSimulatedDevice";

// The track's points; absent, with the reason, when it cannot be replayed.
std::optional<platform::RecordedTrack> readTrack(const std::string& path, std::string* error) {
  auto track = platform::RecordedTrack::load(path);
  if (!track.ok()) {
    explain(error, path + ": " + track.error());
    return std::nullopt;
  }
  if (track.points().empty()) {
    explain(error, path + ": no track points");
    return std::nullopt;
  }
  return track;
}

}  // namespace

std::optional<std::size_t> Simulation::trackPoints(const std::string& path, std::string* error) {
  const auto track = readTrack(path, error);
  if (!track) return std::nullopt;
  return track->points().size();
}

void Simulation::useSimulatedDevice() {
  auto& simulated = device();
  std::lock_guard lock(simulated.mutex);
  if (simulated.location) return;
  simulated.location = std::make_shared<platform::SimulatedLocationService>();
  simulated.location->setAuthorization(platform::AuthorizationStatus::AuthorizedAlways);
  simulated.network = std::make_shared<platform::SimulatedReachability>();
  auto& env = platform::Environment::current();
  env.setLocationService(simulated.location);
  env.setReachability(simulated.network);
}

std::optional<std::size_t> Simulation::replayTrack(const std::string& path, double speedUp,
                                                   FixHook beforeFix, std::string* error) {
  if (!std::isfinite(speedUp) || speedUp <= 0.0) {
    return refuse(error, "the speed-up must be a positive number");
  }
  auto& simulated = device();
  std::unique_lock lock(simulated.mutex);
  if (!simulated.location) return refuse(error, kNoDevice);
  // A replay that runs stops before anything else can fail.
  auto previous = std::move(simulated.replayer);
  lock.unlock();
  previous.reset();

  const auto read = readTrack(path, error);
  if (!read) return std::nullopt;
  const platform::RecordedTrack& track = *read;
  const std::size_t count = track.points().size();
  const auto fallback =
      std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / speedUp));
  auto replayer = std::make_unique<platform::TrackReplayer>(
      simulated.location, fasterBy(track.points(), speedUp), fallback);
  auto replaying = std::make_shared<std::atomic<bool>>(true);
  replayer->setBeforeFeed(markingTheEnd(std::move(beforeFix), count - 1, replaying));
  replayer->start();
  lock.lock();
  previous = std::exchange(simulated.replayer, std::move(replayer));
  if (simulated.replaying) *simulated.replaying = false;
  simulated.replaying = std::move(replaying);
  lock.unlock();
  return count;
}

void Simulation::stopReplay() {
  auto& simulated = device();
  std::lock_guard lock(simulated.mutex);
  if (simulated.replayer) simulated.replayer->stop();
  if (simulated.replaying) *simulated.replaying = false;
}

bool Simulation::isReplaying() {
  auto& simulated = device();
  std::lock_guard lock(simulated.mutex);
  return simulated.replaying && *simulated.replaying;
}

std::size_t Simulation::fixesFed() {
  auto& simulated = device();
  std::lock_guard lock(simulated.mutex);
  return simulated.replayer ? simulated.replayer->fedCount() : 0;
}

bool Simulation::feedFix(const Location& fix, std::string* error) {
  std::shared_ptr<platform::SimulatedLocationService> location;
  {
    auto& simulated = device();
    std::lock_guard lock(simulated.mutex);
    location = simulated.location;
  }
  if (!location) {
    explain(error, kNoDevice);
    return false;
  }
  if (!location->feed(fix)) {
    explain(error, "the coordinate is not valid");
    return false;
  }
  return true;
}

void platform::forgetSimulatedDeviceForTesting() {
  std::unique_ptr<platform::TrackReplayer> replayer;  // goes outside the lock, as in replayTrack
  auto& simulated = device();
  std::lock_guard lock(simulated.mutex);
  replayer = std::move(simulated.replayer);
  if (simulated.replaying) *simulated.replaying = false;
  simulated.replaying.reset();
  simulated.location.reset();
  simulated.network.reset();
}

void Simulation::setNetworkReachable(bool reachable) {
  std::shared_ptr<platform::SimulatedReachability> network;
  {
    auto& simulated = device();
    std::lock_guard lock(simulated.mutex);
    network = simulated.network;
  }
  if (network) {
    network->setConnection(reachable ? platform::ConnectionKind::Wifi
                                     : platform::ConnectionKind::None);
  }
}

bool Simulation::isNetworkReachable() {
  std::shared_ptr<platform::SimulatedReachability> network;
  {
    auto& simulated = device();
    std::lock_guard lock(simulated.mutex);
    network = simulated.network;
  }
  return network ? network->isDefaultRouteReachable()
                 : platform::Environment::current().reachability()->isDefaultRouteReachable();
}

}  // namespace tarvolin
