#include "platform/network/IotMessaging.hpp"

#include <MQTTAsync.h>
#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/Environment.hpp"
#include "platform/network/HttpSession.hpp"
#include "platform/runtime/ProcessExit.hpp"

namespace tarvolin::platform {

namespace {

using Task = std::function<void()>;

// Set while one of our Paho callbacks runs: code there must not block on a join.
thread_local int pahoCallbackDepth = 0;
struct InPahoCallback {
  InPahoCallback() { ++pahoCallbackDepth; }
  ~InPahoCallback() { --pahoCallbackDepth; }
  InPahoCallback(const InPahoCallback&) = delete;
  InPahoCallback& operator=(const InPahoCallback&) = delete;
};

struct ServerUri {
  std::string uri;
  bool tls = false;
};

// "https://host/" -> "wss://host:443/mqtt"; "http://host:port/" -> "ws://host:port/mqtt".
std::optional<ServerUri> webSocketServerUri(const std::string& endpointUrl) {
  if (endpointUrl.find('\0') != std::string::npos) return std::nullopt;
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  std::optional<ServerUri> result;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(url, CURLUPART_URL, endpointUrl.c_str(), CURLU_NON_SUPPORT_SCHEME) ==
          CURLUE_OK &&
      curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
    const std::string_view s(scheme);
    const bool tls = s == "https" || s == "wss";
    if (tls || s == "http" || s == "ws") {
      std::string portText = tls ? "443" : "80";
      if (curl_url_get(url, CURLUPART_PORT, &port, 0) == CURLUE_OK && port) portText = port;
      result =
          ServerUri{std::string(tls ? "wss://" : "ws://") + host + ":" + portText + "/mqtt", tls};
    }
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(url);
  return result;
}

bool hasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// A topic a client may publish to or subscribe exactly: no wildcards, no NUL.
bool isExactTopic(const std::string& topic) {
  return !topic.empty() && topic.size() <= 65535 &&
         topic.find_first_of(std::string_view("+#\0", 3)) == std::string::npos;
}

// One serial thread that runs every report and message of the service's clients. Stopping
// runs what is queued, then ends.
//
// Waking a sleeping thread is the dearest step of an acknowledgement, so acknowledgements that
// come in a stream are collected: one posted `batched` while the thread is collecting does not
// wake it, and the thread takes what came every kCollectEvery. It collects from the first
// batched task it ran until kIdleRounds rounds found nothing. Anything else wakes it at once,
// and everything runs in the order it was posted.
class DeliveryQueue {
 public:
  static constexpr auto kCollectEvery = std::chrono::milliseconds(1);
  static constexpr int kIdleRounds = 3;

  DeliveryQueue() : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_] { state->run(); });
    threadId_ = thread_.get_id();
  }
  ~DeliveryQueue() {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
    }
    state_->wake.notify_all();
    if (!thread_.joinable()) return;  // ended for the exit already
    // Never wait for the thread on itself, nor inside a Paho callback (a queued handler may
    // need Paho's lock, which that callback's thread holds).
    if (thread_.get_id() == std::this_thread::get_id() || pahoCallbackDepth > 0) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  bool isCurrent() const { return threadId_ == std::this_thread::get_id(); }

  /// `batched`: the task may wait for the thread's next collecting round (kCollectEvery at
  /// most) instead of waking it.
  void post(Task task, bool batched = false) {
    bool wake = true;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->exiting) return;  // nothing runs any more
      state_->tasks.push_back({std::move(task), batched});
      if (batched && state_->collecting) {
        wake = false;
      } else if (!batched) {
        ++state_->urgent;
      }
    }
    if (wake) state_->wake.notify_one();
  }

  /// Waits until the tasks posted before the call have run, or until `until`; not at all on
  /// the thread itself, which cannot run them while it waits.
  void runThrough(std::chrono::steady_clock::time_point until) {
    if (isCurrent()) return;
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    post([ran] { ran->set_value(); });
    done.wait_until(until);
  }

  // The process exits: what is queued is dropped, and the thread ends after the task it runs
  // (waited for until exitWaitDeadline() at most, never on the thread itself).
  void stopForExit() {
    std::deque<Queued> dropped;  // goes after the lock
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->exiting = true;
    dropped.swap(state_->tasks);
    state_->wake.notify_all();
    endThreadForExit(thread_, lock, state_->wake, [this] { return state_->ended; });
  }

 private:
  struct Queued {
    Task task;
    bool batched = false;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Queued> tasks;
    int urgent = 0;           // queued tasks that were not posted batched
    bool collecting = false;  // batched tasks wait for the next round
    bool stopping = false;
    bool exiting = false;  // stopping for the process's exit: nothing queued runs
    bool ended = false;

    void run() {
      std::unique_lock lock(mutex);
      int idleRounds = 0;
      for (;;) {
        if (collecting) {
          wake.wait_for(lock, kCollectEvery, [this] { return stopping || urgent > 0; });
        } else {
          wake.wait(lock, [this] { return stopping || !tasks.empty(); });
        }
        if (exiting || (stopping && tasks.empty())) break;
        if (tasks.empty()) {
          if (++idleRounds >= kIdleRounds) collecting = false;
          continue;
        }
        idleRounds = 0;
        while (!tasks.empty() && !exiting) {
          Queued next = std::move(tasks.front());
          tasks.pop_front();
          if (next.batched) {
            collecting = true;
          } else {
            --urgent;
          }
          lock.unlock();
          next.task();
          next.task = nullptr;
          lock.lock();
        }
      }
      ended = true;
      wake.notify_all();
    }
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
  std::thread::id threadId_;
};

class Session;

// Paho callbacks carry a number, never a pointer: a callback that arrives after its session
// or operation is gone finds nothing and does nothing.
class CallbackContexts {
 public:
  static CallbackContexts& shared() {
    static auto* contexts = new CallbackContexts();  // outlives every Paho thread
    return *contexts;
  }
  std::uintptr_t add(std::weak_ptr<Session> session) {
    std::lock_guard lock(mutex_);
    const std::uintptr_t id = next_++;
    entries_.emplace(id, std::move(session));
    return id;
  }
  std::shared_ptr<Session> find(void* context) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(reinterpret_cast<std::uintptr_t>(context));
    return found == entries_.end() ? nullptr : found->second.lock();
  }
  void remove(std::uintptr_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
  }

 private:
  std::mutex mutex_;
  std::uintptr_t next_ = 1;
  std::unordered_map<std::uintptr_t, std::weak_ptr<Session>> entries_;
};

void* asContext(std::uintptr_t id) {
  return reinterpret_cast<void*>(id);
}
std::uintptr_t asId(void* context) {
  return reinterpret_cast<std::uintptr_t>(context);
}

struct Settings {
  std::string serverUri;
  bool tls = false;
  MqttConfiguration mqtt;
  std::optional<std::string> caFile;
  int publishWindow = 1000;
  std::shared_ptr<Clock> clock;  // its steady reading measures the keep-alive a publish waits
};

// One client's state. Locks: pahoGuard_ is held shared around every Paho call on handle_ and
// exclusively to replace or destroy the handle; mutex_ guards the rest and is never held
// while calling Paho, so Paho's callbacks (which take mutex_) cannot deadlock with us.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Settings settings, std::shared_ptr<DeliveryQueue> queue)
      : settings_(std::move(settings)), queue_(std::move(queue)) {}

  bool connect(const WebSocketConnectOptions& options, IotDataManager::StatusCallback status);
  void disconnect();
  bool publish(std::string_view text, const std::string& topic, MqttQos qos,
               IotDataManager::AckCallback ack);
  bool subscribe(const std::string& topic, MqttQos qos, IotDataManager::MessageHandler handler,
                 IotDataManager::AckCallback ack);
  bool unsubscribe(const std::string& topic, IotDataManager::AckCallback ack);
  /// Waits until none of its publishes within the keep-alive awaits its answer, or until `until`.
  /// The callbacks of the answers that came are on the delivery thread's queue by then.
  void waitForPublishes(std::chrono::steady_clock::time_point until);
  /// Ends the client for good: its Paho handle goes, and none of its callbacks runs any more
  /// once this returns (for the exit, a callback under way is waited for until
  /// exitWaitDeadline() at most).
  void shutdown(bool forExit = false);

  // From Paho's threads.
  void connectSucceeded(std::uintptr_t attempt);
  void connectFailed(std::uintptr_t attempt, int code);
  void sessionEnded(std::uintptr_t attempt);
  void messageArrived(std::uintptr_t attempt, std::string topic, std::string payload);
  void operationDone(std::uintptr_t id, bool ok);

 private:
  enum class Phase { Idle, Connecting, Connected, Disconnecting };
  enum class Kind { Publish, Subscribe, Unsubscribe };
  struct Pending {
    Pending(Kind k, IotDataManager::AckCallback a, SteadyTime at)
        : kind(k), ack(std::move(a)), takenAt(at) {}
    Kind kind;
    IotDataManager::AckCallback ack;
    bool handingOver = true;    // the Paho call has not returned yet
    std::optional<bool> early;  // an outcome that came before it returned
    SteadyTime takenAt;         // publishes: when it was handed to Paho
    bool overdue = false;       // a publish left unanswered past the keep-alive
  };

  // mutex_ held.
  std::uintptr_t track(Kind kind, IotDataManager::AckCallback ack, SteadyTime at = {});
  /// Whether a publish may be taken at `now`. Sets `endSession` once, when the session is to
  /// end: it holds a window of overdue publishes or more and none in time. mutex_ held.
  bool admitsPublish(SteadyTime now, bool& endSession);
  /// Counts the publishes unanswered past the keep-alive out of the window. mutex_ held.
  void countOverdue(SteadyTime now);
  /// Ends the session from the delivery thread once the last publish in time was answered
  /// while it holds a window of overdue ones or more. mutex_ held.
  void endWhenNoneInTime();
  // Runs it on the delivery thread; `batched` as for DeliveryQueue::post.
  void deliver(Task callback, bool batched = false);
  void report(MqttStatus status);            // mutex_ held
  void resolve(std::uintptr_t id, bool ok);  // mutex_ held
  /// A publish answered or never taken leaves the count it was in; waitForPublishes hears of the
  /// last.
  void countAnswered(const Pending& pending);      // mutex_ held
  void failPending();                              // mutex_ held
  bool handedOver(std::uintptr_t id, bool taken);  // after the Paho call
  IotDataManager::MessageHandler handlerFor(std::uintptr_t attempt, const std::string& topic);

  const Settings settings_;
  const std::shared_ptr<DeliveryQueue> queue_;

  std::shared_mutex pahoGuard_;
  std::mutex mutex_;
  MQTTAsync handle_ = nullptr;
  std::uintptr_t attempt_ = 0;  // callback context of handle_
  Phase phase_ = Phase::Idle;
  bool shutDown_ = false;
  // The delivery thread's side, apart from mutex_, which Paho's threads hold while they hand a
  // report over: a callback starting there never waits for them.
  std::mutex deliveryMutex_;
  bool delivering_ = true;
  int callbacksRunning_ = 0;
  std::condition_variable callbacksDone_;
  IotDataManager::StatusCallback status_;
  std::map<std::string, IotDataManager::MessageHandler> handlers_;
  std::unordered_map<std::uintptr_t, Pending> pending_;
  // The publishes Paho holds, taken and not yet answered: those within the keep-alive fill the
  // window; those past it (overdue) hold no place there, but Paho keeps each until its answer or
  // the session's end. A window of overdue ones or more makes the session one that is ending: it
  // takes no more and ends once none is in time, which lets Paho drop them. They are counted when
  // a publish is offered to a full window, so a whole window may turn overdue at once: fewer
  // than two windows are overdue at most.
  int publishesInFlight_ = 0;
  int publishesOverdue_ = 0;
  bool publishesAwaited_ = false;  // waitForPublishes waits: told when none is in flight
  std::condition_variable publishesAnswered_;
  bool ending_ = false;
  bool endAsked_ = false;
  // Texts the current attempt's connect options point at.
  std::vector<std::string> headerTexts_;
  std::vector<MQTTAsync_nameValue> headers_;
};

// Paho callbacks: copy what they need, hand over to the session and return at once.

void onConnectSuccess(void* context, MQTTAsync_successData*) {
  InPahoCallback inside;
  try {
    if (auto s = CallbackContexts::shared().find(context)) s->connectSucceeded(asId(context));
  } catch (...) {
  }
}

void onConnectFailure(void* context, MQTTAsync_failureData* data) {
  InPahoCallback inside;
  try {
    if (auto s = CallbackContexts::shared().find(context)) {
      s->connectFailed(asId(context), data ? data->code : MQTTASYNC_FAILURE);
    }
  } catch (...) {
  }
}

void onSessionEnded(void* context, char* cause) {
  InPahoCallback inside;
  (void)cause;  // always null, Paho says
  try {
    if (auto s = CallbackContexts::shared().find(context)) s->sessionEnded(asId(context));
  } catch (...) {
  }
}

void onDisconnectDone(void* context, MQTTAsync_successData*) {
  onSessionEnded(context, nullptr);
}
void onDisconnectFailed(void* context, MQTTAsync_failureData*) {
  onSessionEnded(context, nullptr);
}

int onMessageArrived(void* context, char* topicName, int topicLength, MQTTAsync_message* message) {
  InPahoCallback inside;
  try {
    std::string topic = topicLength > 0 ? std::string(topicName, static_cast<size_t>(topicLength))
                                        : std::string(topicName);
    std::string payload;
    if (message->payload && message->payloadlen > 0) {
      payload.assign(static_cast<const char*>(message->payload),
                     static_cast<size_t>(message->payloadlen));
    }
    MQTTAsync_freeMessage(&message);
    MQTTAsync_free(topicName);
    if (auto s = CallbackContexts::shared().find(context)) {
      s->messageArrived(asId(context), std::move(topic), std::move(payload));
    }
  } catch (...) {
    // Out of memory while copying: the message is dropped, never handed back for redelivery.
  }
  return 1;
}

void onOperationSuccess(void* context, MQTTAsync_successData*) {
  InPahoCallback inside;
  try {
    if (auto s = CallbackContexts::shared().find(context)) s->operationDone(asId(context), true);
  } catch (...) {
  }
}

void onSubscribeSuccess(void* context, MQTTAsync_successData* data) {
  InPahoCallback inside;
  try {
    const bool granted = !data || data->alt.qos != 0x80;  // 0x80: the broker refused
    if (auto s = CallbackContexts::shared().find(context)) s->operationDone(asId(context), granted);
  } catch (...) {
  }
}

void onOperationFailure(void* context, MQTTAsync_failureData*) {
  InPahoCallback inside;
  try {
    if (auto s = CallbackContexts::shared().find(context)) s->operationDone(asId(context), false);
  } catch (...) {
  }
}

MQTTAsync_responseOptions responseOptions(std::uintptr_t id, MQTTAsync_onSuccess* onSuccess) {
  MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
  response.onSuccess = onSuccess;
  response.onFailure = onOperationFailure;
  response.context = asContext(id);
  return response;
}

void destroyHandle(MQTTAsync handle) {
  if (handle) MQTTAsync_destroy(&handle);
}

bool Session::connect(const WebSocketConnectOptions& o, IotDataManager::StatusCallback status) {
  if (hasLineBreakOrNul(o.clientId) || !HttpRequest::isFieldName(o.tokenKeyName)) return false;
  for (const std::string* value : {&o.customAuthorizerName, &o.tokenValue, &o.tokenSignature}) {
    if (!HttpRequest::isFieldValue(*value)) return false;
  }

  std::unique_lock guard(pahoGuard_);
  MQTTAsync previous = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (shutDown_ || phase_ != Phase::Idle) return false;
    previous = handle_;
    if (attempt_) CallbackContexts::shared().remove(attempt_);
    handle_ = nullptr;
    attempt_ = 0;
  }
  destroyHandle(previous);  // a client id is fixed per handle: each attempt gets its own

  MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
  create.MQTTVersion = MQTTVERSION_3_1_1;
  create.sendWhileDisconnected = 0;
  // Buffer room beyond the window, so the window is what refuses a publish.
  create.maxBufferedMessages = settings_.publishWindow + 16;
  MQTTAsync handle = nullptr;
  if (MQTTAsync_createWithOptions(&handle, settings_.serverUri.c_str(), o.clientId.c_str(),
                                  MQTTCLIENT_PERSISTENCE_NONE, nullptr,
                                  &create) != MQTTASYNC_SUCCESS) {
    return false;
  }
  const std::uintptr_t attempt = CallbackContexts::shared().add(weak_from_this());
  if (MQTTAsync_setCallbacks(handle, asContext(attempt), onSessionEnded, onMessageArrived,
                             nullptr) != MQTTASYNC_SUCCESS) {
    CallbackContexts::shared().remove(attempt);
    destroyHandle(handle);
    return false;
  }

  MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
  ssl.enableServerCertAuth = 1;
  ssl.verify = 1;  // Paho's default leaves the host name unchecked
  if (settings_.caFile) ssl.trustStore = settings_.caFile->c_str();

  MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer_ws;
  options.MQTTVersion = MQTTVERSION_3_1_1;
  options.keepAliveInterval = settings_.mqtt.keepAliveSeconds;
  options.connectTimeout = settings_.mqtt.connectTimeoutSeconds;
  options.cleansession = o.cleanSession ? 1 : 0;
  options.automaticReconnect = 0;  // the caller reconnects, with fresh credentials
  if (!settings_.mqtt.username.empty()) options.username = settings_.mqtt.username.c_str();
  if (!settings_.mqtt.password.empty()) options.password = settings_.mqtt.password.c_str();
  options.ssl = settings_.tls ? &ssl : nullptr;
  options.onSuccess = onConnectSuccess;
  options.onFailure = onConnectFailure;
  options.context = asContext(attempt);
  {
    std::lock_guard lock(mutex_);
    headerTexts_ = {
        "x-amz-customauthorizer-name",      o.customAuthorizerName, o.tokenKeyName, o.tokenValue,
        "x-amz-customauthorizer-signature", o.tokenSignature};
    headers_ = {{headerTexts_[0].c_str(), headerTexts_[1].c_str()},
                {headerTexts_[2].c_str(), headerTexts_[3].c_str()},
                {headerTexts_[4].c_str(), headerTexts_[5].c_str()},
                {nullptr, nullptr}};
    options.httpHeaders = headers_.data();
    handle_ = handle;
    attempt_ = attempt;
    phase_ = Phase::Connecting;
    status_ = std::move(status);
    handlers_.clear();  // a new session starts without subscriptions
    ending_ = false;
    endAsked_ = false;
    report(MqttStatus::Connecting);
  }
  if (MQTTAsync_connect(handle, &options) != MQTTASYNC_SUCCESS) {
    std::lock_guard lock(mutex_);
    if (attempt_ == attempt && phase_ == Phase::Connecting) {
      phase_ = Phase::Idle;
      report(MqttStatus::ConnectionError);
    }
  }
  return true;
}

void Session::disconnect() {
  std::unique_lock guard(pahoGuard_);
  MQTTAsync handle = nullptr;
  std::uintptr_t attempt = 0;
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Connecting) {
      // Abandon the attempt: its handle goes, and with it anything it might still report.
      CallbackContexts::shared().remove(attempt_);
      handle = handle_;
      handle_ = nullptr;
      attempt_ = 0;
      phase_ = Phase::Idle;
      report(MqttStatus::Disconnected);
    } else if (phase_ == Phase::Connected) {
      phase_ = Phase::Disconnecting;
      attempt = attempt_;
    } else {
      return;
    }
  }
  if (handle) {
    destroyHandle(handle);
    return;
  }
  MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
  options.timeout = 0;
  options.onSuccess = onDisconnectDone;
  options.onFailure = onDisconnectFailed;
  options.context = asContext(attempt);
  if (MQTTAsync_disconnect(handle_, &options) != MQTTASYNC_SUCCESS) sessionEnded(attempt);
}

bool Session::publish(std::string_view text, const std::string& topic, MqttQos qos,
                      IotDataManager::AckCallback ack) {
  if (!isExactTopic(topic) || text.size() > static_cast<size_t>(INT_MAX)) return false;
  const SteadyTime now = settings_.clock->steadyNow();
  {
    std::shared_lock guard(pahoGuard_);
    std::uintptr_t id = 0;
    bool endSession = false;
    {
      std::lock_guard lock(mutex_);
      if (phase_ != Phase::Connected) return false;
      if (admitsPublish(now, endSession)) id = track(Kind::Publish, std::move(ack), now);
    }
    if (id != 0) {
      MQTTAsync_responseOptions response = responseOptions(id, onOperationSuccess);
      MQTTAsync_message message = MQTTAsync_message_initializer;
      message.payload = const_cast<char*>(text.empty() ? "" : text.data());  // Paho copies it
      message.payloadlen = static_cast<int>(text.size());
      message.qos = static_cast<int>(qos);
      message.retained = 0;
      const int rc = MQTTAsync_sendMessage(handle_, topic.c_str(), &message, &response);
      return handedOver(id, rc == MQTTASYNC_SUCCESS);
    }
    if (!endSession) return false;
  }
  disconnect();
  return false;
}

bool Session::admitsPublish(SteadyTime now, bool& endSession) {
  const int window = settings_.publishWindow;
  if (ending_ || publishesInFlight_ >= window) countOverdue(now);
  if (publishesOverdue_ >= window) ending_ = true;
  if (!ending_) return publishesInFlight_ < window;
  endSession = publishesInFlight_ == 0 && !endAsked_;
  if (endSession) endAsked_ = true;
  return false;
}

void Session::countOverdue(SteadyTime now) {
  const Duration bound = std::chrono::seconds(std::max(settings_.mqtt.keepAliveSeconds, 1));
  for (auto& [id, pending] : pending_) {
    if (pending.kind != Kind::Publish || pending.handingOver || pending.overdue) continue;
    if (now - pending.takenAt < bound) continue;
    pending.overdue = true;
    --publishesInFlight_;
    ++publishesOverdue_;
  }
}

void Session::endWhenNoneInTime() {
  if (!ending_ || endAsked_ || publishesInFlight_ > 0 || phase_ != Phase::Connected) return;
  endAsked_ = true;
  // Paho is not called from its own callbacks' threads, which hold its lock.
  deliver([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->disconnect();
  });
}

bool Session::subscribe(const std::string& topic, MqttQos qos,
                        IotDataManager::MessageHandler handler, IotDataManager::AckCallback ack) {
  if (!isExactTopic(topic) || !handler) return false;
  std::shared_lock guard(pahoGuard_);
  std::uintptr_t id = 0;
  std::optional<IotDataManager::MessageHandler> previous;
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Connected) return false;
    auto& slot = handlers_[topic];
    if (slot) previous = slot;
    slot = std::move(handler);
    id = track(Kind::Subscribe, std::move(ack));
  }
  MQTTAsync_responseOptions response = responseOptions(id, onSubscribeSuccess);
  const int rc = MQTTAsync_subscribe(handle_, topic.c_str(), static_cast<int>(qos), &response);
  if (handedOver(id, rc == MQTTASYNC_SUCCESS)) return true;
  std::lock_guard lock(mutex_);
  if (previous) {
    handlers_[topic] = std::move(*previous);
  } else {
    handlers_.erase(topic);
  }
  return false;
}

bool Session::unsubscribe(const std::string& topic, IotDataManager::AckCallback ack) {
  if (!isExactTopic(topic)) return false;
  std::shared_lock guard(pahoGuard_);
  std::uintptr_t id = 0;
  {
    std::lock_guard lock(mutex_);
    handlers_.erase(topic);
    if (phase_ != Phase::Connected) return false;
    id = track(Kind::Unsubscribe, std::move(ack));
  }
  MQTTAsync_responseOptions response = responseOptions(id, onOperationSuccess);
  const int rc = MQTTAsync_unsubscribe(handle_, topic.c_str(), &response);
  return handedOver(id, rc == MQTTASYNC_SUCCESS);
}

void Session::waitForPublishes(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  countOverdue(settings_.clock->steadyNow());
  publishesAwaited_ = true;
  publishesAnswered_.wait_until(lock, until, [this] { return publishesInFlight_ == 0; });
}

void Session::shutdown(bool forExit) {
  {
    std::lock_guard lock(deliveryMutex_);
    delivering_ = false;
  }
  std::unique_lock guard(pahoGuard_);
  MQTTAsync handle = nullptr;
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    if (attempt_) CallbackContexts::shared().remove(attempt_);
    handle = handle_;
    handle_ = nullptr;
    attempt_ = 0;
    phase_ = Phase::Idle;
    handlers_.clear();
    for (const auto& [id, pending] : pending_) CallbackContexts::shared().remove(id);
    pending_.clear();
  }
  destroyHandle(handle);
  guard.unlock();  // a running callback may be calling into this client
  // None of the client's callbacks runs once it is gone; on the delivery thread the one that
  // runs is the caller's own.
  if (queue_->isCurrent()) return;
  std::unique_lock lock(deliveryMutex_);
  const auto done = [this] { return callbacksRunning_ == 0; };
  if (forExit) {
    callbacksDone_.wait_until(lock, exitWaitDeadline(), done);
  } else {
    callbacksDone_.wait(lock, done);
  }
}

void Session::connectSucceeded(std::uintptr_t attempt) {
  std::lock_guard lock(mutex_);
  if (attempt != attempt_ || phase_ != Phase::Connecting) return;
  phase_ = Phase::Connected;
  report(MqttStatus::Connected);
}

void Session::connectFailed(std::uintptr_t attempt, int code) {
  std::lock_guard lock(mutex_);
  if (attempt != attempt_ || phase_ != Phase::Connecting) return;
  phase_ = Phase::Idle;
  // Positive codes are the broker's refusals (bad user name or password, not authorised...).
  report(code > 0 ? MqttStatus::ConnectionRefused : MqttStatus::ConnectionError);
}

void Session::sessionEnded(std::uintptr_t attempt) {
  std::lock_guard lock(mutex_);
  if (attempt != attempt_ || (phase_ != Phase::Connected && phase_ != Phase::Disconnecting)) {
    return;
  }
  phase_ = Phase::Idle;
  failPending();
  report(MqttStatus::Disconnected);
}

void Session::messageArrived(std::uintptr_t attempt, std::string topic, std::string payload) {
  {
    std::lock_guard lock(mutex_);
    if (attempt != attempt_) return;
  }
  deliver(
      [weak = weak_from_this(), attempt, topic = std::move(topic), payload = std::move(payload)] {
        // Looked up now: a handler dropped since the message arrived does not get it.
        if (auto self = weak.lock()) {
          if (auto handler = self->handlerFor(attempt, topic)) handler(topic, payload);
        }
      });
}

IotDataManager::MessageHandler Session::handlerFor(std::uintptr_t attempt,
                                                   const std::string& topic) {
  std::lock_guard lock(mutex_);
  if (attempt != attempt_) return {};
  auto found = handlers_.find(topic);
  return found == handlers_.end() ? IotDataManager::MessageHandler{} : found->second;
}

std::uintptr_t Session::track(Kind kind, IotDataManager::AckCallback ack, SteadyTime at) {
  const std::uintptr_t id = CallbackContexts::shared().add(weak_from_this());
  pending_.try_emplace(id, kind, std::move(ack), at);
  if (kind == Kind::Publish) ++publishesInFlight_;
  return id;
}

void Session::operationDone(std::uintptr_t id, bool ok) {
  std::lock_guard lock(mutex_);
  auto found = pending_.find(id);
  if (found == pending_.end()) return;
  if (found->second.handingOver) {
    if (!found->second.early) found->second.early = ok;
    return;
  }
  resolve(id, ok);
}

bool Session::handedOver(std::uintptr_t id, bool taken) {
  std::lock_guard lock(mutex_);
  auto found = pending_.find(id);
  if (found == pending_.end()) return false;
  if (!taken) {
    countAnswered(found->second);
    pending_.erase(found);
    CallbackContexts::shared().remove(id);
    return false;
  }
  found->second.handingOver = false;
  if (found->second.early) resolve(id, *found->second.early);
  return true;
}

void Session::deliver(Task callback, bool batched) {
  queue_->post(
      [weak = weak_from_this(), callback = std::move(callback)] {
        auto self = weak.lock();
        if (!self) return;
        {
          std::lock_guard lock(self->deliveryMutex_);
          if (!self->delivering_) return;
          ++self->callbacksRunning_;
        }
        callback();
        std::lock_guard lock(self->deliveryMutex_);
        if (--self->callbacksRunning_ == 0) self->callbacksDone_.notify_all();
      },
      batched);
}

void Session::report(MqttStatus status) {
  if (!status_) return;
  deliver([callback = status_, status] { callback(status); });
}

void Session::resolve(std::uintptr_t id, bool ok) {
  auto found = pending_.find(id);
  if (found == pending_.end()) return;
  countAnswered(found->second);
  // While more publishes wait for theirs, acknowledgements come in a stream: collected.
  if (auto ack = std::move(found->second.ack)) {
    deliver([ack = std::move(ack), ok] { ack(ok); }, publishesInFlight_ > 0);
  }
  pending_.erase(found);
  CallbackContexts::shared().remove(id);
  endWhenNoneInTime();
}

void Session::countAnswered(const Pending& pending) {
  if (pending.kind != Kind::Publish) return;
  --(pending.overdue ? publishesOverdue_ : publishesInFlight_);
  if (publishesAwaited_ && publishesInFlight_ == 0) publishesAnswered_.notify_all();
}

void Session::failPending() {
  std::vector<std::uintptr_t> done;
  for (auto& [id, pending] : pending_) {
    if (pending.handingOver) {
      if (!pending.early) pending.early = false;
    } else {
      done.push_back(id);
    }
  }
  for (auto id : done) resolve(id, false);
}

class PahoDataManager final : public IotDataManager {
 public:
  explicit PahoDataManager(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  ~PahoDataManager() override { session_->shutdown(); }
  PahoDataManager(const PahoDataManager&) = delete;
  PahoDataManager& operator=(const PahoDataManager&) = delete;

  bool connectUsingWebSocket(const WebSocketConnectOptions& options,
                             StatusCallback status) override {
    return session_->connect(options, std::move(status));
  }
  void disconnect() override { session_->disconnect(); }
  bool publish(std::string_view text, const std::string& topic, MqttQos qos,
               AckCallback ack) override {
    return session_->publish(text, topic, qos, std::move(ack));
  }
  bool subscribe(const std::string& topic, MqttQos qos, MessageHandler handler,
                 AckCallback ack) override {
    return session_->subscribe(topic, qos, std::move(handler), std::move(ack));
  }
  bool unsubscribe(const std::string& topic, AckCallback ack) override {
    return session_->unsubscribe(topic, std::move(ack));
  }
  bool getShadow(const std::string& thingName) override {
    return session_->publish("", "$aws/things/" + thingName + "/shadow/get", MqttQos::AtLeastOnce,
                             {});
  }

 private:
  std::shared_ptr<Session> session_;
};

}  // namespace

void LocalIdentityClient::initialize(Completion completion) {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    failure = failure_;
  }
  if (completion) completion(std::move(failure));
}

void LocalIdentityClient::setFailure(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::optional<ServiceConfiguration> ServiceConfiguration::make(
    int region, std::string endpointUrl, std::shared_ptr<IdentityClient> credentials) {
  if (region <= 0 || !credentials || !webSocketServerUri(endpointUrl)) return std::nullopt;
  return ServiceConfiguration{region, std::move(endpointUrl), std::move(credentials)};
}

struct PahoIotMessaging::State {
  Options options;
  std::shared_ptr<DeliveryQueue> queue = std::make_shared<DeliveryQueue>();
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<IotDataManager>> managers;
  // Every client made, replaced ones too while someone holds them: all end at exit.
  std::vector<std::weak_ptr<Session>> sessions;
  ExitStopId exitStop = 0;

  // The process exits: the publishes in flight get their short wait, then each client's Paho
  // handle goes (Paho's own threads end with the last one), then the delivery thread.
  void stopForExit() {
    std::vector<std::shared_ptr<Session>> all;
    {
      std::lock_guard lock(mutex);
      for (const auto& weak : sessions) {
        if (auto session = weak.lock()) all.push_back(std::move(session));
      }
    }
    // An exit on the delivery thread cannot hand answers over: it goes on at once.
    if (!queue->isCurrent()) {
      const auto until =
          std::min(std::chrono::steady_clock::now() + kExitAnswerWait, exitWaitDeadline());
      for (const auto& session : all) session->waitForPublishes(until);
      queue->runThrough(until);
    }
    for (const auto& session : all) session->shutdown(true);
    queue->stopForExit();
  }
};

PahoIotMessaging::PahoIotMessaging(Options options) : state_(std::make_shared<State>()) {
  if (!options.identity) options.identity = std::make_shared<LocalIdentityClient>();
  if (options.publishWindow < 1) options.publishWindow = 1;
  state_->options = std::move(options);
  state_->exitStop = stopAtExit(ExitStage::Messaging, [weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) state->stopForExit();
  });
}

PahoIotMessaging::~PahoIotMessaging() {
  withdrawExitStop(state_->exitStop);
  std::map<std::string, std::shared_ptr<IotDataManager>> managers;
  {
    std::lock_guard lock(state_->mutex);
    managers.swap(state_->managers);
  }
}

std::shared_ptr<IdentityClient> PahoIotMessaging::identityClient() {
  return state_->options.identity;
}

std::shared_ptr<IotDataManager> PahoIotMessaging::registerDataManager(
    const ServiceConfiguration& service, const MqttConfiguration& mqtt, const std::string& key) {
  if (service.region <= 0 || !service.credentialsProvider) return nullptr;
  auto uri = webSocketServerUri(service.endpointUrl);
  if (!uri) return nullptr;
  Settings settings{uri->uri,
                    uri->tls,
                    mqtt,
                    state_->options.caFile,
                    state_->options.publishWindow,
                    Environment::current().clock()};
  auto session = std::make_shared<Session>(std::move(settings), state_->queue);
  auto manager = std::make_shared<PahoDataManager>(session);
  std::shared_ptr<IotDataManager> replaced;  // ends after the lock is released
  {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->sessions, [](const auto& weak) { return weak.expired(); });
    state_->sessions.push_back(session);
    auto& slot = state_->managers[key];
    replaced = std::move(slot);
    slot = manager;
  }
  return manager;
}

std::shared_ptr<IotDataManager> PahoIotMessaging::dataManager(const std::string& key) {
  std::lock_guard lock(state_->mutex);
  auto found = state_->managers.find(key);
  return found == state_->managers.end() ? nullptr : found->second;
}

}  // namespace tarvolin::platform
