// Stands in for the device-shadow service on the test broker: every empty publish on
// "$aws/things/<thing>/shadow/get" is answered on ".../shadow/get/accepted" with the document
// set for that thing (an empty desired state when none was set). It can also publish a change
// on ".../shadow/update/accepted".
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/Inbox.hpp"
#include "support/TestMqttClient.hpp"

namespace tarvolin::testing {

class ShadowResponder {
 public:
  explicit ShadowResponder(int brokerTcpPort);

  /// Connects and subscribes; true once it answers requests.
  bool start();
  void setDocument(const std::string& thing, const std::string& document);
  /// Publishes the document on the thing's update/accepted topic.
  bool publishUpdate(const std::string& thing, const std::string& document);
  /// The things whose shadow was requested, in order.
  const Inbox<std::string>& requests() const { return requests_; }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> documents_;
  Inbox<std::string> requests_;
  TestMqttClient client_;  // last: it goes first, so no callback outlives the members above
};

}  // namespace tarvolin::testing
