// The progress of one trip, as the answer to getTripStatus. The trip store computes the values;
// the record carries them unchanged (a duration of 0 gives an infinite or not-a-number speed).
#pragma once

#include <string>
#include <utility>

namespace tarvolin {

class TarvolinTripListener {
 public:
  TarvolinTripListener(std::string tripId, double speed, double distance, double duration,
                       std::string startedTime)
      : tripId_(std::move(tripId)),
        speed_(speed),
        distance_(distance),
        duration_(duration),
        startedTime_(std::move(startedTime)) {}

  const std::string& tripId() const { return tripId_; }
  /// Metres per second: distance divided by duration.
  double speed() const { return speed_; }
  /// Metres covered so far.
  double distance() const { return distance_; }
  /// Seconds.
  double duration() const { return duration_; }
  /// The start time as the trip store keeps it (ISO-8601 text).
  const std::string& startedTime() const { return startedTime_; }

 private:
  std::string tripId_;
  double speed_;
  double distance_;
  double duration_;
  std::string startedTime_;
};

}  // namespace tarvolin
