/*
 * Puts the library's process-wide state back to empty between tests. It first resets the cached
 * AWS constants and base URL. Then it calls setSharedForTesting(nullptr) on each shared
 * coordinator, messaging, REST, pipeline, tracking and trip class. Call it before a test that
 * needs services built from the current environment and sandbox.
 */
#include "support/FreshServices.hpp"

#include "coordinator/OrvaneManager.hpp"
#include "messaging/AWSConstant.hpp"
#include "messaging/MQTTManager.hpp"
#include "pipeline/HTTPDataStorageManager.hpp"
#include "pipeline/LocationDataManager.hpp"
#include "pipeline/LocationGpsData.hpp"
#include "pipeline/LocationUpdateStatus.hpp"
#include "pipeline/MQTTDataStorageManager.hpp"
#include "pipeline/MqttOfflineLocationUtils.hpp"
#include "pipeline/OrvaneLocationCount.hpp"
#include "rest/APIClient.hpp"
#include "rest/GetBaseUrl.hpp"
#include "rest/OrvaneClient.hpp"
#include "tracking/BaseCLManager.hpp"
#include "tracking/OrvaneActiveTracking.hpp"
#include "tracking/OrvaneCustomTracking.hpp"
#include "tracking/OrvanePassiveTracking.hpp"
#include "tracking/OrvaneReActiveTracking.hpp"
#include "tracking/OrvaneRequestLocation.hpp"
#include "tracking/OrvaneSettings.hpp"
#include "tracking/TimeBasedLocationManager.hpp"
#include "trips/OrvaneTripManager.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin::testing {

void freshServices() {
  // Cached constants and the base URL are reset before the shared instances are cleared.
  AWSConstant::resetForTesting();
  resetBaseUrlForTesting();
  OrvaneManager::setSharedForTesting(nullptr);
  MQTTManager::setSharedForTesting(nullptr);
  OrvaneClient::setSharedForTesting(nullptr);
  APIClient::setSharedForTesting(nullptr);
  LocationDataManager::setSharedForTesting(nullptr);
  LocationGpsData::setSharedForTesting(nullptr);
  LocationUpdateStatus::setSharedForTesting(nullptr);
  // LocationUpdateStatus gets a second call beyond clearing its shared instance.
  LocationUpdateStatus::restartForTesting();
  OrvaneLocationCount::setSharedForTesting(nullptr);
  MQTTDataStorageManager::setSharedForTesting(nullptr);
  HTTPDataStorageManager::setSharedForTesting(nullptr);
  MqttOfflineLocationUtils::setSharedForTesting(nullptr);
  OrvaneActiveTracking::setSharedForTesting(nullptr);
  OrvaneReActiveTracking::setSharedForTesting(nullptr);
  OrvanePassiveTracking::setSharedForTesting(nullptr);
  OrvaneCustomTracking::setSharedForTesting(nullptr);
  TimeBasedLocationManager::setSharedForTesting(nullptr);
  BaseCLManager::setSharedForTesting(nullptr);
  OrvaneSettings::setSharedForTesting(nullptr);
  OrvaneRequestLocation::setSharedForTesting(nullptr);
  OrvaneTripManager::setSharedForTesting(nullptr);
  // The list is explicit: a shared class not named here keeps its instance across tests.
  TripStorageManager::setSharedForTesting(nullptr);
}

}  // namespace tarvolin::testing
