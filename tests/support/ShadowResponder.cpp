/*
 * Answers shadow get requests on the test broker. It subscribes to the get topic of every thing
 * and replies on the matching accepted topic with the document set for that thing, or with an
 * empty desired state. It also records the name of each thing whose shadow was requested.
 */
#include "support/ShadowResponder.hpp"

namespace tarvolin::testing {

namespace {
const std::string kPrefix = "$aws/things/";
const std::string kGetSuffix = "/shadow/get";
}  // namespace

ShadowResponder::ShadowResponder(int brokerTcpPort) : client_(brokerTcpPort, "shadow-responder") {}

bool ShadowResponder::start() {
  // "#" would not match topics that begin with '$'.
  return client_.connect() &&
         client_.subscribe(
             kPrefix + "+" + kGetSuffix, 1, [this](const std::string& topic, const std::string&) {
               // Cuts out the thing's name between the prefix and the suffix; for example,
               // $aws/things/car7/shadow/get gives car7.
               const std::string thing =
                   topic.substr(kPrefix.size(), topic.size() - kPrefix.size() - kGetSuffix.size());
               std::string document = R"({"state":{"desired":{}}})";
               {
                 std::lock_guard lock(mutex_);
                 // The map is read under the lock, because setDocument may change it from the
                 // test's thread while callbacks arrive.
                 auto found = documents_.find(thing);
                 if (found != documents_.end()) document = found->second;
               }
               // The request is recorded before the reply is published, so a client that got the
               // reply finds its request already in requests_.
               requests_.push(thing);
               client_.publishAsync(topic + "/accepted", document, 1);
             });
}

void ShadowResponder::setDocument(const std::string& thing, const std::string& document) {
  std::lock_guard lock(mutex_);
  documents_[thing] = document;
}

bool ShadowResponder::publishUpdate(const std::string& thing, const std::string& document) {
  return client_.publish(kPrefix + thing + "/shadow/update/accepted", document, 1);
}

}  // namespace tarvolin::testing
