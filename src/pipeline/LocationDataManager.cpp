#include "pipeline/LocationDataManager.hpp"

#include "coordinator/OrvaneManager.hpp"
#include "foundation/LoggerManager.hpp"
#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "foundation/ValueHelpers.hpp"
#include "messaging/MQTTManager.hpp"
#include "pipeline/AcknowledgementDeadline.hpp"
#include "pipeline/AppUtilisIds.hpp"
#include "pipeline/DeliveryReport.hpp"
#include "pipeline/HTTPDataStorageManager.hpp"
#include "pipeline/LocationUtilsRest.hpp"
#include "pipeline/MQTTDataStorageManager.hpp"
#include "pipeline/MqttLocationUtils.hpp"
#include "pipeline/OrvaneLocationCount.hpp"
#include "platform/Environment.hpp"
#include "records/LocationDelegate.hpp"
#include "rest/ReachabilityCheck.hpp"
#include "tracking/TrackingState.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin {

LocationDataManager& LocationDataManager::sharedInstance() {
  return ReplaceableInstance<LocationDataManager>::process().get();
}

void LocationDataManager::setSharedForTesting(std::shared_ptr<LocationDataManager> replacement) {
  ReplaceableInstance<LocationDataManager>::process().replace(std::move(replacement));
}

void LocationDataManager::sendDataServer(const LocationPtr& location, const std::string& activity,
                                         bool isManual, int speed,
                                         const std::optional<std::string>& locationId,
                                         const std::optional<std::string>& recordedAt) {
  if (!location) return;
  TripStorageManager::shared().updateAllActiveTrips(location, activity);

  if (!TokenManager::getLocationPublisher()) {
    LocationDelegate::sharedInstance().updateLocation(location, activity);
    OrvaneLocationCount::sharedInstance().updateLocationCount();
    return;
  }
  if (!TrackingState::checkAppTrackingState()) {
    OrvaneManager::sharedInstance().stopTracking();
    return;
  }
  LocationDelegate::sharedInstance().updateLocation(location, activity);
  if (LoggerManager::isLoggingEnabled()) {
    LoggerManager::sharedInstance().writeLocationToFile("Location Update " +
                                                        location->description());
  }

  if (ReachabilityCheck::isConnectedToNetwork()) {
    sendLocationDataMqtt(location, activity, isManual, speed, locationId, recordedAt);
  } else if (SharedUtil::getDefaultBoolean(kOfflineTracking)) {
    MQTTDataStorageManager::shared().saveLocationData(*location, activity, isManual, speed,
                                                      locationId, recordedAt);
  } else {
    // The offline rule's stop: tracking comes back with the network.
    OrvaneManager::sharedInstance().stopTrackingOffline();
  }
}

void LocationDataManager::sendLocationDataMqtt(const LocationPtr& location,
                                               const std::string& activity, bool isManual,
                                               int speed,
                                               const std::optional<std::string>& locationId,
                                               const std::optional<std::string>& recordedAt) {
  if (!location) return;
  auto& link = MQTTManager::sharedInstance();
  const auto queue = [&] {
    MQTTDataStorageManager::shared().saveLocationData(*location, activity, isManual, speed,
                                                      locationId, recordedAt);
  };
  if (!link.connected) {
    queue();
    link.connect();
    return;
  }

  // The id and time the message goes out with, kept for the case that the broker never
  // confirms it: a copy replayed later must be recognisable as the same position.
  const auto sentId = isNilOrEmpty(locationId) ? AppUtilis::getLocationId() : *locationId;
  const auto sentAt = isNilOrEmpty(recordedAt)
                          ? iso8601(platform::Environment::current().clock()->now())
                          : *recordedAt;
  auto acknowledged = AcknowledgementDeadline::handler({
      [sentId] { DeliveryReport::report(DeliveryStep::Acknowledged, sentId); },
      // Held only in the messaging client's memory so far: kept in the queue under the id and
      // time it was sent with.
      [location, activity, isManual, speed, sentId, sentAt] {
        MQTTDataStorageManager::shared().saveLocationData(*location, activity, isManual, speed,
                                                          sentId, sentAt);
      },
      [sentId] {
        MQTTDataStorageManager::shared().deleteLocation(sentId);
        DeliveryReport::report(DeliveryStep::Acknowledged, sentId);
      },
  });
  bool answered = false;
  const bool published = MqttLocationUtils::mqttLocationData(
      *location, activity, isManual, speed, sentId, sentAt,
      [&](bool handedOver) {
        answered = true;
        if (LoggerManager::isLoggingEnabled()) {
          LoggerManager::sharedInstance().writeLocationToFile(
              std::string("location updated status  ") + (handedOver ? "true" : "false"));
        }
        // Never sent, so it is queued as a position of its own, with a new id unless given one.
        if (!handedOver) {
          queue();
          return;
        }
        DeliveryReport::report(DeliveryStep::Published, sentId);
      },
      std::move(acknowledged));
  // Not offered although connected a moment ago: either the account's pub/sub state is off,
  // which drops the position on purpose, or the link dropped in between, which must not. The
  // link's flag cannot tell: it may be up again already.
  if (published && !answered && TokenManager::getPubSubState()) {
    queue();
    link.connect();
  }
}

void LocationDataManager::sendLocationDataHttp(const LocationPtr& location,
                                               const std::string& activity, bool isManual,
                                               int speed) {
  if (!location) return;
  LocationUtils::onlineLocationData(
      *location, activity, speed, [location, activity, isManual, speed](bool accepted) {
        if (!accepted) {
          HTTPDataStorageManager::shared().saveLocationData(*location, activity, isManual, speed);
        }
      });
}

}  // namespace tarvolin
