/*
 * Public entry points of the library, each a thin forward to the shared OrvaneManager. Calls that
 * carry texts, JSON, byte tokens or optional records first pass them to TextArguments. If they are
 * refused, the call stops there, either through the handler or by printing when there is none. The
 * host's delegate is not kept here but in the shared LocationDelegate dispatcher. Every
 * coordinator action needs no instance, and the coordinator runs each request on its own terms.
 */
#include "tarvolin/Tarvolin.hpp"

#include "coordinator/OrvaneManager.hpp"
#include "coordinator/TextArguments.hpp"
#include "records/LocationDelegate.hpp"

namespace tarvolin {

namespace {

// Every entry point reaches the same coordinator through this accessor.
OrvaneManager& manager() {
  return OrvaneManager::sharedInstance();
}

// Each operation that takes texts, JSON values or custom options refuses first those it cannot
// use (TextArguments): through its handler at once, or printed when it has none. The coordinator
// never sees them.
using Texts = TextArguments;

}  // namespace

// The dispatcher keeps the host's delegate: it is the one reference every delegate call uses.
std::shared_ptr<TarvolinDelegate> Tarvolin::delegate() {
  return LocationDelegate::sharedInstance().delegate();
}

void Tarvolin::setDelegate(std::shared_ptr<TarvolinDelegate> delegate) {
  // Replacing the delegate here changes it for every later delegate call, since the dispatcher
  // holds the one reference.
  LocationDelegate::sharedInstance().setDelegate(std::move(delegate));
}

void Tarvolin::initialize(const std::string& publishKey, const std::optional<std::string>& baseUrl,
                          const std::optional<std::string>& identityPath,
                          const std::optional<std::string>& iotEndpoint,
                          const std::optional<std::string>& passphrase, int region) {
  // No handler exists here, so refused texts are only printed and initialization does not run at
  // all. region is passed on without a check.
  if (Texts::refusedAndPrinted(publishKey, baseUrl, identityPath, iotEndpoint, passphrase)) return;
  manager().intialize(publishKey, baseUrl, identityPath, iotEndpoint, passphrase, region);
}

void Tarvolin::createUser(const std::string& description, UserHandler handler) {
  // A refused description is reported through the handler, and createUser is never called.
  if (Texts::refused(handler, description)) return;
  manager().createUser(description, std::move(handler));
}

void Tarvolin::getUser(const std::string& userId, UserHandler handler) {
  if (Texts::refused(handler, userId)) return;
  manager().getUser(userId, std::move(handler));
}

void Tarvolin::setDescription(const std::string& description) {
  if (Texts::refusedAndPrinted(description)) return;
  manager().setDescription(description);
}

void Tarvolin::logoutUser(MessageHandler handler) {
  // Nothing to check: the only argument is the handler.
  manager().logoutUser(std::move(handler));
}

void Tarvolin::setDeviceToken(std::span<const std::uint8_t> deviceToken) {
  // The raw token bytes are checked like texts before the coordinator sees them.
  if (Texts::refusedAndPrinted(deviceToken)) return;
  manager().setDeviceToken(deviceToken);
}

int Tarvolin::locationPermissionStatus() {
  return manager().locationPermissionStatus();
}

void Tarvolin::toggleEvents(bool geofence, bool trip, bool location, bool movingGeofence,
                            UserHandler handler) {
  // Plain flags need no checking and go straight through with the handler.
  manager().toggleEvents(geofence, trip, location, movingGeofence, std::move(handler));
}

void Tarvolin::toggleListener(bool events, bool locations, UserHandler handler) {
  manager().toggleListener(events, locations, std::move(handler));
}

void Tarvolin::getEventsStatus(UserHandler handler) {
  manager().getEventsStatus(std::move(handler));
}

void Tarvolin::getListenerStatus(UserHandler handler) {
  manager().getEventsStatus(std::move(handler));
}

void Tarvolin::notificationOpenedHandler(const nlohmann::json& userInfo) {
  // The notification payload is checked as JSON, and a refused payload is only printed.
  if (Texts::refusedAndPrinted(userInfo)) return;
  manager().notificationOpenedHandler(userInfo);
}

// Trips.

void Tarvolin::startTrip(const std::string& tripId, const std::optional<std::string>& description,
                         MessageHandler handler) {
  // The optional description is checked together with the id; if either is refused, the trip is
  // not started.
  if (Texts::refused(handler, tripId, description)) return;
  manager().startTrip(tripId, description, std::move(handler));
}

void Tarvolin::stopTrip(const std::string& tripId, MessageHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  manager().stopTrip(tripId, std::move(handler));
}

void Tarvolin::pauseTrip(const std::string& tripId, MessageHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  manager().pauseTrip(tripId, std::move(handler));
}

void Tarvolin::resumeTrip(const std::string& tripId, MessageHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  manager().resumeTrip(tripId, std::move(handler));
}

void Tarvolin::forceEndTrip(const std::string& tripId, MessageHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  manager().forceEndTrip(tripId, std::move(handler));
}

// The offline flag is forwarded unchecked; results arrive through the handler.
void Tarvolin::activeTrips(bool offline, TripsHandler handler) {
  manager().activeTrips(offline, std::move(handler));
}

void Tarvolin::deleteTrip(const std::string& tripId, MessageHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  manager().deleteTrip(tripId, std::move(handler));
}

void Tarvolin::syncTrip(const std::string& tripId, MessageHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  manager().syncTrip(tripId, std::move(handler));
}

void Tarvolin::createTrip(bool offline, const std::optional<TripCoordinate>& coordinate,
                          CreateTripHandler handler) {
  if (Texts::refused(handler, coordinate)) return;
  // The coordinator takes the coordinate first.
  manager().createTrip(coordinate, offline, std::move(handler));
}

void Tarvolin::getTripDetails(const std::string& tripId, GetTripHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  // Details for one trip are fetched through the coordinator's getTrips with this trip's id.
  manager().getTrips(tripId, std::move(handler));
}

void Tarvolin::getTripSummary(const std::string& tripId, TripSummaryHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  manager().tripSummary(tripId, std::move(handler));
}

void Tarvolin::getTripStatus(const std::string& tripId, TripListenerHandler handler) {
  if (Texts::refused(handler, tripId)) return;
  manager().tripListener(tripId, std::move(handler));
}

void Tarvolin::setLoggerEnabled(bool logger) {
  manager().setLoggerEnabled(logger);
}

// ---- Tracking control and tracking settings ----

void Tarvolin::startTracking(TarvolinTrackingMode mode,
                             std::shared_ptr<TarvolinTrackingCustomMethods> options) {
  // Mode and options are passed on as given, with no check in this function.
  manager().startTracking(mode, std::move(options));
}

void Tarvolin::stopTracking() {
  // The host's own stop also ends a start still waiting for the account's shadow.
  manager().forgetKeptStart();
  // Both steps always run, the kept start being dropped before tracking stops.
  manager().stopTracking();
}

void Tarvolin::startSelfTracking(TarvolinTrackingMode mode,
                                 std::shared_ptr<TarvolinTrackingCustomMethods> options) {
  manager().startSelfTracking(mode, std::move(options));
}

void Tarvolin::stopSelfTracking() {
  manager().stopSelfTracking();
}

void Tarvolin::requestLocation() {
  manager().requestLocation();
}

bool Tarvolin::isLocationEnabled() {
  return manager().isLocationEnabled();
}

bool Tarvolin::isLocationTracking() {
  return manager().isLocationTracking();
}

void Tarvolin::getCurrentLocation(int accuracy, LocationHandler handler) {
  // The accuracy value is forwarded unchecked; the fix arrives through the handler.
  manager().getCurrentLocation(accuracy, std::move(handler));
}

void Tarvolin::updateCurrentLocation(int accuracy) {
  manager().updateCurrentLocation(accuracy);
}

void Tarvolin::setTrackingInAppState(TarvolinTrackingState state) {
  manager().setTrackingInAppState(state);
}

void Tarvolin::offlineLocationTracking(bool enabled) {
  manager().offlineLocationTracking(enabled);
}

void Tarvolin::enableAccuracyEngine() {
  // The accuracy engine is the coordinator's accuracy filter; disableAccuracyEngine below turns
  // the same filter off.
  manager().enableAccuracyFilter();
}

void Tarvolin::disableAccuracyEngine() {
  manager().disableAccuracyFilter();
}

void Tarvolin::publishSave(const std::optional<TarvolinPublish>& options) {
  // Options already parsed, for instance by publishFromJson, are checked again before use, and
  // refused ones are only printed.
  if (Texts::refusedAndPrinted(options)) return;
  manager().publishSave(options);
}

void Tarvolin::publishOnly(const std::optional<TarvolinPublish>& options) {
  if (Texts::refusedAndPrinted(options)) return;
  manager().publishOnly(options);
}

void Tarvolin::stopPublishing() {
  manager().stopPublishing();
}

// ---- Stream subscriptions ----

void Tarvolin::subscribe(TarvolinSubscribe kind, const std::string& userId) {
  if (Texts::refusedAndPrinted(userId)) return;
  // A refused user id stops the subscription, and the refusal is printed because no handler is
  // given.
  manager().subscribe(kind, userId);
}

void Tarvolin::unsubscribe(TarvolinSubscribe kind, const std::string& userId) {
  if (Texts::refusedAndPrinted(userId)) return;
  manager().unsubscribe(kind, userId);
}

void Tarvolin::subscribeTripStatus(const std::string& tripId) {
  if (Texts::refusedAndPrinted(tripId)) return;
  manager().subscribeTripStatus(tripId);
}

// The id is not used: whatever it holds, the pushes end, so no text is refused here.
void Tarvolin::unsubscribeTripStatus(const std::string& tripId) {
  manager().unsubscribeTripStatus(tripId);
}

// ---- end of stream subscriptions ----

}  // namespace tarvolin
