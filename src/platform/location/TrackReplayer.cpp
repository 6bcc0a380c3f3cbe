#include "platform/location/TrackReplayer.hpp"

#include <algorithm>
#include <mutex>

#include "platform/Environment.hpp"

namespace tarvolin::platform {

namespace {

// A replayed fix is taken now: only its time changes.
Location takenAt(const Location& fix, Location::Timestamp timestamp) {
  return Location(fix.coordinate(), fix.altitude(), fix.horizontalAccuracy(),
                  fix.verticalAccuracy(), fix.course(), fix.speed(), timestamp);
}

}  // namespace

struct TrackReplayer::State {
  std::shared_ptr<SimulatedLocationService> service;
  std::vector<TrackPoint> points;
  Duration fallbackInterval;
  FeedHook beforeFeed;  // under the mutex

  mutable std::mutex mutex;
  std::size_t next = 0;  // the point fed next
  std::size_t fed = 0;
  bool running = false;
  std::uint64_t run = 0;  // tells a timer of an earlier run from the current one
  TimerId timer = 0;

  Duration gapBefore(std::size_t index) const {
    const auto& previous = points[index - 1];
    const auto& point = points[index];
    if (!previous.timed || !point.timed) return fallbackInterval;
    // Two recorded times may lie further apart than a duration counts (over 292 years); such a
    // gap, and any over a century, is waited as a century, which no replay outlasts.
    constexpr Duration kLongestGap = std::chrono::years(100);
    const auto from = previous.fix.timestamp().time_since_epoch();
    const auto to = point.fix.timestamp().time_since_epoch();
    if (from < Duration::zero() && to > kLongestGap + from) return kLongestGap;
    return std::min(to - from, kLongestGap);
  }

  /// Schedules point `next` after the delay; with the mutex held.
  void schedule(const std::shared_ptr<State>& self, Duration delay) {
    timer = Environment::current().mainQueue()->asyncAfter(
        delay, [weak = std::weak_ptr<State>(self), run = run] {
          if (auto state = weak.lock()) state->feedNext(state, run);
        });
  }

  void feedNext(const std::shared_ptr<State>& self, std::uint64_t ofRun) {
    std::optional<Location> fix;
    std::size_t index = 0;
    FeedHook hook;
    {
      std::lock_guard lock(mutex);
      if (!running || ofRun != run || next >= points.size()) return;
      fix = points[next].fix;
      index = next;
      hook = beforeFeed;
      ++next;
      ++fed;
      if (next < points.size()) {
        schedule(self, gapBefore(next));
      } else {
        running = false;
        timer = 0;
      }
    }
    // Outside the lock: the hook may ask the replayer anything.
    if (hook) hook(index);
    service->feed(takenAt(*fix, Environment::current().clock()->now()));
  }
};

TrackReplayer::TrackReplayer(std::shared_ptr<SimulatedLocationService> service,
                             std::vector<TrackPoint> points, Duration fallbackInterval)
    : state_(std::make_shared<State>()) {
  state_->service = std::move(service);
  state_->points = std::move(points);
  state_->fallbackInterval = std::max(fallbackInterval, Duration::zero());
}

TrackReplayer::~TrackReplayer() {
  stop();
}

void TrackReplayer::start() {
  std::lock_guard lock(state_->mutex);
  if (state_->timer) Environment::current().mainQueue()->cancel(state_->timer);
  ++state_->run;
  state_->next = 0;
  state_->fed = 0;
  state_->timer = 0;
  state_->running = state_->service && !state_->points.empty();
  if (state_->running) state_->schedule(state_, Duration::zero());
}

void TrackReplayer::stop() {
  std::lock_guard lock(state_->mutex);
  if (state_->timer) Environment::current().mainQueue()->cancel(state_->timer);
  state_->timer = 0;
  state_->running = false;
}

bool TrackReplayer::isRunning() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

std::size_t TrackReplayer::fedCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->fed;
}

void TrackReplayer::setBeforeFeed(FeedHook hook) {
  std::lock_guard lock(state_->mutex);
  state_->beforeFeed = std::move(hook);
}

}  // namespace tarvolin::platform
