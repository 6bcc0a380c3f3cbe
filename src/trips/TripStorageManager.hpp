// The trip store: running-trip progress and the trips kept on the device.
#pragma once

#include <memory>
#include <string>

namespace tarvolin {

class TripStorageManager {
 public:
  /// The one instance, made on first use.
  static TripStorageManager& shared();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<TripStorageManager> instance);

  TripStorageManager() = default;
  virtual ~TripStorageManager() = default;

  /// When the trip is running, sends its progress to the host's didReceiveTripStatus (if the
  /// host implements it) on the caller's thread. Reports nothing to its caller.
  virtual void sendTripStatusIfOngoing(const std::string& tripId);
};

}  // namespace tarvolin
