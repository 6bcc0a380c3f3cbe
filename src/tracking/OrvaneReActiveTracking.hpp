// The reactive mode: as the active one, with a distance filter of half the exit-region radius,
// kilometre accuracy in the two fastest speed bands, no indicator, and one exit region of the
// fixed identifier "geofenceRadius", which each used fix moves and which goes when the mode
// stops (unless custom mode, which names its region the same, is the stored mode by then).
//
// Start and stop may be called from any thread (see ModeTracker); the callbacks run on the main
// queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tracking/ModeTracker.hpp"

namespace tarvolin {

class OrvaneReActiveTracking : public ModeTracker {
 public:
  /// The region identifier of this mode (and of custom mode).
  static constexpr char kRegionIdentifier[] = "geofenceRadius";

  /// The one reactive tracker, made on first use.
  static OrvaneReActiveTracking& shareInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<OrvaneReActiveTracking> instance);

  /// No manager until the first start.
  OrvaneReActiveTracking();

  /// Distance filter half a band radius (50 m for any other radius), kilometre accuracy at 700
  /// and 1000 m and hundred metres otherwise; then logs both as the manager reads them back.
  void updateLocationManager(std::int64_t radius) override;

 protected:
  void start() override;
  std::string exitRegionIdentifier() const override;
  void teardown() override;
};

}  // namespace tarvolin
