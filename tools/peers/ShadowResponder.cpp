#include "peers/ShadowResponder.hpp"

namespace tarvolin::peers {

namespace {
const std::string kPrefix = "$aws/things/";
const std::string kGetSuffix = "/shadow/get";
}  // namespace

ShadowResponder::ShadowResponder(int brokerTcpPort, DocumentFor fallback, RequestSeen seen,
                                 MqttPeer::Options client)
    : fallback_(std::move(fallback)),
      seen_(std::move(seen)),
      client_(brokerTcpPort, "shadow-responder", std::move(client)) {}

bool ShadowResponder::start() {
  // "#" would not match topics that begin with '$'.
  return client_.connect() &&
         client_.subscribe(
             kPrefix + "+" + kGetSuffix, 1, [this](const std::string& topic, const std::string&) {
               const std::string thing =
                   topic.substr(kPrefix.size(), topic.size() - kPrefix.size() - kGetSuffix.size());
               std::optional<std::string> document;
               {
                 std::lock_guard lock(mutex_);
                 auto found = documents_.find(thing);
                 if (found != documents_.end()) document = found->second;
               }
               if (!document && fallback_) document = fallback_(thing);
               if (seen_) seen_(thing);
               client_.publishAsync(topic + "/accepted",
                                    document.value_or(R"({"state":{"desired":{}}})"), 1);
             });
}

void ShadowResponder::setDocument(const std::string& thing, const std::string& document) {
  std::lock_guard lock(mutex_);
  documents_[thing] = document;
}

bool ShadowResponder::publishUpdate(const std::string& thing, const std::string& document) {
  return client_.publish(kPrefix + thing + "/shadow/update/accepted", document, 1);
}

}  // namespace tarvolin::peers
