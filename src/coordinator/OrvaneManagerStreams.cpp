// The coordinator's stream subscriptions: events, the host's own positions, other users'
// positions and one trip's status.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/CoordinatorOutput.hpp"
#include "coordinator/OrvaneManager.hpp"
#include "foundation/ErrorCode.hpp"
#include "foundation/OrvaneStatus.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "messaging/AppUtilisMessaging.hpp"
#include "messaging/MQTTManager.hpp"
#include "rest/ReachabilityCheck.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin {

namespace {

using coordinator::flagText;
using coordinator::log;
using coordinator::print;

// An id holding '+', '#', '/' or NUL would widen the subscription or move it to another
// topic: such a call is refused instead.
constexpr char kIdNotInTopic[] = "Id can not be used in a topic";
// A subscription made before the account shadow said whether pub/sub is allowed.
constexpr char kSubscriptionKept[] = "Subscription waits for the account's settings";

// A subscription refused: printed, and when the host asked for it, on to its onError.
void refuseStream(ErrorCode code, const std::string& message) {
  if (coordinator::hostAsks) return coordinator::refuse(code, message);
  print(message);
}

// The stream operations one of subscribe and unsubscribe reaches.
struct StreamOperations {
  void (OrvaneManager::*events)();
  void (OrvaneManager::*ownLocation)();
  void (OrvaneManager::*userLocation)(const std::string& userId);
};

// The own id (the stored user's) reaches events and the host's own positions, as the kind says;
// another id that user's positions, or nothing for events alone. Kinds other than location and
// events count as both. Each is called as the manager's overridable operation.
void dispatch(OrvaneManager& manager, TarvolinSubscribe kind, const std::string& userId,
              const StreamOperations& operations) {
  if (userId.empty()) return refuseStream(ErrorCode::KX402, OrvaneStatus::ERROR_NOT_FOUND);
  const bool own = userId == TokenManager::getUserId();
  if (!own) {
    if (kind != TarvolinSubscribe::events) (manager.*operations.userLocation)(userId);
    return;
  }
  if (kind != TarvolinSubscribe::location) (manager.*operations.events)();
  if (kind != TarvolinSubscribe::events) (manager.*operations.ownLocation)();
}

// The followed users' list, changed as one step: calls from two threads each keep their id.
// The link is asked afterwards, outside the lock.
template <class Change>
std::vector<std::string> changeFollowed(Change&& change) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::vector<std::string> ids = AppUtilis::getUserSubscribe();
  change(ids);
  SharedUtil::setDefaultArray(ids, kSaveUserSubscribe);
  return ids;
}

}  // namespace

void OrvaneManager::subscribeEvents() {
  if (!ReachabilityCheck::isConnectedToNetwork()) {
    return refuseStream(ErrorCode::KX500, OrvaneStatus::ERROR_NETWORK);
  }
  if (!TokenManager::getEventListener()) {
    refuseStream(ErrorCode::KX402, OrvaneStatus::ERROR_EVENTS);
    return log("Event Subscribe : " + flagText(false) + "         " + OrvaneStatus::ERROR_EVENTS);
  }
  if (!TokenManager::getPubSubState()) {
    if (coordinator::hostAsks &&
        keepForShadow(kPubSubState, [](KeptRequests& kept) { kept.events = true; })) {
      return print(kSubscriptionKept);
    }
    return refuseStream(ErrorCode::KX402, OrvaneStatus::ERROR_PUB_SUB_STATE);
  }
  if (!AppUtilis::eventSubscribe()) return refuseStream(ErrorCode::KX402, kIdNotInTopic);
  MQTTManager& link = MQTTManager::sharedInstance();
  // While the link is down the stored flag has it subscribed at the next connection.
  if (link.connected) link.subscribeEventListenerTopic();
  print(OrvaneStatus::SUBSCRIBE);
  SharedUtil::setDefaultBoolean(true, kEventListenerSubscribe);
  log("Event Subscribe : " + flagText(true));
}

void OrvaneManager::unsubscribeEvents() {
  if (!ReachabilityCheck::isConnectedToNetwork()) return print(OrvaneStatus::ERROR_NETWORK);
  if (const auto topic = AppUtilis::eventSubscribe()) {
    print(OrvaneStatus::UN_SUBSCRIBE);
    MQTTManager::sharedInstance().unsubscribeTopic(*topic);
  } else {
    // Nothing can have been subscribed under such ids; the stream still goes off.
    print(kIdNotInTopic);
  }
  SharedUtil::setDefaultBoolean(false, kEventListenerSubscribe);
  log("Event Subscribe : " + flagText(false));
}

void OrvaneManager::subscribeLocation() {
  if (!TokenManager::getPubSubState()) {
    if (coordinator::hostAsks &&
        keepForShadow(kPubSubState, [](KeptRequests& kept) { kept.ownLocation = true; })) {
      return print(kSubscriptionKept);
    }
    return refuseStream(ErrorCode::KX402, OrvaneStatus::ERROR_PUB_SUB_STATE);
  }
  if (!TokenManager::getLocationListener()) {
    refuseStream(ErrorCode::KX402, OrvaneStatus::ERROR_EVENTS);
    return log("Location Subscribe : " + flagText(false) + "    " + OrvaneStatus::ERROR_EVENTS);
  }
  print(OrvaneStatus::SUBSCRIBE);
  SharedUtil::setDefaultBoolean(true, kLocationListenerSubscribe);
  log("Location Subscribe : " + flagText(true));
}

void OrvaneManager::unsubscribeLocation() {
  print(OrvaneStatus::UN_SUBSCRIBE);
  SharedUtil::setDefaultBoolean(false, kLocationListenerSubscribe);
  log("Location Subscribe : " + flagText(false));
}

void OrvaneManager::subscribeUserLocation(const std::string& userId) {
  if (!ReachabilityCheck::isConnectedToNetwork()) {
    return refuseStream(ErrorCode::KX500, OrvaneStatus::ERROR_NETWORK);
  }
  if (!TokenManager::getPubSubState()) {
    if (coordinator::hostAsks && keepForShadow(kPubSubState, [&](KeptRequests& kept) {
          if (std::find(kept.users.begin(), kept.users.end(), userId) == kept.users.end()) {
            kept.users.push_back(userId);
          }
        })) {
      return print(kSubscriptionKept);
    }
    return refuseStream(ErrorCode::KX402, OrvaneStatus::ERROR_PUB_SUB_STATE);
  }
  // Refused before it is listed: every connection subscribes the whole list again.
  if (!AppUtilis::userlocation(userId)) return refuseStream(ErrorCode::KX402, kIdNotInTopic);
  const auto followed = changeFollowed([&](std::vector<std::string>& ids) {
    if (std::find(ids.begin(), ids.end(), userId) == ids.end()) ids.push_back(userId);
  });
  MQTTManager::sharedInstance().subscribeUserLocation(followed);
  SharedUtil::setDefaultBoolean(true, kLocationUserSubscribe);
  log("User Location Subscribe : " + flagText(true) + "    " + userId);
}

void OrvaneManager::unsubscribeUserLocation(const std::string& userId) {
  if (!ReachabilityCheck::isConnectedToNetwork()) return print(OrvaneStatus::ERROR_NETWORK);
  if (!TokenManager::getPubSubState()) return print(OrvaneStatus::ERROR_PUB_SUB_STATE);
  const auto followed = changeFollowed([&](std::vector<std::string>& ids) {
    if (const auto at = std::find(ids.begin(), ids.end(), userId); at != ids.end()) ids.erase(at);
  });
  if (const auto topic = AppUtilis::userlocation(userId)) {
    MQTTManager::sharedInstance().unsubscribeTopic(*topic);
  } else {
    print(kIdNotInTopic);
  }
  if (followed.empty()) {
    SharedUtil::setDefaultBoolean(false, kLocationUserSubscribe);
    log("User Location Subscribe : " + flagText(false));
  }
}

void OrvaneManager::subscribeTripStatus(const std::string& tripId) {
  if (!TripStorageManager::shared().checkIfTripStarted(tripId)) {
    return print(OrvaneStatus::ERROR_TRIP_ID);
  }
  if (!TokenManager::getSubcribeTripStatusListener().empty()) {
    return print(OrvaneStatus::ERROR_TRIP_SUBSCRIBE);
  }
  print(OrvaneStatus::SUBSCRIBE);
  TokenManager::setSubcribeTripStatusListener(tripId);
}

void OrvaneManager::unsubscribeTripStatus(const std::string& /*tripId*/) {
  print(OrvaneStatus::UN_SUBSCRIBE);
  TokenManager::setSubcribeTripStatusListener(std::string());
}

void OrvaneManager::subscribe(TarvolinSubscribe kind, const std::string& userId) {
  coordinator::HostAsks asks;
  dispatch(*this, kind, userId,
           {&OrvaneManager::subscribeEvents, &OrvaneManager::subscribeLocation,
            &OrvaneManager::subscribeUserLocation});
}

void OrvaneManager::unsubscribe(TarvolinSubscribe kind, const std::string& userId) {
  forgetKeptSubscriptions(kind, userId);
  dispatch(*this, kind, userId,
           {&OrvaneManager::unsubscribeEvents, &OrvaneManager::unsubscribeLocation,
            &OrvaneManager::unsubscribeUserLocation});
}

void OrvaneManager::forgetKeptSubscriptions(TarvolinSubscribe kind, const std::string& userId) {
  if (userId.empty()) return;
  const bool own = userId == TokenManager::getUserId();
  std::lock_guard lock(keptMutex_);
  for (KeptRequests* requests : {&kept_, &carried_}) {
    if (own) {
      if (kind != TarvolinSubscribe::location) requests->events = false;
      if (kind != TarvolinSubscribe::events) requests->ownLocation = false;
    } else if (kind != TarvolinSubscribe::events) {
      std::erase(requests->users, userId);
    }
  }
}

}  // namespace tarvolin
