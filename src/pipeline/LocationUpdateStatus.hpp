// The books of the location-count report: the positions handed to the host while publishing is
// off, counted per period in the settings store ("locationCountSDK" since
// "LocationCountStartedDate"; while a report is in flight, "locationCountUpdating" is set and
// the positions counted meanwhile also go to "locationCountSDKTemp" since
// "LocationCountStartedDateTemp").
//
// Counting, the report's gate and the roll-over take one lock, so a position counted on one
// thread while the reply rolls the period over on another is never lost. The lock is never
// held while calling out of the books.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace tarvolin {

class LocationUpdateStatus {
 public:
  /// The one instance, made on first use.
  static LocationUpdateStatus& shared();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<LocationUpdateStatus> instance);
  /// Makes the next use of the books count as the process's first again (withBooks).
  static void restartForTesting();

  LocationUpdateStatus() = default;
  virtual ~LocationUpdateStatus() = default;

  /// Counts one position: stamps the period's start when the count is 0, and the in-flight
  /// start when a report is in flight and nothing was counted during it yet; then adds one.
  /// Returns nothing and never fails.
  virtual void addData();
  /// After an accepted report: the positions counted while it was in flight become the new
  /// period (0 since now when there were none) and the in-flight mark goes.
  virtual void resetData();

  /// Runs `work` under the books' lock. The first use in a process also releases an in-flight
  /// mark that an earlier process left behind: its reply can never arrive.
  static void withBooks(const std::function<void()>& work);
  /// Clears the in-flight mark and the in-flight counters after a report that was not
  /// accepted. The main count and start stay: they already include every position counted.
  static void releaseInFlightMark();
};

/// Adds one to "locationCountSDK", and to "locationCountSDKTemp" while a report is in flight,
/// directly on the settings suite.
void incrementLocationCount();

}  // namespace tarvolin
