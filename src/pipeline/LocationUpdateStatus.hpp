// The books of the location-count report: the positions handed to the host while publishing is
// off, counted per period in the settings store.
#pragma once

#include <memory>

namespace tarvolin {

class LocationUpdateStatus {
 public:
  /// The one instance, made on first use.
  static LocationUpdateStatus& shared();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<LocationUpdateStatus> instance);

  LocationUpdateStatus() = default;
  virtual ~LocationUpdateStatus() = default;

  /// Counts one position towards the report. Returns nothing and never fails.
  virtual void addData();
};

}  // namespace tarvolin
