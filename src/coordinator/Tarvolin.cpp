#include "tarvolin/Tarvolin.hpp"

#include "coordinator/OrvaneManager.hpp"
#include "coordinator/TextArguments.hpp"
#include "records/LocationDelegate.hpp"

namespace tarvolin {

namespace {

OrvaneManager& coordinator() {
  return OrvaneManager::sharedInstance();
}

// Each operation that takes texts refuses them first when they are not UTF-8: through its
// handler at once, or printed when it has none. The coordinator never sees them.
using Texts = TextArguments;

}  // namespace

// The dispatcher keeps the host's delegate: it is the one reference every delegate call uses.
std::shared_ptr<TarvolinDelegate> Tarvolin::delegate() {
  return LocationDelegate::sharedInstance().delegate();
}

void Tarvolin::setDelegate(std::shared_ptr<TarvolinDelegate> delegate) {
  LocationDelegate::sharedInstance().setDelegate(std::move(delegate));
}

void Tarvolin::initialize(const std::string& publishKey, const std::optional<std::string>& baseUrl,
                          const std::optional<std::string>& identityPath,
                          const std::optional<std::string>& iotEndpoint,
                          const std::optional<std::string>& passphrase, int region) {
  if (Texts::refusedAndPrinted(publishKey, baseUrl, identityPath, iotEndpoint, passphrase)) return;
  coordinator().intialize(publishKey, baseUrl, identityPath, iotEndpoint, passphrase, region);
}

void Tarvolin::createUser(const std::string& description, UserHandler handler) {
  if (Texts::refused(handler, description)) return;
  coordinator().createUser(description, std::move(handler));
}

void Tarvolin::getUser(const std::string& userId, UserHandler handler) {
  if (Texts::refused(handler, userId)) return;
  coordinator().getUser(userId, std::move(handler));
}

void Tarvolin::setDescription(const std::string& description) {
  if (Texts::refusedAndPrinted(description)) return;
  coordinator().setDescription(description);
}

void Tarvolin::logoutUser(MessageHandler handler) {
  coordinator().logoutUser(std::move(handler));
}

void Tarvolin::setDeviceToken(std::span<const std::uint8_t> deviceToken) {
  coordinator().setDeviceToken(deviceToken);
}

int Tarvolin::locationPermissionStatus() {
  return coordinator().locationPermissionStatus();
}

void Tarvolin::toggleEvents(bool geofence, bool trip, bool location, bool movingGeofence,
                            UserHandler handler) {
  coordinator().toggleEvents(geofence, trip, location, movingGeofence, std::move(handler));
}

void Tarvolin::toggleListener(bool events, bool locations, UserHandler handler) {
  coordinator().toggleListener(events, locations, std::move(handler));
}

void Tarvolin::getEventsStatus(UserHandler handler) {
  coordinator().getEventsStatus(std::move(handler));
}

void Tarvolin::getListenerStatus(UserHandler handler) {
  coordinator().getEventsStatus(std::move(handler));
}

void Tarvolin::notificationOpenedHandler(const nlohmann::json& userInfo) {
  if (Texts::refusedAndPrinted(userInfo)) return;
  coordinator().notificationOpenedHandler(userInfo);
}

// Trips.

void Tarvolin::startTrip(const std::string& tripId, const std::optional<std::string>& description,
                         MessageHandler handler) {
  if (Texts::refused(handler, tripId, description)) return;
  coordinator().startTrip(tripId, description, std::move(handler));
}

void Tarvolin::stopTrip(const std::string& tripId, MessageHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  coordinator().stopTrip(tripId, std::move(handler));
}

void Tarvolin::pauseTrip(const std::string& tripId, MessageHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  coordinator().pauseTrip(tripId, std::move(handler));
}

void Tarvolin::resumeTrip(const std::string& tripId, MessageHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  coordinator().resumeTrip(tripId, std::move(handler));
}

void Tarvolin::forceEndTrip(const std::string& tripId, MessageHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  coordinator().forceEndTrip(tripId, std::move(handler));
}

void Tarvolin::activeTrips(bool offline, TripsHandler handler) {
  coordinator().activeTrips(offline, std::move(handler));
}

void Tarvolin::deleteTrip(const std::string& tripId, MessageHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  coordinator().deleteTrip(tripId, std::move(handler));
}

void Tarvolin::syncTrip(const std::string& tripId, MessageHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  coordinator().syncTrip(tripId, std::move(handler));
}

void Tarvolin::createTrip(bool offline, const std::optional<TripCoordinate>& coordinate,
                          CreateTripHandler handler) {
  if (Texts::refused(handler, coordinate)) return;
  // The coordinator takes the coordinate first.
  coordinator().createTrip(coordinate, offline, std::move(handler));
}

void Tarvolin::getTripDetails(const std::string& tripId, GetTripHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  coordinator().getTrips(tripId, std::move(handler));
}

void Tarvolin::getTripSummary(const std::string& tripId, TripSummaryHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  coordinator().tripSummary(tripId, std::move(handler));
}

void Tarvolin::getTripStatus(const std::string& tripId, TripListenerHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  coordinator().tripListener(tripId, std::move(handler));
}

void Tarvolin::setLoggerEnabled(bool logger) {
  coordinator().setLoggerEnabled(logger);
}

// ---- Tracking control and tracking settings ----

void Tarvolin::startTracking(TarvolinTrackingMode mode,
                             std::shared_ptr<TarvolinTrackingCustomMethods> options) {
  coordinator().startTracking(mode, std::move(options));
}

void Tarvolin::stopTracking() {
  // The host's own stop also ends a start still waiting for the account's shadow.
  coordinator().forgetKeptStart();
  coordinator().stopTracking();
}

void Tarvolin::startSelfTracking(TarvolinTrackingMode mode,
                                 std::shared_ptr<TarvolinTrackingCustomMethods> options) {
  coordinator().startSelfTracking(mode, std::move(options));
}

void Tarvolin::stopSelfTracking() {
  coordinator().stopSelfTracking();
}

void Tarvolin::requestLocation() {
  coordinator().requestLocation();
}

bool Tarvolin::isLocationEnabled() {
  return coordinator().isLocationEnabled();
}

bool Tarvolin::isLocationTracking() {
  return coordinator().isLocationTracking();
}

void Tarvolin::getCurrentLocation(int accuracy, LocationHandler handler) {
  coordinator().getCurrentLocation(accuracy, std::move(handler));
}

void Tarvolin::updateCurrentLocation(int accuracy) {
  coordinator().updateCurrentLocation(accuracy);
}

void Tarvolin::setTrackingInAppState(TarvolinTrackingState state) {
  coordinator().setTrackingInAppState(state);
}

void Tarvolin::offlineLocationTracking(bool enabled) {
  coordinator().offlineLocationTracking(enabled);
}

void Tarvolin::enableAccuracyEngine() {
  coordinator().enableAccuracyFilter();
}

void Tarvolin::disableAccuracyEngine() {
  coordinator().disableAccuracyFilter();
}

void Tarvolin::publishSave(const std::optional<TarvolinPublish>& options) {
  if (Texts::refusedAndPrinted(options)) return;
  coordinator().publishSave(options);
}

void Tarvolin::publishOnly(const std::optional<TarvolinPublish>& options) {
  if (Texts::refusedAndPrinted(options)) return;
  coordinator().publishOnly(options);
}

void Tarvolin::stopPublishing() {
  coordinator().stopPublishing();
}

// ---- Stream subscriptions ----

void Tarvolin::subscribe(TarvolinSubscribe kind, const std::string& userId) {
  if (Texts::refusedAndPrinted(userId)) return;
  coordinator().subscribe(kind, userId);
}

void Tarvolin::unsubscribe(TarvolinSubscribe kind, const std::string& userId) {
  if (Texts::refusedAndPrinted(userId)) return;
  coordinator().unsubscribe(kind, userId);
}

void Tarvolin::subscribeTripStatus(const std::string& tripId) {
  if (Texts::refusedAndPrinted(tripId)) return;
  coordinator().subscribeTripStatus(tripId);
}

void Tarvolin::unsubscribeTripStatus(const std::string& tripId) {
  coordinator().unsubscribeTripStatus(tripId);
}

// ---- end of stream subscriptions ----

}  // namespace tarvolin
