// The position record handed to the host's didUpdateLocation. The library builds one for each
// position it delivers; a host may build one itself. Its values are fixed when it is made.
#pragma once

#include <string>
#include <utility>

#include "tarvolin/Location.hpp"

namespace tarvolin {

class TarvolinLocation {
 public:
  /// Stores each argument unchanged: the user id, the activity code ("S" stationary, "M"
  /// moving), the position itself (the same object, shared), the device's offset from UTC (e.g.
  /// "+0530") and the time of the hand-over as ISO-8601 text.
  TarvolinLocation(std::string userId, std::string activity, LocationPtr location,
                   std::string timezoneOffset, std::string recordedAt)
      : userId_(std::move(userId)),
        activity_(std::move(activity)),
        location_(std::move(location)),
        timezoneOffset_(std::move(timezoneOffset)),
        recordedAt_(std::move(recordedAt)) {}

  /// The stored user id; empty text when no user is stored.
  const std::string& userId() const { return userId_; }
  const std::string& activity() const { return activity_; }
  const LocationPtr& location() const { return location_; }
  const std::string& timezoneOffset() const { return timezoneOffset_; }
  /// When the library handed the position over, not when the position was taken.
  const std::string& recordedAt() const { return recordedAt_; }

  /// Equal when the texts are equal and both hold the same position object.
  friend bool operator==(const TarvolinLocation&, const TarvolinLocation&) = default;

 private:
  std::string userId_;
  std::string activity_;
  LocationPtr location_;
  std::string timezoneOffset_;
  std::string recordedAt_;
};

}  // namespace tarvolin
