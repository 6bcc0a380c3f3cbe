#include "tarvolin/Tarvolin.hpp"

#include <mutex>

#include "coordinator/OrvaneManager.hpp"
#include "records/LocationDelegate.hpp"

namespace tarvolin {

namespace {

struct HostDelegate {
  std::mutex mutex;  // one assignment at a time, so the two references always agree
  std::shared_ptr<TarvolinDelegate> delegate;
};

HostDelegate& hostDelegate() {
  static auto* held = new HostDelegate();  // lives as long as the dispatcher
  return *held;
}

OrvaneManager& coordinator() {
  return OrvaneManager::sharedInstance();
}

}  // namespace

std::shared_ptr<TarvolinDelegate> Tarvolin::delegate() {
  HostDelegate& held = hostDelegate();
  std::lock_guard lock(held.mutex);
  return held.delegate;
}

void Tarvolin::setDelegate(std::shared_ptr<TarvolinDelegate> delegate) {
  HostDelegate& held = hostDelegate();
  std::lock_guard lock(held.mutex);
  held.delegate = delegate;
  LocationDelegate::sharedInstance().setDelegate(std::move(delegate));
}

void Tarvolin::initialize(const std::string& publishKey, const std::optional<std::string>& baseUrl,
                          const std::optional<std::string>& identityPath,
                          const std::optional<std::string>& iotEndpoint,
                          const std::optional<std::string>& passphrase, int region) {
  coordinator().intialize(publishKey, baseUrl, identityPath, iotEndpoint, passphrase, region);
}

void Tarvolin::createUser(const std::string& description, UserHandler handler) {
  coordinator().createUser(description, std::move(handler));
}

void Tarvolin::getUser(const std::string& userId, UserHandler handler) {
  coordinator().getUser(userId, std::move(handler));
}

void Tarvolin::setDescription(const std::string& description) {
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
  coordinator().notificationOpenedHandler(userInfo);
}

void Tarvolin::setLoggerEnabled(bool logger) {
  coordinator().setLoggerEnabled(logger);
}

}  // namespace tarvolin
