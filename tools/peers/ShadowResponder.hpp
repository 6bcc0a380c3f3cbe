// Stands in for the device-shadow service on a broker: every publish on
// "$aws/things/<thing>/shadow/get" is answered on ".../shadow/get/accepted" with the document set
// for that thing, else the fallback's document for it, else an empty desired state, at once or
// after the delay chosen for that thing. It can also publish a change on
// ".../shadow/update/accepted".
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peers/MqttPeer.hpp"

namespace tarvolin::peers {

class ShadowResponder {
 public:
  using DocumentFor = std::function<std::optional<std::string>(const std::string& thing)>;
  using RequestSeen = std::function<void(const std::string& thing)>;
  /// How long the answer for the thing is held back; zero answers at once.
  using DelayFor = std::function<std::chrono::milliseconds(const std::string& thing)>;

  /// `fallback`, `seen` and `delay` run on the client's reader thread and must not block;
  /// `client` says how its client connects.
  explicit ShadowResponder(int brokerTcpPort, DocumentFor fallback = {}, RequestSeen seen = {},
                           MqttPeer::Options client = {}, DelayFor delay = {});
  /// Answers still held back are dropped.
  ~ShadowResponder();
  ShadowResponder(const ShadowResponder&) = delete;
  ShadowResponder& operator=(const ShadowResponder&) = delete;

  /// Connects and subscribes; true once it answers requests.
  bool start();
  /// True while its client is connected with its subscription in place.
  bool answering() { return client_.waitUntilUp(std::chrono::milliseconds(0)); }
  void setDocument(const std::string& thing, const std::string& document);
  /// Publishes the document on the thing's update/accepted topic.
  bool publishUpdate(const std::string& thing, const std::string& document);

 private:
  struct HeldAnswer {
    std::chrono::steady_clock::time_point due;
    std::string topic;
    std::string document;
  };
  /// Publishes the held answers as they fall due, until the responder goes.
  void answerWhenDue();

  const DocumentFor fallback_;
  const RequestSeen seen_;
  const DelayFor delay_;
  std::mutex mutex_;
  std::map<std::string, std::string> documents_;
  std::condition_variable heldChanged_;
  std::vector<HeldAnswer> held_;
  bool stopping_ = false;
  std::thread holder_;  // made with the first answer held back; joined before client_ goes
  MqttPeer client_;     // last: it goes first, so no callback outlives the members above
};

}  // namespace tarvolin::peers
