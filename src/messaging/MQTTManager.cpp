#include "messaging/MQTTManager.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "coordinator/OrvaneManager.hpp"
#include "foundation/LoggerManager.hpp"
#include "foundation/ReplaceableInstance.hpp"
#include "foundation/SettingsKeys.hpp"
#include "foundation/SharedUtil.hpp"
#include "foundation/TokenManager.hpp"
#include "foundation/ValueHelpers.hpp"
#include "messaging/AWSConstant.hpp"
#include "messaging/AppUtilisMessaging.hpp"
#include "messaging/MQTTUtilis.hpp"
#include "pipeline/LocationUtilsMessage.hpp"
#include "pipeline/MqttOfflineLocationUtils.hpp"
#include "platform/Environment.hpp"
#include "platform/storage/JsonText.hpp"
#include "records/LocationDelegate.hpp"
#include "tracking/TrackingState.hpp"

namespace tarvolin {

using platform::MqttQos;
using platform::MqttStatus;

namespace {

using namespace std::chrono_literals;

constexpr platform::Duration kFirstBackOff = 1s;
constexpr platform::Duration kLongestBackOff = 60s;
constexpr platform::Duration kStableSession = 30s;

// The wait before the next attempt after `setbacks` drops or failures in a row: none after the
// first, then 1 s, 2 s, 4 s ... up to 60 s.
platform::Duration backOff(int setbacks) {
  if (setbacks <= 0) return platform::Duration::zero();
  return std::min<platform::Duration>(kFirstBackOff * (1 << std::min(setbacks - 1, 6)),
                                      kLongestBackOff);
}

platform::Duration seconds(int count) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::seconds(count));
}

std::shared_ptr<platform::MainQueue> mainQueue() {
  return platform::Environment::current().mainQueue();
}

// Deadlines, bounds and the session's time up are measured on the steady clock: a wall clock
// set back an hour must not hold a publish for an hour.
platform::SteadyTime steadyNow() {
  return platform::Environment::current().clock()->steadyNow();
}

void log(const std::string& message) {
  LoggerManager::sharedInstance().writeLocationToFile(message);
}

// A misconfiguration or refusal the host's developer must see even with the log off.
void report(const std::string& message) {
  platform::Environment::current().console()->printLine(message);
  log(message);
}

void refuseTopic(const std::string& what) {
  report("MQTT " + what + " refused: a stored id holds '+', '#', '/' or NUL");
}

// Subscribes a shadow's answers and, when asked to, requests the shadow: an empty QoS 1 publish,
// neither logged nor gated like a position.
void followShadow(platform::IotDataManager& manager, const std::optional<std::string>& answers,
                  const std::optional<std::string>& request, const std::string& what,
                  platform::IotDataManager::MessageHandler handler) {
  if (!answers) {
    refuseTopic(what);
    return;
  }
  manager.subscribe(*answers, MqttQos::AtMostOnce, std::move(handler));
  if (request) manager.publish("", *request, MqttQos::AtLeastOnce);
}

bool countsAsGet(const std::string& shadowType) {
  std::string lower = shadowType;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("get") != std::string::npos;
}

}  // namespace

// The acknowledgements the clients still owe, so that every publish handed over is answered
// exactly once: by its client, or, when the link lets that client go first (a client that is
// gone reports nothing more), here, as its session's end. An answer is also held back until the
// hand-over answer was given, so a caller always hears that first.
//
// Each entry carries its deadline, its bound from the hand-over's answer on. One sweep on the main
// queue finds the entries past theirs: it is due at the earliest deadline of the entries waiting,
// but never sooner than kAcknowledgementSweep after the last, so that entries falling due close
// together go in one sweep. No timer per publish, and nothing an acknowledgement in time has to
// cancel on another thread; while publishes are answered in time the sweep comes once a bound and
// finds nothing. An overdue entry stays until the late acknowledgement or its session's end.
class MQTTManager::Acknowledgements : public std::enable_shared_from_this<Acknowledgements> {
 public:
  std::uint64_t expect(const void* client, AcknowledgementHandler handler,
                       platform::Duration bound) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_++;
    owed_.emplace(id, Entry{client, bound, {}, std::move(handler), true, std::nullopt, false});
    return id;
  }

  void handedOver(std::uint64_t id, bool taken) {
    AcknowledgementHandler handler;
    bool acknowledged = false;
    std::optional<Sweep> sweep;
    // Read after the client took it: the client's own count of the bound never ends later.
    const auto at = taken ? steadyNow() : platform::SteadyTime{};
    {
      std::lock_guard lock(mutex_);
      const auto found = owed_.find(id);
      if (found == owed_.end()) return;
      auto& entry = found->second;
      if (taken && !entry.early) {
        entry.handingOver = false;
        entry.deadline = at + entry.bound;
        if (!sweepDue_ || entry.deadline < *sweepDue_) sweep = sweepAt(entry.deadline);
      } else {
        acknowledged = entry.early.value_or(false);
        handler = std::move(entry.handler);
        owed_.erase(found);
      }
    }
    if (sweep) schedule(*sweep);
    if (taken && handler) {
      handler(acknowledged ? Acknowledgement::Acknowledged : Acknowledgement::SessionEnded);
    }
  }

  /// The client's answer, on its thread.
  void answered(std::uint64_t id, bool acknowledged) {
    AcknowledgementHandler handler;
    bool late = false;
    {
      std::lock_guard lock(mutex_);
      const auto found = owed_.find(id);
      if (found == owed_.end()) return;
      auto& entry = found->second;
      if (entry.handingOver) {
        if (!entry.early) entry.early = acknowledged;
        return;
      }
      late = entry.overdue;
      handler = std::move(entry.handler);
      owed_.erase(found);
    }
    // After Overdue only an acknowledgement has anything to say.
    if (!handler || (late && !acknowledged)) return;
    if (!late) {
      return handler(acknowledged ? Acknowledgement::Acknowledged : Acknowledgement::SessionEnded);
    }
    // After Overdue, which ran on the main queue or runs there before this.
    mainQueue()->async(
        [handler = std::move(handler)] { handler(Acknowledgement::AcknowledgedLate); });
  }

  /// The link lets the client go: what it still owes ended with its session.
  void release(const void* client) {
    std::vector<AcknowledgementHandler> ended;
    std::vector<AcknowledgementHandler> overdue;  // go outside the lock, unanswered
    {
      std::lock_guard lock(mutex_);
      for (auto it = owed_.begin(); it != owed_.end();) {
        auto& entry = it->second;
        if (entry.client != client) {
          ++it;
        } else if (entry.handingOver) {
          if (!entry.early) entry.early = false;
          ++it;
        } else {
          (entry.overdue ? overdue : ended).push_back(std::move(entry.handler));
          it = owed_.erase(it);
        }
      }
    }
    for (const auto& handler : ended) handler(Acknowledgement::SessionEnded);
  }

 private:
  struct Entry {
    const void* client;  // compared, never used
    platform::Duration bound;
    platform::SteadyTime deadline;  // once handed over
    AcknowledgementHandler handler;
    bool handingOver = true;    // the hand-over's answer was not given yet
    std::optional<bool> early;  // the client's answer, given before that
    bool overdue = false;
  };

  struct Sweep {
    std::uint64_t number;
    platform::SteadyTime due;
  };

  // Called with the lock held; the sweep made before, if any, does nothing when it comes.
  Sweep sweepAt(platform::SteadyTime due) {
    sweepDue_ = due;
    return {++sweeps_, due};
  }
  void schedule(const Sweep& sweep) {
    mainQueue()->asyncAfter(sweep.due - steadyNow(),
                            [weak = weak_from_this(), number = sweep.number] {
                              if (auto self = weak.lock()) self->sweep(number);
                            });
  }

  // On the main queue.
  void sweep(std::uint64_t number) {
    const auto at = steadyNow();
    std::vector<AcknowledgementHandler> overdue;
    std::optional<Sweep> next;
    {
      std::lock_guard lock(mutex_);
      if (number != sweeps_) return;
      std::optional<platform::SteadyTime> earliest;
      for (auto& [id, entry] : owed_) {
        // An entry still handed over asks for its sweep once it was.
        if (entry.overdue || entry.handingOver) continue;
        if (entry.deadline <= at) {
          entry.overdue = true;
          overdue.push_back(entry.handler);  // kept for a late acknowledgement
        } else if (!earliest || entry.deadline < *earliest) {
          earliest = entry.deadline;
        }
      }
      sweepDue_.reset();
      if (earliest) next = sweepAt(std::max(*earliest, at + kAcknowledgementSweep));
    }
    for (const auto& handler : overdue) handler(Acknowledgement::Overdue);
    if (next) schedule(*next);
  }

  std::mutex mutex_;
  std::unordered_map<std::uint64_t, Entry> owed_;
  std::uint64_t next_ = 1;
  std::uint64_t sweeps_ = 0;                      // the number of the sweep that counts
  std::optional<platform::SteadyTime> sweepDue_;  // when it comes, if one is to come
};

platform::IotDataManager::AckCallback MQTTManager::OwedAcknowledgement::clientAnswer() const {
  return [table = table_, id = id_](bool acknowledged) { table->answered(id, acknowledged); };
}

void MQTTManager::OwedAcknowledgement::handedOver(bool taken) const {
  table_->handedOver(id_, taken);
}

MQTTManager::OwedAcknowledgement MQTTManager::owe(const void* client,
                                                  AcknowledgementHandler handler) {
  const auto id = acknowledgements_->expect(client, std::move(handler), acknowledgementBound());
  return {acknowledgements_, id};
}

struct MQTTManager::Link {
  std::uint64_t attempt = 0;  // the current attempt; statuses of earlier ones are stale
  bool attempting = false;    // from the identity step until the attempt's outcome
  std::string sessionUser;    // the user id the current attempt connects as
  std::optional<platform::SteadyTime> upSince;
  // Drops of sessions that stayed up less than kStableSession, and failed attempts, in a row.
  int setbacks = 0;
  platform::TimerId retry = 0;
};

MQTTManager& MQTTManager::sharedInstance() {
  return ReplaceableInstance<MQTTManager>::process().get();
}

void MQTTManager::setSharedForTesting(std::shared_ptr<MQTTManager> replacement) {
  ReplaceableInstance<MQTTManager>::process().replace(std::move(replacement));
}

MQTTManager::MQTTManager()
    : link_(std::make_unique<Link>()),
      acknowledgements_(std::make_shared<Acknowledgements>()),
      acknowledgementBound_(seconds(platform::MqttConfiguration{}.keepAliveSeconds).count()) {}

MQTTManager::~MQTTManager() = default;

void MQTTManager::onMain(std::function<void()> task) {
  auto queue = mainQueue();
  if (queue->isCurrent()) {
    task();
  } else {
    queue->async(std::move(task));
  }
}

void MQTTManager::connect() {
  onMain([this] { connectOnMain(); });
}

void MQTTManager::networkReturned() {
  onMain([this] {
    link_->setbacks = 0;
    if (link_->retry != 0) mainQueue()->cancel(std::exchange(link_->retry, 0));
    if (!connected) return connect();
    // A session that outlasted the loss sends what was queued meanwhile now, not at the next
    // session.
    if (sessionUp()) MqttOfflineLocationUtils::sharedInstance().replayStoredMessages();
  });
}

bool MQTTManager::sessionUp() const {
  if (!connected) return false;
  const auto session = sessionAttempt_.load();
  return session == 0 || droppedAttempt_.load() != session;
}

platform::Duration MQTTManager::acknowledgementBound() const {
  return platform::Duration(acknowledgementBound_.load());
}

void MQTTManager::attemptFailed() {
  link_->attempting = false;
  link_->setbacks = std::max(link_->setbacks, 1);
  retryAfter(backOff(link_->setbacks++));
}

void MQTTManager::retryAfter(platform::Duration wait) {
  if (TokenManager::getUserId().empty()) return;
  if (wait <= platform::Duration::zero()) return connectOnMain();
  if (link_->retry != 0) mainQueue()->cancel(link_->retry);
  link_->retry = mainQueue()->asyncAfter(wait, [this] {
    link_->retry = 0;
    connectOnMain();
  });
}

void MQTTManager::connectOnMain() {
  const std::string user = TokenManager::getUserId();
  if (user.empty()) return;
  if (connected) {
    // Sessions of one client id take each other over: the new user comes in after the drop.
    if (user != link_->sessionUser) requestDisconnect();
    return;
  }
  if (link_->attempting || link_->retry != 0) return;
  initialiseMQTT();
}

void MQTTManager::initialiseMQTT() {
  const auto& credentials = AWSConstant::linkCredentials();
  if (credentials.token_signature.empty() || credentials.MQTT_salt.empty() ||
      AWSConstant::IOT_ENDPOINT().empty()) {
    if (!configurationReported_.exchange(true)) {
      report(
          "MQTT connection not attempted: the deployment lacks the broker endpoint, the "
          "authorizer signature or the password salt");
    }
    return;
  }
  link_->attempting = true;
  const std::uint64_t number = ++link_->attempt;
  // The identity client may complete on any thread, now or later.
  platform::Environment::current().iotMessaging()->identityClient()->initialize(
      [this, number](std::optional<std::string> error) {
        onMain([this, number, error = std::move(error)] { registerAndConnect(number, error); });
      });
}

void MQTTManager::registerAndConnect(std::uint64_t number,
                                     const std::optional<std::string>& identityError) {
  if (number != link_->attempt || !link_->attempting) return;
  if (identityError) {
    platform::Environment::current().console()->printLine(
        "Identity client initialisation failed: " + *identityError);
    return attemptFailed();
  }
  auto messaging = platform::Environment::current().iotMessaging();
  const auto service = platform::ServiceConfiguration::make(
      AWSConstant::AWSRegion(), AWSConstant::IOT_ENDPOINT(), messaging->identityClient());
  const std::string user = TokenManager::getUserId();
  if (!service || user.empty()) return attemptFailed();
  const std::string timeStamp = AppUtilis::getCurrentTimeStamp();
  const auto timings = AWSConstant::linkTimings();
  platform::MqttConfiguration mqtt;
  mqtt.username = whiteSpacesRemoved(MQTTUtilis::generate_username(timeStamp));
  mqtt.password = whiteSpacesRemoved(MQTTUtilis::generate_password(timeStamp));
  mqtt.keepAliveSeconds = timings.keepAliveSeconds;
  mqtt.connectTimeoutSeconds = timings.connectTimeoutSeconds;
  messaging->registerDataManager(*service, mqtt, AWSConstant::ASWIoTDataManager);
  auto manager = messaging->dataManager(AWSConstant::ASWIoTDataManager);
  if (!manager) return attemptFailed();
  acknowledgementBound_ = seconds(timings.keepAliveSeconds).count();
  // The old client waits for its running callbacks when it goes; let that happen off the main
  // queue, which those callbacks may be waiting for.
  if (auto previous = iotDataManager.exchange(manager)) {
    acknowledgements_->release(previous.get());
    platform::Environment::current().backgroundQueue()->async([gone = std::move(previous)] {});
  }
  link_->sessionUser = user;

  const auto& credentials = AWSConstant::linkCredentials();
  const platform::WebSocketConnectOptions options{
      MQTTUtilis::generate_client(),      true,
      credentials.custom_authorizer_name, credentials.token_name,
      AWSConstant::token_value(),         credentials.token_signature};
  const bool started = manager->connectUsingWebSocket(options, [this, number](MqttStatus status) {
    // Known here first: nothing more is offered to the session from now on.
    if (status == MqttStatus::Disconnected) droppedAttempt_ = number;
    mainQueue()->async([this, number, status] { mqttEventCallback(number, status); });
  });
  if (!started) attemptFailed();
}

void MQTTManager::mqttEventCallback(std::uint64_t number, MqttStatus status) {
  if (number != link_->attempt) return;
  switch (status) {
    case MqttStatus::Connected:
      link_->upSince = steadyNow();
      disconnectRequested_ = false;
      if (TokenManager::getUserId() != link_->sessionUser) {
        // Logged out or switched user while connecting: end this session (the attempt lasts
        // until it has ended) and come back as the stored user, if any.
        requestDisconnect();
        return;
      }
      link_->attempting = false;
      sessionAttempt_ = number;
      // Set first, so the replay that starts below can publish.
      connected = true;
      subscribeShadow("get");
      sendOfflineDataIfAny();
      return;
    case MqttStatus::Disconnected: {
      const bool requested = disconnectRequested_.exchange(false);
      const auto upSince = std::exchange(link_->upSince, std::nullopt);
      link_->attempting = false;
      connected = false;
      if (TokenManager::getUserId().empty()) {
        link_->setbacks = 0;
        return;
      }
      platform::Duration wait{};
      if (!requested) {
        if (upSince && steadyNow() - *upSince >= kStableSession) link_->setbacks = 0;
        wait = backOff(link_->setbacks++);
      }
      return retryAfter(wait);
    }
    case MqttStatus::ConnectionRefused:
    case MqttStatus::ConnectionError:
      return attemptFailed();
    default:
      return;
  }
}

void MQTTManager::disconnect() {
  if (!connected) return;
  requestDisconnect();
}

void MQTTManager::requestDisconnect() {
  disconnectRequested_ = true;
  platform::Environment::current().backgroundQueue()->async([this] {
    if (auto manager = iotDataManager.load()) manager->disconnect();
  });
}

void MQTTManager::publish(const std::string& message, PublishCompletion completion,
                          AcknowledgementHandler acknowledged) {
  if (LoggerManager::isLoggingEnabled()) log("MQTT Publish " + message);
  if (!sessionUp() || !TokenManager::getPubSubState()) return;
  auto manager = iotDataManager.load();
  if (!manager) return;
  const auto topic = MQTTUtilis::toTopicSubscribe();
  if (!topic) {
    refuseTopic("publish");
    if (completion) completion(false);
    return;
  }
  std::optional<OwedAcknowledgement> owed;
  platform::IotDataManager::AckCallback ack;
  if (acknowledged) {
    owed = owe(manager.get(), std::move(acknowledged));
    ack = owed->clientAnswer();
  }
  const bool handedOver = manager->publish(message, *topic, MqttQos::AtLeastOnce, std::move(ack));
  if (completion) completion(handedOver);
  if (owed) owed->handedOver(handedOver);
}

void MQTTManager::subscribeEventListenerTopic() {
  auto manager = iotDataManager.load();
  if (!manager) return;
  const auto topic = AppUtilis::eventSubscribe();
  if (!topic) {
    refuseTopic("events subscription");
    return;
  }
  manager->subscribe(*topic, MqttQos::AtMostOnce, [](const std::string&, const std::string& text) {
    if (const auto message = platform::parseJsonObject(text)) {
      LocationDelegate::sharedInstance().didReceiveEvents(*message);
    }
  });
}

void MQTTManager::subscribeUserLocation(const std::vector<std::string>& userIds) {
  auto manager = iotDataManager.load();
  if (!manager) return;
  for (const std::string& userId : userIds) {
    const auto topic = AppUtilis::userlocation(userId);
    if (!topic) {
      refuseTopic("user location subscription");
      continue;
    }
    manager->subscribe(*topic, MqttQos::AtMostOnce,
                       [](const std::string&, const std::string& text) {
                         if (const auto message = platform::parseJsonObject(text)) {
                           LocationDelegate::sharedInstance().didReceiveUserLocation(*message);
                         }
                       });
  }
}

void MQTTManager::unsubscribeTopic(const std::string& topic) {
  if (auto manager = iotDataManager.load()) manager->unsubscribe(topic);
}

void MQTTManager::sendOfflineDataIfAny() {
  if (SharedUtil::getDefaultBoolean(kEventListenerSubscribe)) subscribeEventListenerTopic();
  if (SharedUtil::getDefaultBoolean(kLocationUserSubscribe)) {
    subscribeUserLocation(AppUtilis::getUserSubscribe());
  }
  MqttOfflineLocationUtils::sharedInstance().replayStoredMessages();
}

void MQTTManager::subscribeShadow(const std::string& shadowType) {
  if (auto manager = iotDataManager.load()) {
    followShadow(*manager, AppUtilis::shadowSubscribe(shadowType),
                 countsAsGet(shadowType) ? AppUtilis::shadowPublishMessage() : std::nullopt,
                 "account shadow subscription",
                 [this, shadowType](const std::string&, const std::string& text) {
                   accountShadowMessage(shadowType, text);
                 });
  }
}

void MQTTManager::subscribeUserShadow(const std::string& shadowType) {
  if (auto manager = iotDataManager.load()) {
    followShadow(*manager, AppUtilis::shadowUserSubscribe(shadowType),
                 countsAsGet(shadowType) ? AppUtilis::shadowPublishUserMessage() : std::nullopt,
                 "user shadow subscription",
                 [this, shadowType](const std::string&, const std::string& text) {
                   userShadowMessage(shadowType, text);
                 });
  }
}

void MQTTManager::accountShadowMessage(const std::string& shadowType, const std::string& text) {
  const auto document = platform::parseJsonObject(text);
  if (!document) return;
  MQTTUtilis::pubsubState(*document);
  updateTracking();
  updatePubSub();
  // What the host asked for before the switches were known is carried out, or refused, now.
  OrvaneManager::sharedInstance().accountShadowApplied();
  if (!countsAsGet(shadowType)) return;
  subscribeUserShadow("get");
  if (const auto answers = AppUtilis::shadowSubscribe(shadowType)) unsubscribeTopic(*answers);
  subscribeShadow("update");
}

void MQTTManager::userShadowMessage(const std::string& shadowType, const std::string& text) {
  const auto document = platform::parseJsonObject(text);
  if (!document) return;
  AppUtilis::saveUserShadow(*document);
  if (!countsAsGet(shadowType)) return;
  if (const auto answers = AppUtilis::shadowUserSubscribe(shadowType)) unsubscribeTopic(*answers);
  subscribeUserShadow("update");
}

void MQTTManager::updateTracking() {
  if (!TokenManager::getLocationTrackingState() && LocationUtils::isLocationTracking()) {
    OrvaneManager::sharedInstance().stopTracking();
    SharedUtil::setDefaultBoolean(true, kLocationTrackingUpdatedByShadow);
    log("loction tracking  disabled by shadow");
  }
  if (!LocationUtils::isLocationTracking() && TokenManager::getLocationTrackingState() &&
      SharedUtil::getDefaultBoolean(kLocationTrackingUpdatedByShadow)) {
    // The marker allows one restore. Cleared now, not when the restart runs, so a document
    // arriving meanwhile cannot queue a second one.
    SharedUtil::removeKey(kLocationTrackingUpdatedByShadow);
    mainQueue()->async([] {
      TrackingState::startSavedModeTracker();
      log("loction tracking  enabled by shadow");
    });
  }
}

void MQTTManager::updatePubSub() {
  auto& coordinator = OrvaneManager::sharedInstance();
  if (!TokenManager::getPubSubState()) {
    coordinator.unsubscribeEvents();
    coordinator.unsubscribeLocation();
    SharedUtil::setDefaultBoolean(true, kPubSubStateUpdatedByShadow);
    log("pub sub disabled by shadow");
  }
  if (TokenManager::getPubSubState() &&
      SharedUtil::getDefaultBoolean(kPubSubStateUpdatedByShadow)) {
    coordinator.subscribeEvents();
    coordinator.subscribeLocation();
    SharedUtil::removeKey(kPubSubStateUpdatedByShadow);
    log("pub sub enabled by shadow");
  }
}

void MQTTManager::hostStoppedTracking() {
  SharedUtil::removeKey(kLocationTrackingUpdatedByShadow);
}

}  // namespace tarvolin
