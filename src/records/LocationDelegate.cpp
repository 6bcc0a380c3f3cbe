/*
 * Relays what the location pipeline produces (positions, events, user locations, trip status,
 * errors) to the host's delegate. The delegate is swapped and read under one mutex, and each relay
 * copies it out first and calls the host without the lock held, so a host that is replaced
 * meanwhile stays alive for that call. Each relay to the host first checks that it implements the
 * callback, and some are gated by stored settings.
 */
#include "records/LocationDelegate.hpp"

#include <nlohmann/json.hpp>

#include "foundation/DeviceInfo.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "foundation/ValueHelpers.hpp"
#include "pipeline/LocationUpdateStatus.hpp"
#include "pipeline/OrvaneLocationCount.hpp"
#include "platform/Environment.hpp"
#include "records/RecordReading.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin {

LocationDelegate& LocationDelegate::sharedInstance() {
  static auto* instance = new LocationDelegate();  // used from any thread until exit
  return *instance;
}

std::shared_ptr<TarvolinDelegate> LocationDelegate::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void LocationDelegate::setDelegate(std::shared_ptr<TarvolinDelegate> delegate) {
  std::shared_ptr<TarvolinDelegate> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(delegate_, std::move(delegate));
  }
  // `previous` is released here, outside the lock: the host's destructor may call back in.
}

void LocationDelegate::updateLocation(const LocationPtr& location, const std::string& activity) {
  if (!location) return;
  // Positions reach the host only while the listener setting is on; an update is counted in
  // LocationUpdateStatus only when no location publisher is set.
  if (SharedUtil::getDefaultBoolean(kLocationListenerSubscribe)) {
    if (!TokenManager::getLocationPublisher()) LocationUpdateStatus::shared().addData();
    if (const auto host = delegate()) {
      host->didUpdateLocation(TarvolinLocation(
          TokenManager::getUserId(), activity, location, DeviceInfo::sharedInstance().timeOffSet(),
          iso8601(platform::Environment::current().clock()->now())));
    }
  }
  // After the host has had the position, so its trip status never runs ahead of it.
  const std::string tripId = TokenManager::getSubcribeTripStatusListener();
  // Runs whether or not the listener setting is on, whenever a trip status listener id is stored.
  if (!tripId.empty()) TripStorageManager::shared().sendTripStatusIfOngoing(tripId);
}

void LocationDelegate::didReceiveEvents(const nlohmann::json& message) {
  const nlohmann::json* events = records::member(message, "events");
  // A member that is not a list of objects is treated as missing; only the first event reaches the
  // host, and an empty list sends nothing.
  if (!records::isListOfObjects(events)) events = nullptr;
  const auto host = delegate();
  if (!host || !host->implementsDidReceiveEvents()) return;
  if (events == nullptr || events->empty()) return;
  host->didReceiveEvents(TarvolinEvents::fromDictionary(events->front()));
}

void LocationDelegate::didReceiveUserLocation(const nlohmann::json& message) {
  if (!message.is_object()) return;
  const auto host = delegate();
  if (!host || !host->implementsDidReceiveUserLocation()) return;
  host->didReceiveUserLocation(TarvolinLocationReceived::fromDictionary(message));
}

void LocationDelegate::didReceiveTripStatus(const TripStatusListener& status) {
  // Trip status is dropped unless the subscription setting holds a non-empty string.
  if (SharedUtil::getDefaultString(kSubscribeTripStatus).empty()) return;
  const auto host = delegate();
  if (!host || !host->implementsDidReceiveTripStatus()) return;
  host->didReceiveTripStatus(status);
}

void LocationDelegate::didFail(const TarvolinError& error) {
  const auto host = delegate();
  if (host && host->implementsOnError()) host->onError(error);
}

void LocationDelegate::getCurrentLocation() {
  // With a location publisher set nothing is counted, the same condition updateLocation uses for
  // its count.
  if (TokenManager::getLocationPublisher()) return;
  LocationUpdateStatus::shared().addData();
  OrvaneLocationCount::sharedInstance().getUpdateLocationCount();
}

}  // namespace tarvolin
