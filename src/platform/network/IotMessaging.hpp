// The cloud messaging stand-in: an identity client, and messaging clients ("data managers")
// registered under a key, each holding one MQTT session over WebSocket admitted by a custom
// authorizer.
//
// Threads: every status report, acknowledgement and incoming message of a client runs on the
// messaging service's delivery thread, one at a time, in the order the events happened; never
// on the caller's thread and never on the MQTT library's own threads. Handlers may call back
// into the client. Once a client is destroyed none of its callbacks runs any more (its
// destructor waits for one that is running, unless called from the delivery thread); what was
// pending is then not reported. The client never reconnects by itself and never restores
// subscriptions: a new connection starts with none, and the caller subscribes again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolin::platform {

/// Status numbering of the messaging client; the values are relied on (connected 2,
/// disconnected 3).
enum class MqttStatus : int {
  Unknown = 0,
  Connecting = 1,
  Connected = 2,
  Disconnected = 3,
  ConnectionRefused = 4,  // the broker answered the connect with a refusal
  ConnectionError = 5,    // no session came up: network, TLS, upgrade refused, timeout
  ProtocolError = 6,
};

enum class MqttQos : int { AtMostOnce = 0, AtLeastOnce = 1 };

/// The identity client. Its initialisation completes with an error text or without one; the
/// local stand-in completes at once, on the caller's thread.
class IdentityClient {
 public:
  using Completion = std::function<void(std::optional<std::string> error)>;
  virtual ~IdentityClient() = default;
  virtual void initialize(Completion completion) = 0;
};

/// Completes without an error unless a failure was set (tests).
class LocalIdentityClient final : public IdentityClient {
 public:
  void initialize(Completion completion) override;
  void setFailure(std::optional<std::string> error);

 private:
  std::mutex mutex_;
  std::optional<std::string> failure_;
};

struct ServiceConfiguration {
  int region = 0;
  /// The account's endpoint, "https://<host>/" ("http://" for loopback tests); the session goes
  /// to wss://<host>/mqtt (ws:// for http).
  std::string endpointUrl;
  std::shared_ptr<IdentityClient> credentialsProvider;

  /// Absent when the region is not a known one (not positive), there is no credentials
  /// provider, or the endpoint is not an http(s) or ws(s) URL with a host.
  static std::optional<ServiceConfiguration> make(int region, std::string endpointUrl,
                                                  std::shared_ptr<IdentityClient> credentials);
};

/// The client's MQTT settings.
struct MqttConfiguration {
  std::string username;
  std::string password;
  /// A session whose broker answers nothing ends, reported Disconnected, within two and a half
  /// times this (the ping goes out after this long without a word from the broker, and the
  /// client waits one and a half times as long for its answer) and 5 s of the client's checks:
  /// within 35 s by default.
  int keepAliveSeconds = 12;
  /// An attempt that has not come up this long after it started fails (ConnectionError), within
  /// this and 5 s of the client's checks: within 15 s by default.
  int connectTimeoutSeconds = 10;
};

struct WebSocketConnectOptions {
  std::string clientId;
  bool cleanSession = true;
  std::string customAuthorizerName;
  std::string tokenKeyName;
  std::string tokenValue;
  std::string tokenSignature;
};

class IotDataManager {
 public:
  using StatusCallback = std::function<void(MqttStatus)>;
  using MessageHandler = std::function<void(const std::string& topic, const std::string& payload)>;
  /// True when the broker acknowledged (a QoS 0 publish: when it was written out).
  using AckCallback = std::function<void(bool acknowledged)>;

  virtual ~IotDataManager() = default;

  /// Starts a session over WebSocket. The authorizer values travel as the upgrade request's
  /// header fields "x-amz-customauthorizer-name", "<token key name>: <token value>" and
  /// "x-amz-customauthorizer-signature", in that order. False, with nothing sent or reported,
  /// when the client id holds CR, LF or NUL, the token key name is no field name or an
  /// authorizer value no field value (HttpRequest::isFieldName, isFieldValue), or a session is
  /// already connecting or up. Otherwise the status callback reports Connecting, then Connected
  /// or ConnectionRefused or ConnectionError; a session that was up ends with one Disconnected,
  /// whether it was lost or disconnect() asked for it.
  virtual bool connectUsingWebSocket(const WebSocketConnectOptions& options,
                                     StatusCallback status) = 0;
  /// Ends the session or the attempt, reporting Disconnected; nothing when there is none.
  virtual void disconnect() = 0;

  /// Hands the text over for the topic and answers at once whether the client took it: false
  /// while not connected, for a topic that is empty or holds a wildcard or NUL, or when the
  /// window of unacknowledged publishes is full. A publish that was taken is reported exactly
  /// once through the callback: acknowledged, or not when the session ended first.
  ///
  /// A publish the broker leaves unanswered for the keep-alive (steady clock of the environment)
  /// holds no place in the window from then on. The client keeps such a publish until its answer
  /// or the session's end. Once it keeps a window of them it takes no more, and ends the session
  /// (reported Disconnected, as a lost one) once none of its publishes is within the keep-alive
  /// (as an answer or an offered publish finds), so the answers to those still in time are not
  /// lost. A full window in time may pass the keep-alive at once, so it may keep up to a window
  /// of them beyond a full one: fewer than two windows of publishes in all, in time or past it.
  virtual bool publish(std::string_view text, const std::string& topic, MqttQos qos,
                       AckCallback ack = {}) = 0;
  /// Subscribes the exact topic (no wildcards) with its handler, replacing an earlier handler
  /// of that topic. Messages reach only the handler of the topic they arrived on. False while
  /// not connected or for an unusable topic; the callback reports the broker's answer.
  virtual bool subscribe(const std::string& topic, MqttQos qos, MessageHandler handler,
                         AckCallback ack = {}) = 0;
  /// Drops the topic's handler at once and unsubscribes; false when nothing could be sent.
  virtual bool unsubscribe(const std::string& topic, AckCallback ack = {}) = 0;
  /// Requests the thing's shadow: an empty QoS 1 publish on "$aws/things/<thing>/shadow/get".
  virtual bool getShadow(const std::string& thingName) = 0;
};

/// The messaging service: identity client and the registry of clients by key.
class IotMessaging {
 public:
  virtual ~IotMessaging() = default;
  virtual std::shared_ptr<IdentityClient> identityClient() = 0;
  /// Makes a client and registers it under the key, replacing an earlier one; the earlier one
  /// lives on as long as someone holds it. None when the client cannot be made.
  virtual std::shared_ptr<IotDataManager> registerDataManager(const ServiceConfiguration& service,
                                                              const MqttConfiguration& mqtt,
                                                              const std::string& key) = 0;
  /// The client registered under the key, or none.
  virtual std::shared_ptr<IotDataManager> dataManager(const std::string& key) = 0;
};

/// The service over Eclipse Paho MQTT C (asynchronous). TLS peers of wss sessions are verified,
/// certificate and host name. When the process exits, the publishes its clients have in flight
/// within the keep-alive get kExitAnswerWait (within the exit's deadline) for their answers,
/// which are reported as ever, unless the exit runs on the delivery thread; then every client it
/// made ends (its Paho handle goes, and with the last one Paho's own threads), and then its
/// delivery thread: what was pending by then is not reported.
class PahoIotMessaging final : public IotMessaging {
 public:
  /// Short: a broker that answers at all answers within a round trip, and one that has gone
  /// silent holds up the exit by this much.
  static constexpr std::chrono::seconds kExitAnswerWait{1};

  struct Options {
    /// A PEM file of authorities to trust instead of the system's.
    std::optional<std::string> caFile{};
    /// The most publishes handed over and not yet acknowledged within the keep-alive, per
    /// client; with those past the keep-alive it holds fewer than twice as many (publish).
    int publishWindow = 1000;
    /// The identity client; a LocalIdentityClient when none is given.
    std::shared_ptr<IdentityClient> identity{};
  };

  PahoIotMessaging() : PahoIotMessaging(Options{}) {}
  explicit PahoIotMessaging(Options options);
  ~PahoIotMessaging() override;
  PahoIotMessaging(const PahoIotMessaging&) = delete;
  PahoIotMessaging& operator=(const PahoIotMessaging&) = delete;

  std::shared_ptr<IdentityClient> identityClient() override;
  std::shared_ptr<IotDataManager> registerDataManager(const ServiceConfiguration& service,
                                                      const MqttConfiguration& mqtt,
                                                      const std::string& key) override;
  std::shared_ptr<IotDataManager> dataManager(const std::string& key) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarvolin::platform
