// Plays a recorded route into the simulated location service on the main queue's clock: the
// first point at once (on the next turn of the main queue), each later one after the gap the
// file recorded between them (or the fallback interval where a time is missing; a gap over a
// century counts as one). Each fix is
// restamped to the moment it is fed, so the fix is as fresh as a live one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/location/RecordedTrack.hpp"
#include "platform/location/SimulatedLocationService.hpp"
#include "platform/runtime/Clock.hpp"

namespace tarvolin::platform {

class TrackReplayer {
 public:
  /// Runs on the main queue just before the point at `index` (from 0) is fed.
  using FeedHook = std::function<void(std::size_t index)>;

  TrackReplayer(std::shared_ptr<SimulatedLocationService> service, std::vector<TrackPoint> points,
                Duration fallbackInterval = std::chrono::seconds(1));
  /// Stops the replay.
  ~TrackReplayer();
  TrackReplayer(const TrackReplayer&) = delete;
  TrackReplayer& operator=(const TrackReplayer&) = delete;

  /// Starts from the first point (again, if it was running). Any thread.
  void start();
  /// No further point is fed. Any thread.
  void stop();
  /// True from start until the last point was fed or stop.
  bool isRunning() const;
  /// The points fed since the last start.
  std::size_t fedCount() const;
  /// Sets (or, empty, removes) the hook; it applies from the next point fed. Any thread.
  void setBeforeFeed(FeedHook hook);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarvolin::platform
