// The options of custom tracking, as the host sets them up.
//
// The record is shared, never copied: the host, the one-call wrapper and custom tracking hold
// the same object by shared_ptr, and each sees a value written through another at its next read
// of that field. Every field may be absent, and an absent field leaves custom tracking's own
// default. The record checks nothing and stores nothing itself; custom tracking stores the
// fields that are present when the host starts it, so that an automatic restart finds them.
//
// Fields may be written and read from any thread; a read sees a whole value.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tarvolin/ActivityType.hpp"
#include "tarvolin/LocationAccuracy.hpp"

namespace tarvolin {

/// One field of a shared options record: a value that may be absent, read and written whole.
template <class T>
class TarvolinOption {
 public:
  using value_type = T;

  TarvolinOption() = default;
  TarvolinOption(const TarvolinOption&) = delete;
  /// Takes the other field's value (not the field itself).
  TarvolinOption& operator=(const TarvolinOption& other) { return *this = other.get(); }

  /// Stores the value, or absent (std::nullopt), at once.
  TarvolinOption& operator=(std::optional<T> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    return *this;
  }

  /// The value as it stands now.
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  operator std::optional<T>() const { return get(); }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

class TarvolinTrackingCustomMethods {
 public:
  /// A record with every field absent.
  TarvolinTrackingCustomMethods() = default;
  TarvolinTrackingCustomMethods(const TarvolinTrackingCustomMethods&) = delete;
  TarvolinTrackingCustomMethods& operator=(const TarvolinTrackingCustomMethods&) = delete;

  /// One record for the host to fill and pass like any other, made on first use with every
  /// field absent. The library itself never reads it.
  static std::shared_ptr<TarvolinTrackingCustomMethods> sharedInstance();

  /// The accuracy asked of the location service; any value but the six of LocationAccuracy asks
  /// for a hundred metres, as `fallback` does.
  TarvolinOption<LocationAccuracy> desiredAccuracy;
  /// Visit monitoring on or off.
  TarvolinOption<bool> useVisits;
  /// The location manager's background indicator.
  TarvolinOption<bool> showsBackgroundLocationIndicator;
  /// The location manager's distance filter, in metres.
  TarvolinOption<double> distanceFilter;
  /// Significant-change monitoring on or off.
  TarvolinOption<bool> useSignificant;
  /// True: every position places an exit region around itself; false: every position removes
  /// the library's regions; absent: positions leave regions alone.
  TarvolinOption<bool> useRegionMonitoring;
  /// True: the exit region takes geofenceRadius (100 m when that is absent); otherwise 100 m.
  TarvolinOption<bool> useDynamicGeofencRadius;
  /// The exit region's radius in metres when useDynamicGeofencRadius is true.
  TarvolinOption<std::int64_t> geofenceRadius;
  /// Location updates while the application is in the background.
  TarvolinOption<bool> allowBackgroundLocationUpdates;
  /// The kind of movement the location service is told to expect.
  TarvolinOption<ActivityType> activityType;
  /// Whether the location service may pause updates by itself.
  TarvolinOption<bool> pausesLocationUpdatesAutomatically;
  /// True switches visits, significant changes and exit regions off; the standard updates run
  /// in any case.
  TarvolinOption<bool> useStandardLocationServices;
  /// The worst horizontal accuracy in metres a position may have to be sent; the filter is on
  /// only for a value from 20 to 150.
  TarvolinOption<std::int64_t> accuracyFilter;
  /// Seconds between positions sent. When present, custom tracking sends the latest position
  /// once per interval and applies none of the other fields.
  TarvolinOption<std::int64_t> updateInterval;
};

}  // namespace tarvolin
