// Stands in for the device-shadow service on a broker: every publish on
// "$aws/things/<thing>/shadow/get" is answered on ".../shadow/get/accepted" with the document set
// for that thing, else the fallback's document for it, else an empty desired state. It can also
// publish a change on ".../shadow/update/accepted".
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "peers/MqttPeer.hpp"

namespace tarvolin::peers {

class ShadowResponder {
 public:
  using DocumentFor = std::function<std::optional<std::string>(const std::string& thing)>;
  using RequestSeen = std::function<void(const std::string& thing)>;

  /// `fallback` and `seen` run on the client's reader thread and must not block; `client` says
  /// how its client connects.
  explicit ShadowResponder(int brokerTcpPort, DocumentFor fallback = {}, RequestSeen seen = {},
                           MqttPeer::Options client = {});

  /// Connects and subscribes; true once it answers requests.
  bool start();
  void setDocument(const std::string& thing, const std::string& document);
  /// Publishes the document on the thing's update/accepted topic.
  bool publishUpdate(const std::string& thing, const std::string& document);

 private:
  const DocumentFor fallback_;
  const RequestSeen seen_;
  std::mutex mutex_;
  std::map<std::string, std::string> documents_;
  MqttPeer client_;  // last: it goes first, so no callback outlives the members above
};

}  // namespace tarvolin::peers
