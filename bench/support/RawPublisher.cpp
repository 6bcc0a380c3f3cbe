/*
 * Drives a Paho asynchronous MQTT client for the raw baseline. The constructor creates the handle
 * with no persistence and registers onMessage. connect blocks until onConnected or onConnectFailed
 * sets connectState_. publish hands QoS 1 messages to Paho, and window_ tracks each one until
 * onPublished or onPublishFailed answers. Paho's callbacks run on its own threads and reach the
 * object through the context pointer `this`, so connectState_ is atomic, and received payloads
 * pass through messages_ under messagesMutex_, which nextMessage drains in arrival order.
 */
#include "support/RawPublisher.hpp"

#include <atomic>

#include "peers/Loopback.hpp"
#include "support/BenchRun.hpp"

namespace tarvolin::bench {

RawPublisher::RawPublisher(const std::string& serverUri, const std::string& clientId) {
  MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
  create.MQTTVersion = MQTTVERSION_3_1_1;
  // With sending while disconnected off, Paho refuses a publish made before the connection is up
  // instead of buffering it.
  create.sendWhileDisconnected = 0;
  create.maxBufferedMessages = kBufferedMessages;
  if (MQTTAsync_createWithOptions(&handle_, serverUri.c_str(), clientId.c_str(),
                                  MQTTCLIENT_PERSISTENCE_NONE, nullptr,
                                  &create) != MQTTASYNC_SUCCESS) {
    // A null handle makes connect return false, and the destructor does nothing.
    handle_ = nullptr;
    return;
  }
  // Only the message-arrived callback is set; connection loss and delivery completion are left
  // unhandled here.
  MQTTAsync_setCallbacks(handle_, this, nullptr, onMessage, nullptr);
}

RawPublisher::~RawPublisher() {
  if (!handle_) return;
  // The disconnect waits up to 1000 ms for outstanding work, and the wait below keeps
  // MQTTAsync_destroy from running while the disconnect is still under way.
  if (MQTTAsync_isConnected(handle_)) {
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = 1000;
    MQTTAsync_disconnect(handle_, &options);
    eventually([this] { return !MQTTAsync_isConnected(handle_); });
  }
  MQTTAsync_destroy(&handle_);
}

bool RawPublisher::connect(const Credentials& credentials) {
  if (!handle_) return false;
  MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer_ws;
  // Paho keeps pointing at the header fields: they live as long as the client.
  credentials_ = credentials;
  if (!credentials_.username.empty()) options.username = credentials_.username.c_str();
  if (!credentials_.password.empty()) options.password = credentials_.password.c_str();
  // Cleared so that a repeated connect sends only this call's headers; the entries point into
  // credentials_, which was just replaced.
  headers_.clear();
  for (const auto& [name, value] : credentials_.headers) {
    headers_.push_back({name.c_str(), value.c_str()});
  }
  if (!headers_.empty()) {
    // Paho reads the header list up to an entry whose name and value are both null.
    headers_.push_back({nullptr, nullptr});
    options.httpHeaders = headers_.data();
  }
  options.MQTTVersion = MQTTVERSION_3_1_1;
  options.keepAliveInterval = 60;
  options.cleansession = 1;
  options.onSuccess = onConnected;
  options.onFailure = onConnectFailed;
  options.context = this;
  // Reset before connecting so that the outcome of an earlier attempt is not mistaken for this
  // one.
  connectState_ = 0;
  if (MQTTAsync_connect(handle_, &options) != MQTTASYNC_SUCCESS) return false;
  // False both when no answer comes within eventually's wait and when onConnectFailed set the
  // state to 2.
  return eventually([this] { return connectState_ != 0; }) && connectState_ == 1;
}

bool RawPublisher::publish(const std::string& topic, std::string_view payload) {
  MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
  response.onSuccess = onPublished;
  response.onFailure = onPublishFailed;
  response.context = this;
  MQTTAsync_message message = MQTTAsync_message_initializer;
  message.payload = const_cast<char*>(payload.data());  // Paho copies it
  message.payloadlen = static_cast<int>(payload.size());
  message.qos = 1;
  // The window is told before the hand-over, since onPublished may run on Paho's thread before
  // MQTTAsync_sendMessage returns; refused() is called for a message Paho would not take, which
  // gets no answer.
  window_.opened();
  if (MQTTAsync_sendMessage(handle_, topic.c_str(), &message, &response) == MQTTASYNC_SUCCESS) {
    return true;
  }
  window_.refused();
  return false;
}

bool RawPublisher::subscribe(const std::string& topic) {
  MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
  // The response options carry no callbacks, so the broker's SUBACK is never observed.
  return MQTTAsync_subscribe(handle_, topic.c_str(), 0, &response) == MQTTASYNC_SUCCESS;
}

std::optional<std::string> RawPublisher::nextMessage() {
  std::unique_lock lock(messagesMutex_);
  // Waits at most peers::kPeerWaitLimit; the predicate also returns at once when a message is
  // already queued.
  if (!messageArrived_.wait_for(lock, peers::kPeerWaitLimit, [&] { return !messages_.empty(); })) {
    return std::nullopt;
  }
  std::string payload = std::move(messages_.front());
  messages_.pop_front();
  return payload;
}

int RawPublisher::onMessage(void* context, char* topic, int, MQTTAsync_message* message) {
  auto* self = static_cast<RawPublisher*>(context);
  {
    std::lock_guard lock(self->messagesMutex_);
    auto& payload = self->messages_.emplace_back();
    // An empty payload still queues an empty string, so nextMessage sees every arrival.
    if (message->payloadlen > 0) {
      payload.assign(static_cast<const char*>(message->payload),
                     static_cast<std::size_t>(message->payloadlen));
    }
  }
  // The notification comes after the lock is released, so the woken reader does not block on it.
  self->messageArrived_.notify_one();
  MQTTAsync_freeMessage(&message);
  MQTTAsync_free(topic);
  // Returning 1 tells Paho the message was handled, which is why the handler frees the message and
  // the topic itself.
  return 1;
}

void RawPublisher::onConnected(void* context, MQTTAsync_successData*) {
  static_cast<RawPublisher*>(context)->connectState_ = 1;
}

void RawPublisher::onConnectFailed(void* context, MQTTAsync_failureData*) {
  static_cast<RawPublisher*>(context)->connectState_ = 2;
}

void RawPublisher::onPublished(void* context, MQTTAsync_successData*) {
  static_cast<RawPublisher*>(context)->window_.answered(true);
}

void RawPublisher::onPublishFailed(void* context, MQTTAsync_failureData*) {
  static_cast<RawPublisher*>(context)->window_.answered(false);
}

}  // namespace tarvolin::bench
