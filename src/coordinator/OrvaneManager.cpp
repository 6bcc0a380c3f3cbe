#include "coordinator/OrvaneManager.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "coordinator/CoordinatorOutput.hpp"
#include "foundation/ErrorCode.hpp"
#include "foundation/LoggerManager.hpp"
#include "foundation/OrvaneStatus.hpp"
#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SaveUtilis.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "foundation/ValueHelpers.hpp"
#include "messaging/MQTTManager.hpp"
#include "pipeline/CoreDataStack.hpp"
#include "pipeline/HTTPDataStorageManager.hpp"
#include "pipeline/HttpOfflineLocationUtils.hpp"
#include "pipeline/LocationGpsData.hpp"
#include "pipeline/OrvaneLocationCount.hpp"
#include "platform/Environment.hpp"
#include "records/LocationDelegate.hpp"
#include "rest/NotificationResponse.hpp"
#include "rest/ReachabilityCheck.hpp"
#include "tracking/ModeTrackers.hpp"
#include "tracking/PermissionCheck.hpp"
#include "tracking/TrackingState.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin {

namespace {

using Refuse = std::function<void(const TarvolinError& error)>;

using coordinator::flagText;
using coordinator::log;
using coordinator::print;

std::string withScheme(const std::string& url) {
  if (url.starts_with("https://") || url.starts_with("http://")) return url;
  return "https://" + url;
}

bool given(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// True while the token-refresh rule re-runs an operation on this thread: the re-run may not
// start a second exchange, so an exchange that succeeds without leaving a token cannot loop.
thread_local bool reRunning = false;

// The steps of the token-refresh rule around one operation.
struct RefreshSteps {
  // The operation's own check; a refusal or nothing.
  std::function<std::optional<TarvolinError>()> ownCheck;
  // The REST call, with the request data built now.
  std::function<void()> call;
  // The same operation again, from its first step.
  std::function<void()> reRun;
  Refuse refuse;
};

void withSdkToken(const RefreshSteps& steps) {
  // Taken at once: an operation the host starts from a handler called below is a call of its own.
  const bool isReRun = std::exchange(reRunning, false);
  if (!ReachabilityCheck::isConnectedToNetwork()) {
    return steps.refuse(makeError(ErrorCode::KX500, OrvaneStatus::ERROR_NETWORK));
  }
  if (steps.ownCheck) {
    if (auto refusal = steps.ownCheck()) return steps.refuse(*refusal);
  }
  if (!TokenManager::getSDKToken().empty()) return steps.call();
  const std::string publishKey = TokenManager::getPublishKey();
  if (publishKey.empty()) {
    return steps.refuse(makeError(ErrorCode::KX402, OrvaneStatus::ERROR_NOT_FOUND));
  }
  const TarvolinError keyRefused = makeError(ErrorCode::KX402, OrvaneStatus::ERROR_PUBLISHABLE_KEY);
  if (isReRun) return steps.refuse(keyRefused);
  OrvaneClient::sharedInstance().oAuthTokenGeneration(
      publishKey, [reRun = steps.reRun, refuse = steps.refuse, keyRefused](bool stored) {
        if (!stored) return refuse(keyRefused);
        reRunning = true;
        reRun();
        reRunning = false;
      });
}

template <class Handler>
Refuse refuseTo(Handler handler) {
  return [handler = std::move(handler)](const TarvolinError& error) {
    if (handler) handler(std::nullopt, error);
  };
}

std::optional<TarvolinError> needsUser() {
  if (!TokenManager::getUserId().empty()) return std::nullopt;
  return makeError(ErrorCode::KX402, OrvaneStatus::ERROR_USER_CREATE);
}

bool isStored(const char* key) {
  const auto suite = SharedUtil::userDefaultValue();
  return suite && suite->value(key).has_value();
}

/// The tracking flag as it stood when tracking stopped for want of a network; absent when no
/// such stop stands.
std::optional<bool> stoppedOffline() {
  const auto suite = SharedUtil::userDefaultValue();
  return suite ? suite->flag(kLocationTrackingStoppedOffline) : std::nullopt;
}

}  // namespace

OrvaneManager& OrvaneManager::sharedInstance() {
  return ReplaceableInstance<OrvaneManager>::process().get();
}

void OrvaneManager::setSharedForTesting(std::shared_ptr<OrvaneManager> replacement) {
  ReplaceableInstance<OrvaneManager>::process().replace(std::move(replacement));
}

// Start-up.

void OrvaneManager::intialize(const std::string& publishKey,
                              const std::optional<std::string>& userBaseUrl,
                              const std::optional<std::string>& identityPath,
                              const std::optional<std::string>& iotEndpoint,
                              const std::optional<std::string>& passphrase, std::int64_t region) {
  // The store's rows are first read as the link connects and at the first position: its check
  // runs meanwhile, off the host's thread and the main queue.
  CoreDataStack::checkStoreFileInBackground();
  registerForNetworkChange();
  registerForInternalAppNotifications();
  if (auto device = platform::Environment::current().device()) {
    device->setBatteryMonitoringEnabled(true);
  }
  if (publishKey.empty()) return print(OrvaneStatus::ERROR_NOT_FOUND);

  if (given(userBaseUrl) && given(identityPath) && region != 0 && given(iotEndpoint) &&
      given(passphrase)) {
    SharedUtil::setDefaultString(withScheme(*userBaseUrl), KUserBaseUrl);
    mqtt(*identityPath, region, *passphrase, *iotEndpoint);
  }
  TokenManager::setPublishKey(publishKey);
  // Nothing runs yet in a new process: tracking an earlier one left on starts again, once.
  if (!launched_.exchange(true)) TrackingState::restartAtLaunch();

  if (TokenManager::getSDKToken().empty()) {
    if (!ReachabilityCheck::isConnectedToNetwork()) {
      LocationDelegate::sharedInstance().didFail(
          makeError(ErrorCode::KX500, OrvaneStatus::ERROR_NETWORK));
      return print(OrvaneStatus::ERROR_NETWORK);
    }
    // The start values go in with the first token, whichever exchange stores it
    // (storeSdkToken). A refused exchange reports itself to onError; nothing is added here.
    oweStartValues();
    OrvaneClient::sharedInstance().oAuthTokenGeneration(publishKey, [this](bool stored) {
      startExchangeEnded();
      if (stored) print(OrvaneStatus::ORVANESDK_INITI_SUCCESS);
    });
    // The vendor id the first user request carries is made while the token is on its way.
    if (auto device = platform::Environment::current().device()) device->identifierForVendor();
    return;
  }
  if (!TokenManager::getUserId().empty()) MQTTManager::sharedInstance().connect();
}

void OrvaneManager::initializeUserDefaults() {
  // A value stored already is the host's choice (or this same start value): it stays, also one
  // the host stores while these go in, since the suite checks and writes each as one step.
  SharedUtil::setDefaultsWhereAbsent({{kLocationListenerSubscribe, platform::Value(false)},
                                      {kOfflineTracking, platform::Value(true)},
                                      {KLocationPublisher, platform::Value(false)}});
}

void OrvaneManager::storeSdkToken(const std::string& token) {
  std::lock_guard lock(startValuesMutex_);
  if (std::exchange(startValuesOwed_, false)) initializeUserDefaults();
  TokenManager::setSdkToken(token);
}

void OrvaneManager::oweStartValues() {
  std::lock_guard lock(startValuesMutex_);
  ++startExchanges_;
  startValuesOwed_ = true;
}

void OrvaneManager::startExchangeEnded() {
  std::lock_guard lock(startValuesMutex_);
  // With no initialisation's exchange in flight, a token stored later (by the token-refresh rule,
  // after they all failed) comes without the start values.
  if (--startExchanges_ == 0) startValuesOwed_ = false;
}

void OrvaneManager::mqtt(const std::string& identityPath, std::int64_t region,
                         const std::string& passphrase, const std::string& iotEndpoint) {
  SharedUtil::setDefaultString(identityPath, kAWSIotidentitypath);
  SharedUtil::setDefaultString(iotEndpoint, kAWSIOTEndPoint);
  SharedUtil::setDefaultInteger(region, kAWSRegionType);
  if (!SharedUtil::setSecureString(passphrase, kAWSPassphrase)) {
    log("The cloud passphrase could not be kept in the secure store");
  }
}

void OrvaneManager::setLoggerEnabled(bool logger) {
  SharedUtil::setDefaultBoolean(logger, kLoggingEnabled);
}

void OrvaneManager::registerForNetworkChange() {
  auto& environment = platform::Environment::current();
  auto center = environment.notificationCenter();
  std::lock_guard registering(registrationMutex_);
  std::shared_ptr<platform::ReachabilityMonitor> monitor =
      environment.reachability()->makeMonitor();
  std::shared_ptr<platform::ReachabilityMonitor> previous;
  {
    std::lock_guard lock(monitorMutex_);
    previous = std::exchange(reachability_, monitor);
  }
  // Only the newest monitor may reach reachabilityChanged.
  if (reachabilityObserver_ != 0) center->removeObserver(std::exchange(reachabilityObserver_, 0));
  if (previous) previous->stopNotifier();
  if (!monitor) return;
  reachabilityObserver_ = center->addObserver(
      platform::kReachabilityChangedNotification, monitor.get(),
      [this](const platform::Notification& note) { reachabilityChanged(note); });
  if (!monitor->startNotifier()) print("could not start reachability notifier");
}

void OrvaneManager::reachabilityChanged(const platform::Notification& note) {
  std::shared_ptr<platform::ReachabilityMonitor> monitor;
  {
    std::lock_guard lock(monitorMutex_);
    monitor = reachability_;
  }
  if (!monitor || note.object != monitor.get()) return;
  const platform::ConnectionKind connection = monitor->connection();
  log("Reachability check " + platform::description(connection) + " " + "  IsTarcking " +
      flagText(SharedUtil::getDefaultBoolean(kIsLocationTracking)));

  if (!PermissionCheck::isLocationPermissionGranted() || TokenManager::getSDKToken().empty() ||
      TokenManager::getUserId().empty()) {
    return;
  }
  if (connection == platform::ConnectionKind::Wifi ||
      connection == platform::ConnectionKind::Cellular) {
    checkSync();
    OrvaneLocationCount::sharedInstance().updateLocationCount();
    MQTTManager::sharedInstance().networkReturned();
  }
  updateTrackingAsPerOfflineSettings();
}

void OrvaneManager::updateTrackingAsPerOfflineSettings() {
  if (!PermissionCheck::isLocationPermissionGranted()) return;
  if (!SharedUtil::getDefaultBoolean(kOfflineTracking) &&
      !ReachabilityCheck::isConnectedToNetwork()) {
    return stopTrackingOffline();
  }
  // Only tracking this rule stopped comes back: the host's stop, and a host that never started,
  // stay untracked. The account shadow, when it forbids tracking, keeps it off until it allows.
  const auto flag = stoppedOffline();
  if (!flag || !TokenManager::getLocationTrackingState()) return;
  SharedUtil::removeKey(kLocationTrackingStoppedOffline);
  if (*flag) SharedUtil::setDefaultBoolean(true, kIsLocationTracking);
  TrackingState::startSavedModeTracker();
}

void OrvaneManager::stopTrackingOffline() {
  const bool flag = SharedUtil::getDefaultBoolean(kIsLocationTracking);
  const auto earlier = stoppedOffline();
  const bool ran = flag || earlier || isTrackerRunning(SaveUtilis::getTrackingOptions());
  stopTracking();
  if (ran)
    SharedUtil::setDefaultBoolean(flag || earlier.value_or(false), kLocationTrackingStoppedOffline);
}

bool OrvaneManager::keepForShadow(const char* shadowKey,
                                  const std::function<void(KeptRequests&)>& keep) {
  std::lock_guard lock(keptMutex_);
  // Decided under the lock that accountShadowApplied takes after the shadow was stored, so a
  // request is either kept and carried out there, or judged by the stored switch here.
  if (isStored(shadowKey)) return false;
  const std::string userId = TokenManager::getUserId();
  if (kept_.userId != userId) {
    kept_ = KeptRequests{};
    kept_.userId = userId;
  }
  keep(kept_);
  return true;
}

thread_local std::uint64_t OrvaneManager::carryingStart_ = 0;

void OrvaneManager::forgetKeptStart() {
  std::lock_guard lock(keptMutex_);
  kept_.start.reset();
  carriedStart_ = 0;
}

void OrvaneManager::accountShadowApplied() {
  KeptRequests due;
  std::uint64_t startTicket = 0;
  {
    std::lock_guard lock(keptMutex_);
    if (kept_.userId != TokenManager::getUserId()) {
      kept_ = KeptRequests{};
      return;
    }
    if (isStored(kLocationTrackingState)) due.start = std::exchange(kept_.start, std::nullopt);
    if (due.start) startTicket = carriedStart_ = ++startTickets_;
    if (isStored(kPubSubState)) {
      due.events = std::exchange(kept_.events, false);
      due.ownLocation = std::exchange(kept_.ownLocation, false);
      due.users = std::exchange(kept_.users, {});
      carried_.events = carried_.events || due.events;
      carried_.ownLocation = carried_.ownLocation || due.ownLocation;
      carried_.users.insert(carried_.users.end(), due.users.begin(), due.users.end());
    }
  }
  if (due.start) {
    // The start takes effect only while this ticket stands (startTracking checks it).
    carryingStart_ = startTicket;
    startTracking(due.start->first, due.start->second);
    carryingStart_ = 0;
  }
  {
    coordinator::HostAsks asks;
    if (due.events) subscribeEvents();
    if (due.ownLocation) subscribeLocation();
    for (const auto& userId : due.users) subscribeUserLocation(userId);
  }
  // An unsubscribe of the host that met a subscription halfway may have come before it took
  // effect: it is made again, after it.
  const KeptRequests withdrawn = withdrawnWhileCarried(due);
  if (withdrawn.events) unsubscribeEvents();
  if (withdrawn.ownLocation) unsubscribeLocation();
  for (const auto& userId : withdrawn.users) unsubscribeUserLocation(userId);
}

OrvaneManager::KeptRequests OrvaneManager::withdrawnWhileCarried(const KeptRequests& due) {
  KeptRequests withdrawn;
  std::lock_guard lock(keptMutex_);
  withdrawn.events = due.events && !std::exchange(carried_.events, false);
  withdrawn.ownLocation = due.ownLocation && !std::exchange(carried_.ownLocation, false);
  for (const auto& userId : due.users) {
    const auto at = std::find(carried_.users.begin(), carried_.users.end(), userId);
    if (at == carried_.users.end()) {
      withdrawn.users.push_back(userId);
    } else {
      carried_.users.erase(at);
    }
  }
  return withdrawn;
}

void OrvaneManager::checkSync() {
  TripStorageManager& store = TripStorageManager::shared();
  for (const TripsLocal& row : store.getActivetripsWithoutQuery()) {
    if (!row.synced() || !row.is_ended()) continue;
    const auto tripId = row.trip_id();
    if (!tripId) continue;
    store.syncTrip(*tripId, [](std::optional<std::string>, std::optional<TarvolinError>) {});
  }
}

void OrvaneManager::registerForInternalAppNotifications() {
  auto center = platform::Environment::current().notificationCenter();
  std::lock_guard registering(registrationMutex_);
  for (const auto id : lifecycleObservers_) center->removeObserver(id);
  lifecycleObservers_ = {
      center->addObserver(
          platform::kApplicationDidEnterBackgroundNotification, nullptr,
          [this](const platform::Notification&) { applicationDidEnterBackground(); }),
      center->addObserver(platform::kApplicationWillEnterForegroundNotification, nullptr,
                          [this](const platform::Notification&) { applicationWillForeground(); }),
      center->addObserver(platform::kApplicationWillTerminateNotification, nullptr,
                          [this](const platform::Notification&) { applicationWillTerminate(); }),
  };
}

void OrvaneManager::applicationDidEnterBackground() {
  print("applicationDidEnterBackground");
  if (TrackingState::getTrackingState() != TarvolinTrackingState::foreground) {
    TrackingState::trackingState();
  }
  SharedUtil::setDefaultString(kAppStateBackground, KcurrentAppState);
}

void OrvaneManager::applicationWillForeground() {
  print("applicationWillForeground");
  if (TrackingState::getTrackingState() != TarvolinTrackingState::background) {
    TrackingState::trackingState();
  }
  SharedUtil::setDefaultString(kAppStateForeground, KcurrentAppState);
}

void OrvaneManager::applicationWillTerminate() {
  print("applicationWillTerminate");
  SharedUtil::setDefaultString(kAppStateTerminates, KcurrentAppState);
}

int OrvaneManager::locationPermissionStatus() {
  const std::int64_t status = SharedUtil::getDefaultInteger(klocationPermissionStatus);
  if (status < std::numeric_limits<int>::min() || status > std::numeric_limits<int>::max()) {
    return 0;
  }
  return static_cast<int>(status);
}

// Users and features.

void OrvaneManager::createUser(const std::string& description, UserHandler handler) {
  withSdkToken(
      {{},
       [description, handler] { OrvaneClient::sharedInstance().createUser(description, handler); },
       [this, description, handler] { createUser(description, handler); },
       refuseTo(handler)});
}

void OrvaneManager::getUser(const std::string& userId, UserHandler handler) {
  withSdkToken({[userId]() -> std::optional<TarvolinError> {
                  if (!userId.empty()) return std::nullopt;
                  return makeError(ErrorCode::KX402, OrvaneStatus::ERROR_NOT_FOUND);
                },
                [userId, handler] { OrvaneClient::sharedInstance().getUser(userId, handler); },
                [this, userId, handler] { getUser(userId, handler); }, refuseTo(handler)});
}

void OrvaneManager::setDescription(const std::string& description) {
  if (!ReachabilityCheck::isConnectedToNetwork()) {
    return print(rawValue(ErrorCode::KX500) + "      " + OrvaneStatus::ERROR_NETWORK);
  }
  if (description.empty()) return;
  if (TokenManager::getUserId().empty()) {
    return print(rawValue(ErrorCode::KX402) + OrvaneStatus::ERROR_USER_CREATE);
  }
  OrvaneClient::sharedInstance().setUserDescription(description);
}

void OrvaneManager::logoutUser(MessageHandler handler) {
  withSdkToken({needsUser, [handler] { OrvaneClient::sharedInstance().logoutUser(handler); },
                [this, handler] { logoutUser(handler); }, refuseTo(handler)});
}

void OrvaneManager::setDeviceToken(std::span<const std::uint8_t> deviceToken) {
  const std::string text = hexString(deviceToken);
  // An empty token is neither kept nor sent: it would replace a usable one at the server.
  if (text.empty()) return;
  TokenManager::setDeviceToken(text);
  if (!SharedUtil::getDefaultBoolean(kSetDeviceToken) && !TokenManager::getUserId().empty()) {
    OrvaneClient::sharedInstance().setDeviceToken(text);
  }
}

void OrvaneManager::toggleEvents(bool geofenceEvents, bool tripEvents, bool locationEvents,
                                 bool nearbyEvents, UserHandler handler) {
  withSdkToken({needsUser,
                [=] {
                  OrvaneClient::sharedInstance().toggleEvents(
                      {{"geofence_events", geofenceEvents},
                       {"trips_events", tripEvents},
                       {"location_events", locationEvents},
                       {"nearby_events", nearbyEvents},
                       {"user_id", TokenManager::getUserId()}},
                      handler);
                },
                [=, this] {
                  toggleEvents(geofenceEvents, tripEvents, locationEvents, nearbyEvents, handler);
                },
                refuseTo(handler)});
}

void OrvaneManager::toggleListener(bool eventsListener, bool locationListener,
                                   UserHandler handler) {
  withSdkToken({needsUser,
                [=] {
                  OrvaneClient::sharedInstance().toggleEvents(
                      {{"location_listener", locationListener},
                       {"event_listener", eventsListener},
                       {"user_id", TokenManager::getUserId()}},
                      handler);
                },
                [=, this] { toggleListener(eventsListener, locationListener, handler); },
                refuseTo(handler)});
}

void OrvaneManager::getEventsStatus(UserHandler handler) {
  withSdkToken({needsUser, [handler] { OrvaneClient::sharedInstance().getEventsStatus(handler); },
                [this, handler] { getEventsStatus(handler); }, refuseTo(handler)});
}

void OrvaneManager::notificationOpenedHandler(const nlohmann::json& userInfo) {
  if (!ReachabilityCheck::isConnectedToNetwork()) return print(OrvaneStatus::ERROR_NETWORK);
  if (TokenManager::getUserId().empty()) return print(OrvaneStatus::ERROR_USER_CREATE);
  if (TokenManager::getSDKToken().empty()) return print(OrvaneStatus::ERROR_NOT_FOUND);
  if (!userInfo.is_object()) return;
  const auto response = NotificationResponse::fromDictionary(userInfo);
  if (response.type != "tarvolin" || !given(response.cid)) return;
  OrvaneClient::sharedInstance().notificationOpenedHandler(*response.cid);
}

void OrvaneManager::sendLocalDataToServer() {
  LocationGpsData::sharedInstance().updateGpsOffline();
  auto rows = HTTPDataStorageManager::shared().fetchDeviceData();
  if (rows.empty()) return;
  platform::Environment::current().backgroundQueue()->async([rows = std::move(rows)] {
    HttpOfflineLocationUtils::sharedInstance().locationDataToDictionary(
        rows, [rows](bool accepted) {
          // Exactly the rows of this batch: rows queued meanwhile wait for the next flush.
          if (accepted) HTTPDataStorageManager::shared().deleteRecords(rows);
        });
  });
}

}  // namespace tarvolin
