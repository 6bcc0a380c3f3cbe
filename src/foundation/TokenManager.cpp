#include "foundation/TokenManager.hpp"

#include <mutex>

#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "platform/Environment.hpp"
#include "rest/HeaderFields.hpp"

namespace tarvolin {

namespace {

// The in-memory values. Each assignment sets memory under the lock and writes the store after
// it; readers of the library use the store.
struct Memory {
  std::mutex mutex;
  std::optional<std::string> publishKey, sdkToken, userId, accountId, projectId, deviceToken, appId,
      subcribeTripStatusListener;
  std::optional<bool> geofenceEvent, locationEvent, tripEvent, nearbyEvent, locationListener,
      eventListener, locationTrackingState, pubSubState, isUserDelete;
};

// Orders token assignments against moving an old suite copy, so a move never puts an older
// token over a newer one.
std::mutex& tokenMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

/// Stores the token as the secure item; a refusal is reported (never with the token) and the
/// caller keeps whatever copy it has.
bool storeTokenSecurely(const std::string& token) {
  if (SharedUtil::setSecureString(token, kSDKToken)) return true;
  platform::Environment::current().console()->printLine(
      "The SDK token could not be saved in the secure store; the stored token is left as it was");
  return false;
}

/// Removes a token an older version kept in the suite, leaving no copy of it in the file.
void eraseSuiteCopy() {
  if (auto suite = SharedUtil::userDefaultValue()) suite->erase(kSDKToken);
}

Memory& memory() {
  static Memory* m = new Memory();  // never destroyed: used from any thread until exit
  return *m;
}

template <class T>
void remember(std::optional<T> Memory::*field, const std::optional<T>& value) {
  auto& m = memory();
  std::lock_guard lock(m.mutex);
  m.*field = value;
}

template <class T>
std::optional<T> recall(std::optional<T> Memory::*field) {
  auto& m = memory();
  std::lock_guard lock(m.mutex);
  return m.*field;
}

void assignText(std::optional<std::string> Memory::*field, std::optional<std::string> value,
                const char* key) {
  remember(field, value);
  if (value) SharedUtil::setDefaultString(*value, key);
}

void assignFlag(std::optional<bool> Memory::*field, std::optional<bool> value, const char* key) {
  remember(field, value);
  if (value) SharedUtil::setDefaultBoolean(*value, key);
}

// A shadow document without the flag allows what it gates: absent stores true.
void assignShadowFlag(std::optional<bool> Memory::*field, std::optional<bool> value,
                      const char* key) {
  remember(field, value);
  SharedUtil::setDefaultBoolean(value.value_or(true), key);
}

}  // namespace

void TokenManager::setPublishKey(std::optional<std::string> value) {
  assignText(&Memory::publishKey, std::move(value), kPublishKey);
}
std::optional<std::string> TokenManager::publishKey() {
  return recall(&Memory::publishKey);
}

void TokenManager::setSdkToken(std::optional<std::string> value) {
  remember(&Memory::sdkToken, value);
  if (!value) return;
  std::lock_guard lock(tokenMutex());
  // The suite's copy goes only once the secure item holds the new token.
  if (storeTokenSecurely(*value)) eraseSuiteCopy();
}
std::optional<std::string> TokenManager::sdkToken() {
  return recall(&Memory::sdkToken);
}

void TokenManager::setUserId(std::optional<std::string> value) {
  assignText(&Memory::userId, std::move(value), kUserId);
}
std::optional<std::string> TokenManager::userId() {
  return recall(&Memory::userId);
}

void TokenManager::setAccountId(std::optional<std::string> value) {
  assignText(&Memory::accountId, std::move(value), kAccountId);
}
std::optional<std::string> TokenManager::accountId() {
  return recall(&Memory::accountId);
}

void TokenManager::setProjectId(std::optional<std::string> value) {
  assignText(&Memory::projectId, std::move(value), kProjectId);
}
std::optional<std::string> TokenManager::projectId() {
  return recall(&Memory::projectId);
}

void TokenManager::setDeviceToken(std::optional<std::string> value) {
  assignText(&Memory::deviceToken, std::move(value), kDeviceToken);
}
std::optional<std::string> TokenManager::deviceToken() {
  return recall(&Memory::deviceToken);
}

void TokenManager::setAppId(std::optional<std::string> value) {
  assignText(&Memory::appId, std::move(value), kUserAppId);
}
std::optional<std::string> TokenManager::appId() {
  return recall(&Memory::appId);
}

void TokenManager::setGeofenceEvent(std::optional<bool> value) {
  assignFlag(&Memory::geofenceEvent, value, kGeofenceEvents);
}
std::optional<bool> TokenManager::geofenceEvent() {
  return recall(&Memory::geofenceEvent);
}

void TokenManager::setLocationEvent(std::optional<bool> value) {
  assignFlag(&Memory::locationEvent, value, kLocationEvents);
}
std::optional<bool> TokenManager::locationEvent() {
  return recall(&Memory::locationEvent);
}

void TokenManager::setTripEvent(std::optional<bool> value) {
  assignFlag(&Memory::tripEvent, value, kTripEvents);
}
std::optional<bool> TokenManager::tripEvent() {
  return recall(&Memory::tripEvent);
}

void TokenManager::setNearbyEvent(std::optional<bool> value) {
  assignFlag(&Memory::nearbyEvent, value, kNearbyEvents);
}
std::optional<bool> TokenManager::nearbyEvent() {
  return recall(&Memory::nearbyEvent);
}

void TokenManager::setLocationListener(std::optional<bool> value) {
  assignFlag(&Memory::locationListener, value, kLocationListener);
}
std::optional<bool> TokenManager::locationListener() {
  return recall(&Memory::locationListener);
}

void TokenManager::setEventListener(std::optional<bool> value) {
  assignFlag(&Memory::eventListener, value, kEventListener);
}
std::optional<bool> TokenManager::EventListener() {
  return recall(&Memory::eventListener);
}

void TokenManager::setSubcribeTripStatusListener(std::optional<std::string> value) {
  assignText(&Memory::subcribeTripStatusListener, std::move(value), kSubscribeTripStatus);
}
std::optional<std::string> TokenManager::SubcribeTripStatusListener() {
  return recall(&Memory::subcribeTripStatusListener);
}

void TokenManager::setLocationTrackingState(std::optional<bool> value) {
  assignShadowFlag(&Memory::locationTrackingState, value, kLocationTrackingState);
}
std::optional<bool> TokenManager::locationTrackingState() {
  return recall(&Memory::locationTrackingState);
}

void TokenManager::setPubSubState(std::optional<bool> value) {
  assignShadowFlag(&Memory::pubSubState, value, kPubSubState);
}
std::optional<bool> TokenManager::pubSubState() {
  return recall(&Memory::pubSubState);
}

void TokenManager::setIsUserDelete(std::optional<bool> value) {
  assignFlag(&Memory::isUserDelete, value, kOrvaneDeleteUser);
}
std::optional<bool> TokenManager::isUserDelete() {
  return recall(&Memory::isUserDelete);
}

std::string TokenManager::getPublishKey() {
  return SharedUtil::getDefaultString(kPublishKey);
}

std::string TokenManager::getSDKToken() {
  // A token its request header cannot carry would have every request refused for good: it is
  // none, so a new one is fetched and takes its place.
  auto token = SharedUtil::getSecureString(kSDKToken);
  if (HeaderFields::isSendableSdkToken(token)) return token;
  std::lock_guard lock(tokenMutex());
  token = SharedUtil::getSecureString(kSDKToken);
  if (HeaderFields::isSendableSdkToken(token)) return token;
  // An older version kept the token in the suite in clear text: move it into the secure item,
  // and drop the suite copy only once the secure item holds it, so the token is never lost.
  token = SharedUtil::getDefaultString(kSDKToken);
  if (!HeaderFields::isSendableSdkToken(token)) return {};
  if (storeTokenSecurely(token)) eraseSuiteCopy();
  return token;
}

std::string TokenManager::getUserId() {
  return SharedUtil::getDefaultString(kUserId);
}
std::string TokenManager::getAccountId() {
  return SharedUtil::getDefaultString(kAccountId);
}
std::string TokenManager::getProjectId() {
  return SharedUtil::getDefaultString(kProjectId);
}
std::string TokenManager::getDeviceToken() {
  // One stored longer than its header carries (an older version took any length) is none.
  std::string token = SharedUtil::getDefaultString(kDeviceToken);
  if (!HeaderFields::isSendableDeviceToken(token)) return {};
  return token;
}
std::string TokenManager::getAppId() {
  return SharedUtil::getDefaultString(kUserAppId);
}
bool TokenManager::getGeofenceEvents() {
  return SharedUtil::getDefaultBoolean(kGeofenceEvents);
}
bool TokenManager::getLocationEvent() {
  return SharedUtil::getDefaultBoolean(kLocationEvents);
}
bool TokenManager::getTripEvents() {
  return SharedUtil::getDefaultBoolean(kTripEvents);
}
bool TokenManager::getNearEvents() {
  return SharedUtil::getDefaultBoolean(kNearbyEvents);
}
bool TokenManager::getLocationListener() {
  return SharedUtil::getDefaultBoolean(kLocationListener);
}
bool TokenManager::getEventListener() {
  return SharedUtil::getDefaultBoolean(kEventListener);
}
std::string TokenManager::getSubcribeTripStatusListener() {
  return SharedUtil::getDefaultString(kSubscribeTripStatus);
}
bool TokenManager::getLocationPublisher() {
  return SharedUtil::getDefaultBoolean(KLocationPublisher);
}
bool TokenManager::getLocationTrackingState() {
  return SharedUtil::getDefaultBoolean(kLocationTrackingState);
}
bool TokenManager::getPubSubState() {
  return SharedUtil::getDefaultBoolean(kPubSubState);
}
bool TokenManager::getUserDelete() {
  return SharedUtil::getDefaultBoolean(kOrvaneDeleteUser);
}

}  // namespace tarvolin
