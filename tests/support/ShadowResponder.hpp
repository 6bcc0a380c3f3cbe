// Stands in for the device-shadow service on the test broker (see peers/ShadowResponder.hpp) and
// keeps the things whose shadow was requested, in order.
#pragma once

#include <string>

#include "peers/ShadowResponder.hpp"
#include "support/Inbox.hpp"

namespace tarvolin::testing {

class ShadowResponder {
 public:
  explicit ShadowResponder(int brokerTcpPort)
      : responder_(brokerTcpPort, {}, [this](const std::string& thing) { requests_.push(thing); }) {
  }

  /// Connects and subscribes; true once it answers requests.
  bool start() { return responder_.start(); }
  /// The document that answers the thing's requests (an empty desired state when none was set).
  void setDocument(const std::string& thing, const std::string& document) {
    responder_.setDocument(thing, document);
  }
  /// Publishes the document on the thing's update/accepted topic.
  bool publishUpdate(const std::string& thing, const std::string& document) {
    return responder_.publishUpdate(thing, document);
  }
  const Inbox<std::string>& requests() const { return requests_; }

 private:
  Inbox<std::string> requests_;
  peers::ShadowResponder responder_;  // last: it goes first, so no callback outlives requests_
};

}  // namespace tarvolin::testing
