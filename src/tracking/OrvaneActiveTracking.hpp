// The active mode: continuous updates at hundred-metre accuracy with the indicator shown, a
// distance filter of a quarter of the exit-region radius, visits, and a fresh exit region
// "OrvaneSDKGeofence<UUID>" around every used fix, which replaces the library's earlier ones.
// The host's regions are never touched.
//
// Start and stop may be called from any thread (see ModeTracker); the callbacks run on the main
// queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tracking/ModeTracker.hpp"

namespace tarvolin {

class OrvaneActiveTracking : public ModeTracker {
 public:
  /// The one active tracker, made on first use.
  static OrvaneActiveTracking& shareInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<OrvaneActiveTracking> instance);

  /// No manager until the first start.
  OrvaneActiveTracking();

  /// The distance filter is a quarter of a band radius; 25 m for any other radius.
  void updateLocationManager(std::int64_t radius) override;

 protected:
  void start() override;
  std::string exitRegionIdentifier() const override;
};

}  // namespace tarvolin
