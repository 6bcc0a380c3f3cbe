// The library's one link to the message broker: connection and credentials, topics and
// streams, the device shadows.
//
// The link's own bookkeeping (attempts, reconnection and its back-off) lives on the main queue:
// `connect` from another thread is carried out there, and every status the messaging client
// reports is handled there, in report order. Publishing, subscribing and the handlers of
// incoming messages run on their caller's thread or the messaging client's delivery thread;
// the sweep that finds publishes left unanswered past the acknowledgement bound runs on the main
// queue.
//
// Reconnection: after an unrequested drop the first new attempt starts at once; further drops,
// and every attempt that fails (refused, an error, no session within the connect timeout), wait
// 1 s, 2 s, 4 s ... up to 60 s before the next attempt, which the link makes by itself while a
// user id is stored. A session that stayed up 30 s, and the network coming back, reset the wait.
// A drop that `disconnect` asked for reconnects at once. Only one attempt runs at a time, none
// without a stored user id, and none while the deployment lacks the endpoint, the authorizer
// signature or the password salt (reported once). The keep-alive and the connect timeout
// (AWSConstant::linkTimings) find a broker that stopped answering.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/GuardedSharedPtr.hpp"
#include "platform/network/IotMessaging.hpp"
#include "platform/runtime/Clock.hpp"

namespace tarvolin {

class MQTTManager {
 public:
  /// The one link, made on first use.
  static MQTTManager& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<MQTTManager> instance);

  MQTTManager();
  virtual ~MQTTManager();
  MQTTManager(const MQTTManager&) = delete;
  MQTTManager& operator=(const MQTTManager&) = delete;

  /// The messaging client of the latest registration; absent before the first. Replaced at
  /// every attempt from the disconnected state, read from any thread.
  GuardedSharedPtr<platform::IotDataManager> iotDataManager;

  /// True between the broker's connected and disconnected statuses. Written on the main queue
  /// only, read from any thread.
  std::atomic<bool> connected{false};

  /// Starts a connection attempt and returns at once; the outcome arrives later as a status.
  /// Each attempt registers a fresh client with a new time stamp, user name and password.
  /// Nothing happens without a stored user id, while an attempt runs or a back-off waits, or
  /// while connected as the stored user; connected as another user, the link disconnects and
  /// comes back as the stored one.
  virtual void connect();
  /// Asks the broker to close the session while connected (on the background queue). The
  /// disconnected status then reconnects at once while a user id is stored.
  virtual void disconnect();
  /// The device's network came back (Wi-Fi or cellular): the back-off starts over, a pending
  /// wait ends, and `connect` runs at once unless connected. A session that outlasted the loss
  /// starts the replay of the offline queue as at a connect (or, while one runs, asks it for one
  /// more pass).
  void networkReturned();

  /// True while connected and the messaging client has not yet reported the session's end
  /// (which it does on its own thread, before the main queue clears `connected`). Any thread.
  bool sessionUp() const;
  /// How long a publish may wait for the broker's acknowledgement before it counts as overdue:
  /// the keep-alive of the latest attempt. Any thread.
  platform::Duration acknowledgementBound() const;
  /// The least time between two sweeps of the link's table of pending acknowledgements for
  /// overdue publishes (on the main queue): a publish is found overdue no earlier than the
  /// bound after its hand-over, and at most this much later.
  static constexpr platform::Duration kAcknowledgementSweep = std::chrono::seconds(1);

  /// Answer of the hand-over to the messaging client: true when the client took the message.
  using PublishCompletion = std::function<void(bool handedOver)>;
  /// What became of a publish the client took.
  enum class Acknowledgement {
    /// The broker acknowledged it within the bound.
    Acknowledged,
    /// Its session ended, or the link let its client go, before an acknowledgement came.
    SessionEnded,
    /// The bound passed without an answer; the session goes on.
    Overdue,
    /// The broker acknowledged it after all, once it was overdue.
    AcknowledgedLate,
  };
  /// Called for a message that was handed over, never for one that was not, and always after
  /// `completion`: exactly one of Acknowledged, SessionEnded and Overdue, and after Overdue
  /// possibly AcknowledgedLate (nothing follows Overdue when the session ends). Acknowledged and
  /// SessionEnded come on the messaging client's thread, or, when the client answered before
  /// the hand-over answer was given, on the caller's thread right after `completion`, or, for a
  /// message whose client the link replaced first, on the main queue at the replacement.
  /// Overdue and AcknowledgedLate come on the main queue, in that order. An acknowledgement
  /// touches no other queue unless it comes late.
  using AcknowledgementHandler = std::function<void(Acknowledgement)>;

  /// Logs the message, and only while the session is up (sessionUp) with the account's pub/sub
  /// state on, hands it to the client on the own-positions topic with QoS 1 and calls
  /// `completion` with the client's answer before returning, on the caller's thread (false when
  /// a stored id cannot stand in the topic). Otherwise `completion` is never called.
  /// `acknowledged` follows for a message that was handed over.
  virtual void publish(const std::string& message, PublishCompletion completion,
                       AcknowledgementHandler acknowledged = {});

  /// Subscribes the events topic (QoS 0); its messages go to the host's didReceiveEvents.
  virtual void subscribeEventListenerTopic();
  /// Subscribes each user's positions topic (QoS 0), in list order; their messages go to the
  /// host's didReceiveUserLocation. An id that cannot stand in a topic is refused and logged.
  virtual void subscribeUserLocation(const std::vector<std::string>& userIds);
  /// Unsubscribes the exact topic; its handler is dropped at once.
  virtual void unsubscribeTopic(const std::string& topic);

  /// Run on the connected status: restores the stored subscriptions and starts the replay of
  /// the offline queue.
  virtual void sendOfflineDataIfAny();

  /// Subscribes the account shadow's answers of the type ("get" or "update") and, for a type
  /// that counts as get (its lower-case text contains "get"), requests the shadow.
  virtual void subscribeShadow(const std::string& shadowType);
  /// The same for the user shadow.
  virtual void subscribeUserShadow(const std::string& shadowType);
  /// Applies the stored location-tracking switch: off stops running tracking and sets the
  /// restore marker; on, with the marker set and tracking off, restarts the saved mode on the
  /// main queue and clears the marker.
  virtual void updateTracking();
  /// Applies the stored pub/sub switch: off unsubscribes events and own positions and sets the
  /// restore marker; on, with the marker set, subscribes both again and clears the marker.
  virtual void updatePubSub();

  /// The host stopped tracking itself: a later account shadow must not restart it. The
  /// coordinator calls this when the host's stop is carried out.
  static void hostStoppedTracking();

 protected:
  class Acknowledgements;
  /// One publish in the link's table of pending acknowledgements, entered just before its
  /// hand-over, its bound running from the hand-over's answer on (steady clock). publish() makes
  /// one for each message it hands over with a handler; a link that hands messages over by itself
  /// (a test's) does the same.
  class OwedAcknowledgement {
   public:
    /// For the client: called with the broker's answer (false: the session ended first).
    platform::IotDataManager::AckCallback clientAnswer() const;
    /// The hand-over's answer; a message the client did not take is owed nothing.
    void handedOver(bool taken) const;

   private:
    friend class MQTTManager;
    OwedAcknowledgement(std::shared_ptr<Acknowledgements> table, std::uint64_t id)
        : table_(std::move(table)), id_(id) {}
    std::shared_ptr<Acknowledgements> table_;
    std::uint64_t id_;
  };
  /// Enters a publish to `client` (compared, never used) in the table.
  OwedAcknowledgement owe(const void* client, AcknowledgementHandler handler);

 private:
  struct Link;

  void onMain(std::function<void()> task);
  void connectOnMain();
  /// Starts an attempt: the identity step, then registerAndConnect with a fresh registration.
  void initialiseMQTT();
  void registerAndConnect(std::uint64_t number, const std::optional<std::string>& identityError);
  /// The attempt under way failed: the next one follows on the back-off.
  void attemptFailed();
  /// Runs connectOnMain after `wait` (at once for none), unless a user id is gone by then.
  void retryAfter(platform::Duration wait);
  void requestDisconnect();
  /// The status handler: every status of the messaging client arrives here on the main queue.
  void mqttEventCallback(std::uint64_t number, platform::MqttStatus status);
  void accountShadowMessage(const std::string& shadowType, const std::string& payload);
  void userShadowMessage(const std::string& shadowType, const std::string& payload);

  std::unique_ptr<Link> link_;  // main queue only
  std::shared_ptr<Acknowledgements> acknowledgements_;
  std::atomic<bool> disconnectRequested_{false};
  std::atomic<bool> configurationReported_{false};
  // The attempt whose session is up (main queue), and the latest attempt whose client reported
  // the session's end (its own thread).
  std::atomic<std::uint64_t> sessionAttempt_{0};
  std::atomic<std::uint64_t> droppedAttempt_{0};
  std::atomic<platform::Duration::rep> acknowledgementBound_;
};

}  // namespace tarvolin
