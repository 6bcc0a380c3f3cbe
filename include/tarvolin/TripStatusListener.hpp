// The progress of a running trip the host is subscribed to, pushed to didReceiveTripStatus after
// each position. The trip store computes the values; the record carries them unchanged (a
// distance of 0 gives an infinite or not-a-number pace).
#pragma once

#include <string>
#include <utility>

namespace tarvolin {

class TripStatusListener {
 public:
  TripStatusListener(std::string tripId, double speed, double distance, double duration,
                     std::string startedTime, double pace, double latitude, double longitude)
      : tripId_(std::move(tripId)),
        speed_(speed),
        distance_(distance),
        duration_(duration),
        startedTime_(std::move(startedTime)),
        pace_(pace),
        latitude_(latitude),
        longitude_(longitude) {}

  const std::string& tripId() const { return tripId_; }
  /// Metres per second: distance divided by duration.
  double speed() const { return speed_; }
  /// Metres covered so far.
  double distance() const { return distance_; }
  /// Seconds, up to now.
  double duration() const { return duration_; }
  /// The start time as the trip store keeps it (ISO-8601 text).
  const std::string& startedTime() const { return startedTime_; }
  /// Seconds per metre: duration divided by distance.
  double pace() const { return pace_; }
  /// Degrees, of the trip's last stored position.
  double latitude() const { return latitude_; }
  double longitude() const { return longitude_; }

 private:
  std::string tripId_;
  double speed_;
  double distance_;
  double duration_;
  std::string startedTime_;
  double pace_;
  double latitude_;
  double longitude_;
};

}  // namespace tarvolin
