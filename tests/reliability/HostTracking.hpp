// Tracking as a host runs it, for the tests and their host program: active mode with the
// positions published, and a device that keeps moving.
#pragma once

#include <memory>

#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/runtime/Clock.hpp"
#include "tarvolin/Location.hpp"
#include "tracking/OrvaneActiveTracking.hpp"

namespace tarvolin::testing {

/// Starts tracking in active mode with publishing on, as the host's start of tracking leaves
/// it: the publisher flag, the mode and the tracking flag stored, the active tracker started.
inline void startActiveTracking() {
  SharedUtil::setDefaultBoolean(true, KLocationPublisher);
  SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::active);
  SharedUtil::setDefaultBoolean(true, kIsLocationTracking);
  OrvaneActiveTracking::shareInstance().startTracking();
}

/// A device that moves about 330 m north between fixes: farther than any distance filter of
/// the active mode, so the tracker uses every fix.
class MovingDevice {
 public:
  std::shared_ptr<const Location> next(platform::Date time) {
    latitude_ += 0.003;
    return std::make_shared<const Location>(LocationCoordinate2D{latitude_, 13.405}, 0.0, 5.0, 5.0,
                                            -1.0, -1.0, time);
  }

 private:
  double latitude_ = 52.0;
};

}  // namespace tarvolin::testing
