#include "tracking/TrackingState.hpp"

namespace tarvolin {

TarvolinTrackingState TrackingState::getTrackingState() {
  // TODO(seam): getTrackingState
  return TarvolinTrackingState::always;
}

void TrackingState::saveTrackingState(TarvolinTrackingState /*state*/) {
  // TODO(seam): saveTrackingState
}

bool TrackingState::checkAppTrackingState() {
  // TODO(seam): checkAppTrackingState
  return true;
}

void TrackingState::trackingState() {
  // TODO(seam): trackingState
}

void TrackingState::startSavedModeTracker() {
  // TODO(seam): startSavedModeTracker
}

}  // namespace tarvolin
