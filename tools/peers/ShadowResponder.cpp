/*
 * Answers shadow get requests from a broker subscription callback, taking the reply from the set
 * documents, then the fallback, then an empty desired state. Each reply is published at once or
 * queued in held_ for a holder thread, started with the first held answer, that publishes it when
 * due. mutex_ guards documents_, held_ and stopping_, and the destructor sets stopping_, then
 * wakes and joins that thread.
 */
#include "peers/ShadowResponder.hpp"

#include <algorithm>

namespace tarvolin::peers {

namespace {
const std::string kPrefix = "$aws/things/";
const std::string kGetSuffix = "/shadow/get";
}  // namespace

ShadowResponder::ShadowResponder(int brokerTcpPort, DocumentFor fallback, RequestSeen seen,
                                 MqttPeer::Options client, DelayFor delay)
    : fallback_(std::move(fallback)),
      seen_(std::move(seen)),
      delay_(std::move(delay)),
      client_(brokerTcpPort, "shadow-responder", std::move(client)) {}

ShadowResponder::~ShadowResponder() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock before notifying, so the holder cannot miss the wake-up between checking
    // stopping_ and waiting.
    stopping_ = true;
  }
  heldChanged_.notify_all();
  if (holder_.joinable()) holder_.join();
}

bool ShadowResponder::start() {
  // "#" would not match topics that begin with '$'.
  return client_.connect() &&
         client_.subscribe(
             kPrefix + "+" + kGetSuffix, 1, [this](const std::string& topic, const std::string&) {
               // Cuts the thing out between prefix and suffix: "$aws/things/lamp/shadow/get" is 27
               // bytes, and removing 12 and 11 leaves "lamp".
               const std::string thing =
                   topic.substr(kPrefix.size(), topic.size() - kPrefix.size() - kGetSuffix.size());
               std::optional<std::string> document;
               {
                 // The lock covers only the lookup, so fallback_, seen_ and delay_ run without it.
                 std::lock_guard lock(mutex_);
                 auto found = documents_.find(thing);
                 if (found != documents_.end()) document = found->second;
               }
               if (!document && fallback_) document = fallback_(thing);
               if (seen_) seen_(thing);
               const std::string answer = document.value_or(R"({"state":{"desired":{}}})");
               const auto delay = delay_ ? delay_(thing) : std::chrono::milliseconds::zero();
               if (delay <= std::chrono::milliseconds::zero()) {
                 client_.publishAsync(topic + "/accepted", answer, 1);
                 return;
               }
               std::lock_guard lock(mutex_);
               // Once the destructor has begun, no answer is queued and no holder thread is
               // started after its join.
               if (stopping_) return;
               held_.push_back(
                   {std::chrono::steady_clock::now() + delay, topic + "/accepted", answer});
               // The holder is started only once; later answers wake it so it can look again for
               // the earliest due time.
               if (!holder_.joinable()) holder_ = std::thread([this] { answerWhenDue(); });
               heldChanged_.notify_all();
             });
}

void ShadowResponder::answerWhenDue() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (held_.empty()) {
      heldChanged_.wait(lock);
      continue;
    }
    // held_ is kept unsorted, so each pass searches for the earliest due answer.
    const auto next = std::min_element(held_.begin(), held_.end(),
                                       [](const auto& a, const auto& b) { return a.due < b.due; });
    // A copy: an answer held while this waits may move every element of held_.
    const auto nextDue = next->due;
    if (std::chrono::steady_clock::now() < nextDue) {
      heldChanged_.wait_until(lock, nextDue);
      continue;
    }
    const HeldAnswer due = std::move(*next);
    held_.erase(next);
    // Unlocked while publishing so the callback can queue more answers meanwhile.
    lock.unlock();
    client_.publishAsync(due.topic, due.document, 1);
    lock.lock();
  }
}

void ShadowResponder::setDocument(const std::string& thing, const std::string& document) {
  std::lock_guard lock(mutex_);
  documents_[thing] = document;
}

bool ShadowResponder::publishUpdate(const std::string& thing, const std::string& document) {
  return client_.publish(kPrefix + thing + "/shadow/update/accepted", document, 1);
}

}  // namespace tarvolin::peers
