// The coordinator's tracking control and tracking settings.
#include <optional>
#include <string>
#include <utility>

#include "coordinator/CoordinatorOutput.hpp"
#include "coordinator/OrvaneManager.hpp"
#include "foundation/ErrorCode.hpp"
#include "foundation/OrvaneStatus.hpp"
#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "messaging/MQTTManager.hpp"
#include "pipeline/LocationPublishParameter.hpp"
#include "pipeline/LocationUtilsMessage.hpp"
#include "platform/Environment.hpp"
#include "records/LocationDelegate.hpp"
#include "rest/ReachabilityCheck.hpp"
#include "tracking/BaseCLManager.hpp"
#include "tracking/ModeTrackers.hpp"
#include "tracking/OrvaneCustomTracking.hpp"
#include "tracking/OrvaneRequestLocation.hpp"
#include "tracking/OrvaneSettings.hpp"
#include "tracking/PermissionCheck.hpp"
#include "tracking/TrackingFlag.hpp"
#include "tracking/TrackingState.hpp"

namespace tarvolin {

namespace {

using coordinator::flagText;
using coordinator::log;
using coordinator::print;
using coordinator::refuse;

constexpr std::int64_t kLeastAccuracy = 10;
// A start made before the account shadow said whether tracking is allowed.
constexpr char kStartKept[] = "Tracking starts once the account's settings have arrived";

std::int64_t accuracyTarget(std::int64_t accuracy) {
  return accuracy < kLeastAccuracy ? kLeastAccuracy : accuracy;
}

// Every mode other than the first three is custom; it is saved as custom too, so that the stop
// and the restarts, which read the saved mode, reach the tracker that runs.
TarvolinTrackingMode served(TarvolinTrackingMode mode) {
  switch (mode) {
    case TarvolinTrackingMode::passive:
    case TarvolinTrackingMode::active:
    case TarvolinTrackingMode::reactive:
      return mode;
    default:
      return TarvolinTrackingMode::custom;
  }
}

std::string rawText(TarvolinTrackingMode mode) {
  return std::to_string(static_cast<int>(mode));
}

// Saves the mode, then starts its tracker. Custom mode keeps the options given, for the restarts,
// before it runs with them; without options it runs with the ones kept last, as a restart does.
void startModeTracker(TarvolinTrackingMode mode, const OrvaneManager::CustomOptions& options) {
  SaveUtilis::saveTrackingOptions(mode);
  if (mode != TarvolinTrackingMode::custom) return trackerOf(mode).startTracking();
  OrvaneCustomTracking& custom = OrvaneCustomTracking::sharedInstance();
  if (!options) return custom.startTracking(OrvaneCustomTracking::getCustomOptions());
  OrvaneCustomTracking::saveCustomOptions(options);
  custom.startTracking(options);
}

void setAccuracyFilter(bool on) {
  if (TokenManager::getUserId().empty()) return print(OrvaneStatus::ERROR_USER_CREATE);
  if (TokenManager::getSDKToken().empty()) return print(OrvaneStatus::ERROR_NOT_FOUND);
  SharedUtil::setDefaultBoolean(on, kAccuracyFilter);
}

// Every field flag cleared, the selection (publish-and-save or publish-only) stored, the
// publisher on, then the fields and meta-data of the options.
void choosePublishing(OrvaneManager& manager, bool save,
                      const std::optional<TarvolinPublish>& options) {
  LocationPublishParameter& parameters = LocationPublishParameter::sharedInstance();
  parameters.resetPublish();
  SharedUtil::setDefaultBoolean(save, kLocationPublishSave);
  SharedUtil::setDefaultBoolean(!save, kLocationPublishOnly);
  manager.locationPublisher(true);
  if (save) {
    parameters.publishSave(options);
  } else {
    parameters.publishOnly(options);
  }
}

bool locationServicesEnabled() {
  const auto service = platform::Environment::current().locationService();
  return service && service->locationServicesEnabled();
}

}  // namespace

void OrvaneManager::startTracking(TarvolinTrackingMode methods, CustomOptions option) {
  // The kept start this call carries out, if it is one; a start made from a handler called
  // below is the host's own.
  const std::uint64_t carried = std::exchange(carryingStart_, 0);
  if (TokenManager::getUserId().empty()) {
    return refuse(ErrorCode::KX402, OrvaneStatus::ERROR_USER_CREATE);
  }
  // Only services switched off refuse: an authorisation not decided yet is asked for by the
  // tracker when it starts.
  if (!PermissionCheck::isLocationPermissionGranted() && !locationServicesEnabled()) {
    return refuse(ErrorCode::KX408, OrvaneStatus::ERROR_LOCATION_PERMISSION);
  }
  if (!SharedUtil::getDefaultBoolean(kOfflineTracking) &&
      !ReachabilityCheck::isConnectedToNetwork()) {
    return refuse(ErrorCode::KX402, OrvaneStatus::OFFLINE_TRACKING_SETTINGS_ERROR);
  }
  // Right after a user is made the account's shadow is still on its way: the start waits for it.
  if (keepForShadow(kLocationTrackingState,
                    [&](KeptRequests& kept) { kept.start.emplace(methods, option); })) {
    return print(kStartKept);
  }
  if (!TokenManager::getLocationTrackingState()) {
    return refuse(ErrorCode::KX402, OrvaneStatus::ERROR_LOCATION_TRACKING_STATE);
  }
  const TarvolinTrackingMode mode = served(methods);
  // The host's words on tracking take effect one after the other: a kept start stands back once
  // the host stopped or started since it was taken, and the host's next word waits until the
  // start below has taken effect.
  std::lock_guard word(keptMutex_);
  if (carried != 0 && carried != carriedStart_) return;
  kept_.start.reset();  // this start is the latest word
  carriedStart_ = 0;
  print(OrvaneStatus::SUCCESS_TRACKING_START);
  SharedUtil::setDefaultBoolean(true, kIsLocationTracking);
  SharedUtil::removeKey(kLocationTrackingStoppedOffline);
  log("Started Tracking with " + rawText(mode));
  startModeTracker(mode, option);
}

void OrvaneManager::stopTracking() {
  print(OrvaneStatus::SUCCESS_TRACKING_STOP);
  // No tracker started before this stop turns the flag on again.
  TrackingFlag::stop();
  SharedUtil::removeKey(kLocationTrackingStoppedOffline);
  MQTTManager::hostStoppedTracking();
  log("Tracking Stopped");
  // The mode running now, not the one saved when the stop runs: a start of another mode made
  // meanwhile keeps its tracker.
  const TarvolinTrackingMode mode = SaveUtilis::getTrackingOptions();
  auto mainQueue = platform::Environment::current().mainQueue();
  // On the main queue a start made right after this call takes effect before the stop runs;
  // the generation taken now lets the stop see it. From another thread such a start is posted
  // behind the stop, and the tracker's own stop sees it.
  std::optional<std::uint64_t> generation;
  if (mainQueue->isCurrent()) {
    const auto tracker = existingTrackerOf(mode);
    generation = tracker ? tracker->startGeneration() : 0;
  }
  mainQueue->async([mode, generation] {
    // A tracker is not made only to be stopped: a new one reports the authorisation it finds,
    // and a grant would turn the tracking flag back on.
    const auto tracker = existingTrackerOf(mode);
    if (!tracker || (generation && tracker->startGeneration() != *generation)) return;
    tracker->stopTracking();
  });
}

void OrvaneManager::requestLocation() {
  OrvaneRequestLocation::shareInstance().requestLocation();
}

bool OrvaneManager::isLocationEnabled() {
  return PermissionCheck::isLocationPermissionGranted();
}

bool OrvaneManager::isLocationTracking() {
  return LocationUtils::isLocationTracking();
}

void OrvaneManager::getCurrentLocation(std::int64_t accuracy, LocationHandler handler) {
  if (!isLocationEnabled()) {
    if (handler) {
      handler(nullptr, makeError(ErrorCode::KX408, OrvaneStatus::ERROR_LOCATION_PERMISSION));
    }
    return;
  }
  if (TokenManager::getSDKToken().empty()) {
    if (handler) handler(nullptr, makeError(ErrorCode::KX402, OrvaneStatus::ERROR_INITIALIZE));
    return;
  }
  const std::int64_t target = accuracyTarget(accuracy);
  log("Get Current location");
  BaseCLManager::sharedInstance().getCurrentLocation(
      target,
      [handler = std::move(handler)](LocationPtr location, std::optional<TarvolinError> error) {
        if (location && !error) {
          LocationDelegate::sharedInstance().getCurrentLocation();
          if (handler) handler(std::move(location), std::nullopt);
          return;
        }
        if (handler) handler(nullptr, std::move(error));
      });
}

void OrvaneManager::updateCurrentLocation(std::int64_t accuracy) {
  if (!ReachabilityCheck::isConnectedToNetwork()) return print(OrvaneStatus::ERROR_NETWORK);
  if (!isLocationEnabled()) return print(OrvaneStatus::ERROR_LOCATION_PERMISSION);
  if (TokenManager::getUserId().empty()) return print(OrvaneStatus::ERROR_USER_CREATE);
  const std::int64_t target = accuracyTarget(accuracy);
  log("Update Current location");
  BaseCLManager::sharedInstance().updateCurrentLocation(target);
}

void OrvaneManager::setTrackingInAppState(TarvolinTrackingState state) {
  TrackingState::saveTrackingState(state);
}

void OrvaneManager::offlineLocationTracking(bool enabled) {
  if (TokenManager::getUserId().empty()) return print(OrvaneStatus::ERROR_USER_CREATE);
  OrvaneSettings::sharedInstance().saveofflineTrackingOption(enabled);
}

void OrvaneManager::locationPublisher(bool enabled) {
  log("Location publisher : " + flagText(enabled));
  SharedUtil::setDefaultBoolean(enabled, KLocationPublisher);
}

void OrvaneManager::startSelfTracking(TarvolinTrackingMode mode, CustomOptions options) {
  forgetKeptStart();  // this start is the host's latest word
  SharedUtil::removeKey(kLocationTrackingStoppedOffline);
  SharedUtil::setDefaultBoolean(true, kLocationListenerSubscribe);
  SharedUtil::setDefaultBoolean(false, KLocationPublisher);
  MQTTManager& link = MQTTManager::sharedInstance();
  if (link.connected) link.disconnect();
  const TarvolinTrackingMode runs = served(mode);
  print(OrvaneStatus::SUCCESS_TRACKING_START);
  log("start Self Tracking with " + rawText(runs));
  startModeTracker(runs, options);
}

void OrvaneManager::stopSelfTracking() {
  forgetKeptStart();
  log("Stopped SelfTracking");
  stopTracking();
}

void OrvaneManager::enableAccuracyFilter() {
  setAccuracyFilter(true);
}

void OrvaneManager::disableAccuracyFilter() {
  setAccuracyFilter(false);
}

void OrvaneManager::publishSave(const std::optional<TarvolinPublish>& options) {
  choosePublishing(*this, true, options);
}

void OrvaneManager::publishOnly(const std::optional<TarvolinPublish>& options) {
  choosePublishing(*this, false, options);
}

void OrvaneManager::stopPublishing() {
  locationPublisher(false);
}

}  // namespace tarvolin
