/*
 * Holds three kinds of pending position requests and answers them from the location manager's
 * callbacks. Each request method moves to the main queue, starts updates, then stores its handler.
 * didUpdateLocations answers one kind of request from the newest fix, and didFailWithError refuses
 * queued ones. Both end by queueing stopTracking, which turns updates off only when pending()
 * finds nothing left. lcoationAccuracy_ is shared: update requests copy it as their target when
 * stored, and trip-start requests are compared against it when a fix arrives.
 */
#include "tracking/BaseCLManager.hpp"

#include <cmath>
#include <iterator>
#include <utility>

#include "foundation/ErrorCode.hpp"
#include "foundation/LoggerManager.hpp"
#include "foundation/OrvaneStatus.hpp"
#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/LocationDataManager.hpp"
#include "platform/Environment.hpp"
#include "tracking/LocationManagerSetup.hpp"
#include "tracking/LocationUtilsFilter.hpp"
#include "tracking/MainQueueWork.hpp"

namespace tarvolin {

namespace {

// The target restored by stopTracking once no request is left.
constexpr std::int64_t kDefaultTarget = 100;

// Moves the value out and empties the slot, so the slot reads as free before the handler is
// called.
template <class T>
T take(std::optional<T>& slot) {
  T value = std::move(*slot);
  slot.reset();
  return value;
}

}  // namespace

BaseCLManager& BaseCLManager::sharedInstance() {
  // Returns the current process-wide instance, or the one installed by setSharedForTesting.
  return ReplaceableInstance<BaseCLManager>::process().get();
}

void BaseCLManager::setSharedForTesting(std::shared_ptr<BaseCLManager> instance) {
  ReplaceableInstance<BaseCLManager>::process().replace(std::move(instance));
}

BaseCLManager::BaseCLManager() {
  setDelegate();
}

BaseCLManager::~BaseCLManager() = default;

void BaseCLManager::onMain(std::function<void()> work) {
  onMainQueue(lifetime(), std::move(work));
}

void BaseCLManager::setDelegate() {
  setUpLocationManager(manager_, *this);
}

void BaseCLManager::startUpdates() {
  // Runs on every request, because stopTracking and a denial can leave the manager without a
  // delegate.
  setDelegate();
  if (manager_) manager_->startUpdatingLocation();
}

// True while any slot or the trip queue still holds a handler; stopTracking and the update path
// both check this.
bool BaseCLManager::pending() const {
  return getCurrentLocationHandler_ || updateCurrentLocationHandler_ ||
         !startTripCompletionHandlers_.empty();
}

void BaseCLManager::getCurrentLocation(std::int64_t accuracy, FixHandler handler) {
  onMain([this, accuracy, handler = std::move(handler)]() mutable {
    // A current-location request also sets the shared target, so update and trip-start requests
    // that follow use it.
    lcoationAccuracy_ = accuracy;
    startUpdates();
    getCurrentLocationHandler_ = Request{std::move(handler), accuracy};
  });
}

void BaseCLManager::updateCurrentLocationHandler(FixHandler handler) {
  onMain([this, handler = std::move(handler)]() mutable {
    startUpdates();
    updateCurrentLocationHandler_ = Request{std::move(handler), lcoationAccuracy_};
  });
}

void BaseCLManager::startTrip(FixHandler handler) {
  onMain([this, handler = std::move(handler)]() mutable {
    // Stored before updates start, so the 3-second rule counts from this request; a later trip
    // request overwrites it, and the rule then counts from the newest one.
    SharedUtil::setDefaultDate(platform::Environment::current().clock()->now(),
                               kCurrentLocationTimer);
    startUpdates();
    startTripCompletionHandlers_.push_back(std::move(handler));
  });
}

void BaseCLManager::updateCurrentLocation(std::int64_t accuracy) {
  onMain([this, accuracy] {
    lcoationAccuracy_ = accuracy;
    // The stored update's target is the accuracy just set; on success the fix is uploaded as
    // stationary and manual.
    updateCurrentLocationHandler([](LocationPtr location, std::optional<TarvolinError> error) {
      if (location && !error) sendDataToServer(location, kStationary, true);
    });
  });
}

void BaseCLManager::updateCurrentLocationImproveAccuracy(std::int64_t accuracy) {
  onMain([this, accuracy] {
    // The pending update is withdrawn unanswered; the new one takes its slot and keeps the
    // updates running.
    updateCurrentLocationHandler_.reset();
    lcoationAccuracy_ = accuracy;
    updateCurrentLocationHandler([](LocationPtr location, std::optional<TarvolinError> error) {
      if (location && !error) sendDataToServer(location, kMoving, false);
    });
  });
}

void BaseCLManager::sendDataToServer(const LocationPtr& location, const std::string& activity,
                                     bool isManual) {
  // The activity is remembered as the current motion before the upload.
  SharedUtil::setDefaultString(activity, kCurrentMotion);
  LocationDataManager::sharedInstance().sendDataServer(location, activity, isManual, 0);
}

void BaseCLManager::stopTracking() {
  // Always later, never inline: the handler that was just called may still ask for more.
  laterOnMainQueue(lifetime(), [this] {
    // A request made after the stop was queued keeps the updates running.
    if (pending()) return;
    lcoationAccuracy_ = kDefaultTarget;
    if (manager_) {
      manager_->stopUpdatingLocation();
      // Dropping the delegate lets the next request's startUpdates attach it again.
      manager_->setDelegate(nullptr);
    }
  });
}

void BaseCLManager::didUpdateLocations(platform::LocationManager& /*manager*/,
                                       const std::vector<LocationPtr>& locations) {
  // Only the newest fix of the batch is judged; the older ones are ignored.
  const LocationPtr fix = LocationUtils::newestLocation(locations);
  if (!fix) return;
  const double accuracy = fix->horizontalAccuracy();
  LoggerManager::sharedInstance().writeLocationToFile("Base location update:" +
                                                      decimalText(accuracy));
  // An invalid fix answers nothing, whatever the wait.
  if (!std::isfinite(accuracy) || accuracy < 0.0) return;
  // Accuracy is cut to whole metres: 65.9 m becomes 65, which meets a target of 65.
  const double metres = std::trunc(accuracy);
  const auto meets = [metres](std::int64_t target) {
    return metres <= static_cast<double>(target);
  };

  std::vector<FixHandler> answered;
  bool update = false;
  // The order sets priority: a fix meeting both the current-location target and a trip answers
  // only the current-location request, and the trips wait for the next fix.
  if (getCurrentLocationHandler_ && meets(getCurrentLocationHandler_->target)) {
    answered.push_back(take(getCurrentLocationHandler_).handler);
  } else if (!startTripCompletionHandlers_.empty() &&
             (meets(lcoationAccuracy_) || LocationUtils::getCurrentLcoation30After())) {
    // Every queued trip handler receives the same fix.
    answered.assign(std::make_move_iterator(startTripCompletionHandlers_.begin()),
                    std::make_move_iterator(startTripCompletionHandlers_.end()));
    startTripCompletionHandlers_.clear();
  } else if (updateCurrentLocationHandler_ && meets(updateCurrentLocationHandler_->target)) {
    answered.push_back(take(updateCurrentLocationHandler_).handler);
    update = true;
  } else {
    return;  // the updates go on
  }

  // A trip request still waiting keeps its start time for the 3-second rule.
  if (startTripCompletionHandlers_.empty()) SharedUtil::removeKey(kCurrentLocationTimer);
  // After answering an update with nothing else pending, the delegate is removed at once, so no
  // further callbacks arrive before the queued stop runs.
  if (update && !pending() && manager_) manager_->setDelegate(nullptr);
  // Handlers run after every slot is updated, so a handler that makes a new request finds its slot
  // free and keeps the updates going.
  for (auto& handler : answered) {
    if (handler) handler(fix, std::nullopt);
  }
  stopTracking();
}

void BaseCLManager::didFailWithError(platform::LocationManager& manager,
                                     const platform::LocationError& error) {
  LoggerManager::sharedInstance().writeLocationToFile("Base location failed:" + error.description);
  // Every queued trip request is refused, whatever the error.
  std::vector<FixHandler> refused(std::make_move_iterator(startTripCompletionHandlers_.begin()),
                                  std::make_move_iterator(startTripCompletionHandlers_.end()));
  startTripCompletionHandlers_.clear();
  const bool hadTrips = !refused.empty();
  // A stop is needed only when some request was actually ended.
  bool ended = hadTrips;

  if (error.code == platform::kLocationErrorDenied) {
    // No fix will come: the current location is told so, an update has nobody to tell.
    if (getCurrentLocationHandler_) refused.push_back(take(getCurrentLocationHandler_).handler);
    // Any pending update counts as ended here, even though its handler is never called.
    ended = ended || !refused.empty() || updateCurrentLocationHandler_.has_value();
    updateCurrentLocationHandler_.reset();
    manager.stopMonitoringSignificantLocationChanges();
    manager.stopMonitoringVisits();
    manager.stopUpdatingLocation();
  } else if (hadTrips && !pending()) {
    manager.stopUpdatingLocation();
  }

  for (auto& handler : refused) {
    if (handler) {
      // Each refused handler gets no position and the KX408 permission error.
      handler(nullptr, makeError(ErrorCode::KX408, OrvaneStatus::ERROR_LOCATION_PERMISSION));
    }
  }
  // A failure that ended nothing leaves the requests waiting and the updates running.
  if (ended) stopTracking();
}

}  // namespace tarvolin
