// The library's one link to the message broker: connection and credentials, topics and
// streams, the device shadows.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvolin {

class MQTTManager {
 public:
  /// The one link, made on first use.
  static MQTTManager& sharedInstance();
  /// Makes `instance` the shared one (tests install a fake); empty brings back the library's own.
  static void setSharedForTesting(std::shared_ptr<MQTTManager> instance);

  MQTTManager() = default;
  virtual ~MQTTManager() = default;

  /// True between the broker's connected and disconnected statuses. Written on the main queue
  /// only, read from any thread.
  std::atomic<bool> connected{false};

  /// Starts a connection attempt and returns at once; the outcome arrives later as a status.
  virtual void connect();
  /// Asks the broker to close the session while connected.
  virtual void disconnect();

  /// Answer of the hand-over to the messaging client: true when the client took the message.
  using PublishCompletion = std::function<void(bool handedOver)>;
  /// The broker's acknowledgement of a QoS 1 publish that was handed over: true when the broker
  /// acknowledged it, false when the link went down first. Called at most once, later, on the
  /// messaging client's thread.
  using AcknowledgementHandler = std::function<void(bool acknowledged)>;

  /// Logs the message, and only while connected with the account's pub/sub state on, hands it
  /// to the client on the own-positions topic with QoS 1 and calls `completion` with the
  /// client's answer before returning, on the caller's thread. Otherwise `completion` is never
  /// called. `acknowledged` follows for a message that was handed over.
  virtual void publish(const std::string& message, PublishCompletion completion,
                       AcknowledgementHandler acknowledged = {});

  /// Run on the connected status: restores the stored subscriptions and starts the replay of
  /// the offline queue.
  virtual void sendOfflineDataIfAny();
};

}  // namespace tarvolin
