// The position record every part of the library passes around: one fix of the location
// service, immutable once made. Shared by pointer so that the same object can be handed on.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace tarvolin {

/// A point on the earth in degrees (WGS 84).
struct LocationCoordinate2D {
  double latitude = 0.0;
  double longitude = 0.0;

  friend bool operator==(const LocationCoordinate2D&, const LocationCoordinate2D&) = default;
};

/// True when both values are finite, the latitude lies in [-90, 90] and the longitude in
/// [-180, 180].
bool LocationCoordinate2DIsValid(const LocationCoordinate2D& coordinate);

/// One fix. Accuracies are in metres and a negative accuracy means the value it qualifies is
/// invalid; speed is in m/s (negative: invalid), course in degrees from true north (negative:
/// invalid).
class Location {
 public:
  using Timestamp = std::chrono::system_clock::time_point;

  Location(LocationCoordinate2D coordinate, double altitude, double horizontalAccuracy,
           double verticalAccuracy, Timestamp timestamp);
  Location(LocationCoordinate2D coordinate, double altitude, double horizontalAccuracy,
           double verticalAccuracy, double course, double speed, Timestamp timestamp);

  const LocationCoordinate2D& coordinate() const { return coordinate_; }
  double altitude() const { return altitude_; }
  double horizontalAccuracy() const { return horizontalAccuracy_; }
  double verticalAccuracy() const { return verticalAccuracy_; }
  double speed() const { return speed_; }
  double course() const { return course_; }
  Timestamp timestamp() const { return timestamp_; }

  /// One line, e.g. "<+52.52000000,+13.40500000> +/- 5.00m (speed 1.20 mps / course 90.00)
  /// @ 2026-12-14T17:30:00.000Z".
  std::string description() const;

  /// The distance in metres from the other fix to this one along the WGS 84 ellipsoid (the
  /// geodesic; altitudes are ignored). NaN when either coordinate is invalid.
  double distance(const Location& from) const;

  friend bool operator==(const Location&, const Location&) = default;

 private:
  LocationCoordinate2D coordinate_;
  double altitude_ = 0.0;
  double horizontalAccuracy_ = -1.0;
  double verticalAccuracy_ = -1.0;
  double course_ = -1.0;
  double speed_ = -1.0;
  Timestamp timestamp_{};
};

using LocationPtr = std::shared_ptr<const Location>;

}  // namespace tarvolin
